"""Running tallies over the rows of a report, each of a fixed size whatever the report's:
distances between neighbouring occurrences on logarithmic bins, and occurrences and contig
starts in fine bins along the genome that are merged tenfold whenever the genome outgrows them.
"""
import math

import numpy as np

EXACT = 1 << 20  # distances below this are counted one by one, so the median is exact
BINS_PER_OCTAVE = 4
# Integer bin edges near 2^(j/4): bin j holds the distances e[j] <= d < e[j + 1].
EDGES = np.unique(np.array([math.ceil(2 ** (j / BINS_PER_OCTAVE))
                            for j in range(63 * BINS_PER_OCTAVE)], np.int64))
FINE_BINS = 10_000
MOST_WINDOWS = 1000


class GapTally:
    """Distances between neighbouring occurrences: exact counts below EXACT; above it counts,
    sums and sums of squares per bin, so the distances up to a bin's end are known exactly."""

    def __init__(self):
        self.exact = np.zeros(EXACT, np.int64)
        self.large = np.zeros(len(EDGES), np.int64)
        self.large_sums = np.zeros(len(EDGES), np.float64)
        self.large_squares = np.zeros(len(EDGES), np.float64)
        self.count, self.total, self.largest = 0, 0, 0

    def add(self, gaps):
        if not len(gaps):
            return
        small = gaps[gaps < EXACT]
        counts = np.bincount(small)
        self.exact[:len(counts)] += counts
        big = gaps[gaps >= EXACT]
        if len(big):
            bins = np.searchsorted(EDGES, big, side="right") - 1
            as_float = big.astype(np.float64)
            np.add.at(self.large, bins, 1)
            np.add.at(self.large_sums, bins, as_float)
            np.add.at(self.large_squares, bins, as_float * as_float)
        self.count += len(gaps)
        self.total += int(gaps.sum())
        self.largest = max(self.largest, int(gaps.max()))

    def mean(self):
        return self.total / self.count if self.count else math.nan

    def capped(self, longest):
        """(how many are longer, mean, variance) of the distances with those longer than
        `longest` counted as `longest`; from EXACT on, `longest` must end a bin (`bin_end`)."""
        top = min(longest, EXACT - 1)
        counts = self.exact[:top + 1].astype(np.float64)
        d = np.arange(top + 1, dtype=np.float64)
        count, total, squares = counts.sum(), counts @ d, counts @ (d * d)
        if longest >= EXACT:
            bins = slice(0, int(np.searchsorted(EDGES, longest, side="right")))
            count += self.large[bins].sum()
            total += self.large_sums[bins].sum()
            squares += self.large_squares[bins].sum()
        longer = self.count - int(count)
        if self.count < 2:
            return longer, math.nan, math.nan
        mean = (total + longer * float(longest)) / self.count
        squares += longer * float(longest) ** 2
        return longer, mean, max(0.0, squares / self.count - mean * mean)

    def median(self):
        """(median, exact): exact when it lies below EXACT, else the middle of its bin."""
        if not self.count:
            return math.nan, True
        ranks = ((self.count - 1) // 2, self.count // 2)
        cumulative = np.cumsum(self.exact)
        if cumulative[-1] > ranks[1]:
            low, high = np.searchsorted(cumulative, np.array(ranks) + 1)
            return (low + high) / 2, True
        spill = np.cumsum(self.large) + cumulative[-1]
        j = int(np.searchsorted(spill, ranks[1] + 1))
        return math.sqrt(EDGES[j] * (EDGES[j + 1] - 1)), False

    def histogram(self):
        """(edges, counts) from the bin of 1 to the bin of the largest distance."""
        if not self.count:
            return EDGES[:2].copy(), np.zeros(1, np.int64)
        bins = int(np.searchsorted(EDGES, self.largest, side="right"))
        edges = EDGES[:bins + 1]
        prefix = np.concatenate(([0], np.cumsum(self.exact)))
        inside = np.minimum(edges, EXACT)
        counts = prefix[inside[1:]] - prefix[inside[:-1]] + self.large[:bins]
        return edges, counts


def bin_end(distance):
    """The last distance of the bin that holds `distance` from EXACT on, else `distance`."""
    if distance < EXACT:
        return distance
    return int(EDGES[np.searchsorted(EDGES, distance, side="right")]) - 1


class WindowTally:
    """Occurrences and contig marks in FINE_BINS bins of a decade width along the genome."""

    def __init__(self):
        self.width = 1
        self.counts = np.zeros(FINE_BINS, np.int64)
        self.marks = {}  # bin -> [first mark, last mark or None]
        self.headers = 0

    def _fit(self, position):
        while position > FINE_BINS * self.width:
            self.counts = np.pad(self.counts.reshape(-1, 10).sum(axis=1),
                                 (0, FINE_BINS - FINE_BINS // 10))
            merged = {}
            for key in sorted(self.marks):
                merged.setdefault(key // 10, []).extend(m for m in self.marks[key] if m)
            merged = {key: [marks[0], marks[-1] if len(marks) > 1 else None]
                      for key, marks in merged.items()}
            self.marks = merged
            self.width *= 10

    def add(self, positions):
        if len(positions):
            self._fit(int(positions[-1]))
            self.counts += np.bincount((positions - 1) // self.width, minlength=FINE_BINS)

    def add_marks(self, marks):
        for mark in marks:
            self.headers += mark.headers
            at = best_position(mark)
            self._fit(at)
            key = (at - 1) // self.width
            if key in self.marks:
                self.marks[key][1] = mark
            else:
                self.marks[key] = [mark, None]

    def windows(self, genome_length):
        """(window width, occurrences per window) for a genome of that many bases: a width of
        1, 2 or 5 times a power of ten that gives at most MOST_WINDOWS windows."""
        self._fit(max(genome_length, 1))
        for times in (1, 2, 5, 10):
            width = self.width * times
            count = -(-genome_length // width)
            if count <= MOST_WINDOWS:
                break
        fine = np.pad(self.counts, (0, count * times))[:count * times]
        return width, fine.reshape(count, times).sum(axis=1)

    def kept_marks(self):
        """The marks kept: every one while they are sparse, the first and last in each fine bin
        once the genome holds more contigs than bins."""
        kept = []
        for key in sorted(self.marks):
            kept += [m for m in self.marks[key] if m is not None]
        return kept


def best_position(mark):
    """The base a contig starts at, as well as it is known: the middle of its range, but base 1
    for a header before the first row (a genome file opens with its first header)."""
    return 1 if mark.first == 1 else (mark.first + mark.last) // 2
