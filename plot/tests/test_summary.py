"""What is counted, on small reports written by hand and worked out here: occurrences (position 1
only when the key-string is there), distances between neighbouring occurrences (the closing
row's left out), the histogram, the windows and the statistics, and a report cut short."""
import math
import random

import numpy as np
import pytest

from keydist_plot import cli, summary, tallies, words
from keydist_plot.body import ContigMark
from support import made_report


def summarize(tmp_path, rows, key_token="AC", finished=True, block_size=64):
    path = tmp_path / "made.report"
    path.write_bytes(made_report(rows, key_token, finished))
    return summary.summarize(path, block_size)


def test_histogram_and_statistics_by_hand(tmp_path):
    # AC at 1, 5, 7 and 17; the closing row (17, 3) runs to the end: 19 bases.
    s = summarize(tmp_path, [(1, 4, "ACGT"), (5, 2, "AC"), (7, 10, "ACGTTTTTTT"),
                             (17, 3, "ACG")])
    assert (s.occurrences, s.genome_length, s.gap_count) == (4, 19, 3)
    # Distances 4, 2 and 10 in the bins [1] [2] [3] [4] [5] [6] [7] [8, 9] [10, 11].
    assert s.edges.tolist() == [1, 2, 3, 4, 5, 6, 7, 8, 10, 12]
    assert s.gap_counts.tolist() == [0, 1, 0, 1, 0, 0, 0, 0, 1]
    assert s.gap_mean == pytest.approx(16 / 3)
    assert s.gap_median == 4 and s.median_exact
    assert s.capped_variance == pytest.approx(np.var([4, 2, 10]))
    p = 4 / 18  # 4 occurrences over the 18 positions a 2-base key-string can start at
    assert s.rate == pytest.approx(p) and s.starts == 18
    # At random AC never recurs at 1 (it cannot overlap itself), recurs at 2 and 3 with chance
    # p, and at 4 unless it stood at 2 as well: p - p^2.
    assert s.expected_counts[:4] == pytest.approx([0, 3 * p, 3 * p, 3 * (p - p * p)])
    # Its variance, whole: (1 - 2pL + p) / p^2; capped at the cutoff, a little less.
    assert s.cutoff > 10 and s.longer == 0
    assert 0.95 < s.expected_capped_variance / ((1 - 3 * p) / p ** 2) < 1
    assert s.verdict == "too few distances to tell"
    assert s.window == 1 and s.window_counts.tolist() == [
        1 if p in (1, 5, 7, 17) else 0 for p in range(1, 20)]


def test_a_distance_a_contig_line_interrupts_is_left_out_and_counted(tmp_path):
    rows = [(1, 4, "ACGT"), [5, [">second"], 6, "ACGTTT"], (11, 2, "AC"), (13, 3, "ACG")]
    s = summarize(tmp_path, rows, block_size=16)
    assert (s.occurrences, s.gap_count, s.junction_gaps) == (4, 2, 1)
    assert s.gap_counts.sum() == 2 and s.gap_mean == 3  # 4 and 2; not the 6 across
    assert s.contigs == 1 and s.window_counts.sum() == 4  # the occurrences all count


@pytest.mark.parametrize("token, rows, occurrences, gaps", [
    ("AC", [(1, 4, "ACGT"), (5, 3, "ACG")], 2, 1),  # the key-string at 1
    ("AC", [(1, 4, "CCGT"), (5, 3, "ACG")], 1, 0),  # the first row only starts at 1
    ("AC", [(1, 4, "A..."), (5, 3, "ACG")], 1, 0),  # R = 1 < L: not shown, so not counted
    ("AA", [(1, 1, "A"), (2, 3, "AAC")], 2, 1),  # shown whole, then by the next row
    ("AAttaca", [(1, 4, "AATT"), (5, 3, "AAC")], 2, 1),  # the answer went on after L bases
    # Row 5 shows L is 3 ("3 ACGT" was typed), so the ACG at 1 is an occurrence.
    ("ACGT", [(1, 4, "ACGA"), (5, 6, "ACGC..."), (11, 3, "ACG")], 3, 2),
])
def test_position_1_counts_only_when_the_key_string_is_shown_there(tmp_path, token, rows,
                                                                   occurrences, gaps):
    s = summarize(tmp_path, rows, token)
    assert (s.occurrences, s.gap_count) == (occurrences, gaps)


def rows_of(distances):
    """Rows of AC with these distances after a first row of 5 bases, as with R = 0."""
    rows, position = [], 1
    for distance in [5] + list(distances) + [2]:
        rows.append((position, distance, "..."))
        position += distance
    return rows


def spread_cases():
    rng = random.Random(5)
    bases = "".join(rng.choices("ACGT", k=200_000))
    found = [i for i in range(len(bases) - 1) if bases.startswith("AC", i)]
    at_random = np.diff(found).tolist()
    gaps = at_random[:2000] + [3_000_000] + at_random[2000:4000] + [3_000_000] * 4
    clusters = ([rng.randrange(2, 7) for _ in range(20)] + [rng.randrange(1500, 2500)]) * 300
    return {"at random": (at_random, "close to random"),
            "five gaps of 3 Mb": (gaps, "close to random"),
            "clusters far apart": (clusters, "clustered"),
            "every 16 bases": ([16] * 5000, "evenly spread"),
            "a few": ([16, 2, 40, 7] * 10, "too few distances to tell")}


