"""A report reduced to what the picture and the table show, in one pass over its rows.

Occurrences are the rows' positions, but for position 1 when the key-string is not there (the
first row starts at 1 either way). The distances between neighbouring occurrences are the rows'
distances, leaving out the first row's unless it is an occurrence, the closing row's, which
runs to the end of the genome, and those of rows a contig block interrupts, which reach across
the junction of two contigs (counted apart). A report cut short still proves the row after its
last whole row started, so that row's position counts as an occurrence too.

The rate is occurrences per place the key-string can start at: with the genome file, only the
places whose bases it could be (no N, no other letter); without, every place. Whether the
occurrences cluster is judged on the variance of the distances with those longer than the
cutoff, which random placement exceeds once in a thousand, counted as the cutoff: a few giant
distances over assembly gaps weigh no more than any other long distance, while many long ones
(clusters far apart) still show.
"""
import math
from dataclasses import dataclass

import numpy as np

from . import chance, key, report, tallies

BEYOND = 1e-3  # the chance of a distance past the cutoff under random placement
NEAR = 0.05  # a variance ratio within this of 1 is close to random, whatever the count


class SummaryError(Exception):
    """The report and the genome file given with it do not agree; the message says why."""


@dataclass
class Summary:
    key_string: str
    genome_name: str
    key_length: int
    finished: bool
    failure: str  # why compressed data stopped before its end, or None
    genome_length: int  # bases; for an unfinished report, those known to have been read
    occurrences: int
    contigs: int
    starts: int  # places the key-string can start at
    genome_file: str  # the genome file that told which places hold no N, or None
    rate: float  # occurrences per place the key-string can start at
    gap_count: int  # distances between neighbouring occurrences, junctions left out
    junction_gaps: int  # distances across a contig junction, left out
    gap_mean: float
    gap_median: float
    median_exact: bool
    model: object  # chance.RandomPlacement at `rate`; None without occurrences or when the
    # key-string stands more often than independent bases allow
    cutoff: int  # distances longer than this count as this in the variance ratio, or None
    longer: int  # distances longer than the cutoff
    longer_expected: float  # ... as many as random placement would give
    capped_variance: float  # of the distances, the longer ones counted as the cutoff
    expected_capped_variance: float  # the same under random placement
    edges: np.ndarray  # histogram of distances: bin i holds edges[i] <= d < edges[i + 1]
    gap_counts: np.ndarray
    expected_counts: np.ndarray
    window: int  # bases per window
    window_counts: np.ndarray
    marks: list  # contig marks kept for the picture and the table

    @property
    def dispersion(self):
        """Variance of the distances, capped at the cutoff, over that of random placement:
        above 1 clustered, below 1 more evenly spread."""
        if self.gap_count < 2 or not self.expected_capped_variance:
            return math.nan
        return self.capped_variance / self.expected_capped_variance

    @property
    def verdict(self):
        """What the variance ratio says, allowing for chance: the ratio of n distances drawn at
        random strays by about sqrt(8 / n) at most (so for exponential distances; capped ones
        stray less), so only a ratio further from 1 than three times that or NEAR, whichever
        is more, counts."""
        ratio = self.dispersion
        if math.isnan(ratio):
            return None
        allowed = max(NEAR, 3 * math.sqrt(8 / self.gap_count))
        if allowed >= 1:  # no ratio, however far from 1, could count
            return "too few distances to tell"
        if ratio > 1 + allowed:
            return "clustered"
        return "evenly spread" if ratio < 1 - allowed else "close to random"


