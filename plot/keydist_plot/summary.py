"""A report reduced to what the picture and the table show, in one pass over its rows.

Occurrences are the rows' positions, but for position 1 when the key-string is not there (the
first row starts at 1 either way). The distances between neighbouring occurrences are the rows'
distances, leaving out the first row's unless it is an occurrence and the closing row's, which
runs to the end of the genome. A report cut short still proves the row after its last whole row
started, so that row's position counts as an occurrence too.
"""
import math
from dataclasses import dataclass

import numpy as np

from . import key, report, tallies


@dataclass
class Summary:
    key_string: str
    genome_name: str
    key_length: int
    finished: bool
    genome_length: int  # bases; for an unfinished report, those known to have been read
    occurrences: int
    contigs: int
    rate: float  # occurrences per position a key-string can start at
    gap_count: int
    gap_mean: float
    gap_median: float
    median_exact: bool
    gap_variance: float
    expected_variance: float  # of distances between occurrences placed at random at `rate`
    edges: np.ndarray  # histogram of distances: bin i holds edges[i] <= d < edges[i + 1]
    gap_counts: np.ndarray
    expected_counts: np.ndarray
    window: int  # bases per window
    window_counts: np.ndarray
    marks: list  # contig marks kept for the picture and the table

    @property
    def dispersion(self):
        """Variance of the distances over that of random placement: above 1 clustered."""
        if self.gap_count < 2 or not self.expected_variance:
            return math.nan
        return self.gap_variance / self.expected_variance


def summarize(path, block_size=report.BLOCK_SIZE):
    """Reads the report at path once; raises report.ReportError when it is not a report."""
    opened = report.open_report(path)
    length = key.key_length(opened.key_token, opened.head_rows)
    first_counts = key.first_row_is_occurrence(opened.key_token, length, opened.head_rows)
    parser = report.body_parser(length)
    gaps, windows = tallies.GapTally(), tallies.WindowTally()
    occurrences = 0
    for batch in report.read_body(opened, parser, block_size):
        positions, distances = batch.positions, batch.distances
        if len(positions) and positions[0] == 1 and not first_counts:
            positions, distances = positions[1:], distances[1:]
        gaps.add(distances)
        windows.add(positions)
        windows.add_marks(batch.contigs)
        occurrences += len(positions)

    last = _last_occurrence(parser, opened.closing)
    if last is not None and (last != 1 or first_counts):
        windows.add(np.array([last], np.int64))
        occurrences += 1
    genome_length = _genome_length(parser, opened.closing, length, windows)
    starts = max(genome_length - length + 1, 1)
    rate = min(occurrences / starts, 1.0)
    edges, counts = gaps.histogram()
    median, exact = gaps.median()
    width, per_window = windows.windows(genome_length)
    return Summary(
        key_string=key.key_run(opened.key_token)[:length] or opened.key_token,
        genome_name=opened.genome_name, key_length=length, finished=opened.finished,
        genome_length=genome_length, occurrences=occurrences, contigs=windows.headers,
        rate=rate, gap_count=gaps.count, gap_mean=gaps.mean(), gap_median=median,
        median_exact=exact, gap_variance=gaps.variance(),
        expected_variance=(1 - rate) / rate ** 2 if rate else math.nan, edges=edges,
        gap_counts=counts, expected_counts=gaps.count * tallies.geometric_share(edges, rate),
        window=width, window_counts=per_window, marks=windows.kept_marks())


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