class GappedGenome:
    """What the genome file says of a genome whose distances of 3 Mb are nearly all N."""
    path = "made.fa"

    def __init__(self, distances):
        self.bases = 5 + sum(distances) + 2
        self.places = self.bases - 1 - distances.count(3_000_000) * (3_000_000 - 100)

    def starts(self, key_string):
        return self.places


@pytest.mark.parametrize("case", list(spread_cases()))
def test_the_verdict_on_how_the_occurrences_lie(tmp_path, case):
    distances, verdict = spread_cases()[case]
    path = tmp_path / "made.report"
    path.write_bytes(made_report(rows_of(distances)))
    s = summary.summarize(path, genome=GappedGenome(distances))
    assert s.gap_count == len(distances) and s.verdict == verdict
    if case == "five gaps of 3 Mb":  # which the plain variance ratio calls clustered
        assert np.var(distances) / s.model.variance > 100 and s.longer >= 5


def test_a_tandem_repeat_s_unit_has_no_expectation_at_random(tmp_path):
    """GATC every 4 bases: more often than any renewal of GATC at random can put it."""
    rows = [(p, 4, "GATC") for p in range(1, 400, 4)] + [(401, 4, "GATC")]
    path = tmp_path / "tandem.pev"
    path.write_bytes(made_report(rows, "GATC"))
    s = summary.summarize(path)
    assert s.rate == 101 / 401  # GATC at 1, 5, ..., 401 of 404 bases
    assert s.model is None and s.verdict is None and not s.expected_counts.any()
    table = tmp_path / "tandem.tsv"
    assert cli.main([str(path), "--table", str(table)]) == 0
    assert "expected: none at random: too dense for random placement" in table.read_text()


@pytest.mark.parametrize("value, said", [(0, "0"), (0.000123456, "0.000123"), (1.5, "1.5"),
                                         (3.25, "3.25"), (99.96, "100"), (4096.2, "4,096"),
                                         (12_345_678.9, "12,345,679"), (math.nan, "n/a")])
def test_numbers_are_said_without_exponents(value, said):
    assert words.amount(value) == said


def test_counts_are_said_in_the_singular_for_one():
    assert [words.plural(n, "contig") for n in (0, 1, 2, 12_345)] == [
        "0 contigs", "1 contig", "2 contigs", "12,345 contigs"]


def test_windows_grow_by_decades_and_end_with_the_genome(tmp_path):
    # 123,456 bases: fine bins of 100 bases, windows of 200, 618 of them.
    s = summarize(tmp_path, [(1, 69_999, "CC..."), (70_000, 150, "AC..."),
                             (70_150, 52_850, "AC..."), (123_000, 457, "AC...")])
    assert s.genome_length == 123_456 and s.window == 200
    assert len(s.window_counts) == 618
    assert np.flatnonzero(s.window_counts).tolist() == [349, 350, 614]
    assert s.window_counts.sum() == s.occurrences == 3


def test_window_width_gives_a_few_hundred_to_a_thousand_windows():
    for length in (1_001, 2_000, 2_001, 5_000, 9_999, 10_001, 3_100_000_000):
        counts = tallies.WindowTally()
        width, windows = counts.windows(length)
        assert 200 <= len(windows) <= 1000 and width * len(windows) >= length
        assert str(width).strip("0") in ("1", "2", "5")


def test_contig_marks_of_a_busy_genome_are_thinned_but_all_counted():
    counts = tallies.WindowTally()
    marks = [ContigMark(f"c{i}", 7 * i + 1, 7 * i + 1) for i in range(50_000)]
    counts.add_marks(marks)
    kept = counts.kept_marks()
    assert counts.headers == 50_000 and len(kept) <= 2 * tallies.FINE_BINS
    assert kept[0] is marks[0] and kept[-1] is marks[-1]


def test_large_distances_fall_in_their_bins_and_give_the_median_of_their_bin():
    gaps = tallies.GapTally()
    gaps.add(np.array([3, 5_000_000, 5_000_001], np.int64))
    edges, counts = gaps.histogram()
    bin_of = np.searchsorted(edges, 5_000_000, side="right") - 1
    assert counts[bin_of] == 2 and counts.sum() == 3
    median, exact = gaps.median()
    assert not exact and edges[bin_of] <= median < edges[bin_of + 1]


def test_an_unfinished_report_counts_the_row_its_last_distance_reaches(tmp_path):
    rows = [(1, 4, "ACGT"), (5, 2, "AC"), (7, 3, "ACG")]
    whole = summarize(tmp_path, rows)
    cut = summarize(tmp_path, rows, finished=False)
    # Without the footer the last row is no closing row: its distance reaches row 10.
    assert (whole.occurrences, whole.gap_count) == (3, 2)
    assert (cut.occurrences, cut.gap_count, cut.finished) == (4, 3, False)
    assert cut.genome_length == 10 + 2 - 1  # row 10 was written once base 11 was read


def test_no_occurrences_at_all(tmp_path):
    s = summarize(tmp_path, [(1, 6, "CCCCCC")])
    assert (s.occurrences, s.gap_count, s.rate) == (0, 0, 0)
    assert math.isnan(s.dispersion) and s.window_counts.sum() == 0