def summarize(path, block_size=report.BLOCK_SIZE, genome=None):
    """Reads the report at path once; raises report.ReportError when it is not a report, and
    SummaryError when `genome` (genome.GenomeRuns) is not the genome the report was made from."""
    opened = report.open_report(path)
    length = key.key_length(opened.key_token, opened.head_rows)
    first_counts = key.first_row_is_occurrence(opened.key_token, length, opened.head_rows)
    parser = report.body_parser(length)
    gaps, windows = tallies.GapTally(), tallies.WindowTally()
    occurrences = junctions = 0
    for batch in report.read_body(opened, parser, block_size):
        positions, distances = batch.positions, batch.distances
        if len(positions) and positions[0] == 1 and not first_counts:
            positions, distances = positions[1:], distances[1:]
        across = [mark.row for mark in batch.contigs if mark.row is not None]
        if across:
            junction = np.isin(positions, across)
            junctions += int(junction.sum())
            gaps.add(distances[~junction])
        else:
            gaps.add(distances)
        windows.add(positions)
        windows.add_marks(batch.contigs)
        occurrences += len(positions)

    last = _last_occurrence(parser, opened.closing)
    if last is not None and (last != 1 or first_counts):
        windows.add(np.array([last], np.int64))
        occurrences += 1
    genome_length = _genome_length(parser, opened.closing, length, windows)
    key_string = key.key_run(opened.key_token)[:length] or opened.key_token
    starts = _starts(genome, opened, genome_length, key_string)
    rate = min(occurrences / starts, 1.0) if starts else 0.0
    model = _random_placement(key_string, rate)
    edges, counts = gaps.histogram()
    median, exact = gaps.median()
    width, per_window = windows.windows(genome_length)
    spread = _spread(gaps, model)
    return Summary(
        key_string=key_string, genome_name=opened.genome_name, key_length=length,
        finished=opened.finished, failure=opened.failure, genome_length=genome_length,
        occurrences=occurrences, contigs=windows.headers, starts=starts,
        genome_file=genome.path if genome else None, rate=rate, gap_count=gaps.count,
        junction_gaps=junctions, gap_mean=gaps.mean(), gap_median=median, median_exact=exact,
        model=model, **spread, edges=edges, gap_counts=counts,
        expected_counts=gaps.count * model.share(edges) if model else np.zeros(len(counts)),
        window=width, window_counts=per_window, marks=windows.kept_marks())


def _random_placement(key_string, rate):
    """The model of random placement at the rate, or None where there is none to draw."""
    try:
        return chance.RandomPlacement(key_string, rate) if rate else None
    except chance.TooDense:
        return None


def _starts(genome, opened, genome_length, key_string):
    """Places the key-string can start at; with the genome file, only where its bases can be."""
    if genome is None:
        return max(genome_length - len(key_string) + 1, 0)
    if not opened.finished:
        raise SummaryError("the report is unfinished, so it cannot be matched to the genome file "
                           f"{genome.path}; draw it without --genome")
    if genome.bases != genome_length:
        raise SummaryError(f"made from a genome of {genome_length:,} bases, but {genome.path} "
                           f"holds {genome.bases:,}: give the genome file the report was made "
                           "from")
    return genome.starts(key_string)


def _spread(gaps, model):
    """The distances capped at the cutoff, observed and at random: how many are longer, and
    their variance."""
    if model is None or gaps.count < 2:
        return dict(cutoff=None, longer=0, longer_expected=math.nan, capped_variance=math.nan,
                    expected_capped_variance=math.nan)
    cutoff = tallies.bin_end(model.cutoff(BEYOND))
    longer, _, variance = gaps.capped(cutoff)
    chance_longer, _, expected = model.capped(cutoff)
    return dict(cutoff=cutoff, longer=longer, longer_expected=gaps.count * chance_longer,
                capped_variance=variance, expected_capped_variance=expected)


def _last_occurrence(parser, closing):
    """The row after the last one whose distance was read: the closing row, or in a report cut
    short the open row, or the row the last distance reaches."""
    if closing:
        return parser.closing[0] if parser.closing else None
    if parser.open_position is not None:
        return parser.open_position
    return parser.next_position if parser.started else None


def _genome_length(parser, closing, length, windows):
    if closing:
        if parser.closing:
            return parser.closing[0] + parser.closing[1] - 1
        return parser.lone_distance
    read = 0  # a row's position is written once its last key-string base is read
    if parser.started:
        read = (parser.open_position or parser.next_position) + length - 1
    marks = windows.kept_marks()
    return max([read] + [m.first - 1 for m in marks])
