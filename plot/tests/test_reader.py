"""The streaming reader against the plain reader of the README over reports from the model:
the golden reports (a row a contig block splits, the closing row, an empty genome, R = 0 among
them), random genomes, blocks of every size down to a few bytes, and reports cut anywhere."""
import os
import random

import pytest

from keydist_plot import report
from support import (GOLDEN, heading, made_report, model_report, occurrences, plain_rows,
                     random_genome, streamed)


def golden_cases():
    for name in sorted(os.listdir(GOLDEN)):
        answers = os.path.join(GOLDEN, name, "answers")
        if os.path.isfile(answers):
            genome, _, length, token, record = open(answers).read().split()
            yield name, genome, token, int(length), int(record)


@pytest.mark.parametrize("name, genome, token, length, record", list(golden_cases()))
@pytest.mark.parametrize("block_size", [5, 64, report.BLOCK_SIZE])
def test_golden_reports_read_as_the_model_writes_them(name, genome, token, length, record,
                                                      block_size):
    folder = os.path.join(GOLDEN, name)
    path = os.path.join(folder, "expected.report")
    if genome.endswith(".2bit"):
        # The model reads text; a 2bit folder's report was made by it from the genome's FASTA.
        with open(path, "rb") as f:
            model = f.read()
    else:
        model = model_report(os.path.join(folder, genome), token, length, record, genome)
    _, _, rows, _ = streamed(path, length, block_size)
    assert rows == [(p, d) for p, d, _, _ in plain_rows(model)]


def test_a_row_split_by_a_contig_block_is_one_row(tmp_path):
    opened, parser, rows, marks = streamed(os.path.join(GOLDEN, "demo", "expected.report"), 2, 7)
    assert rows == [(1, 2), (3, 4), (7, 4), (11, 2), (13, 2)]
    assert parser.closing == (13, 2) and opened.finished
    # "two" starts at base 10; the block sits in row (7, 4) and L = 2: bases 9 to 12.
    assert [(m.name, m.first, m.last) for m in marks] == [(">one", 1, 2), (">two", 9, 12)]


def test_r_zero_and_an_empty_genome(tmp_path):
    genome = tmp_path / "g.fa"
    genome.write_bytes(b">a\nACGTAC\n>b\nGTACG\n")
    path = tmp_path / "r0.report"
    path.write_bytes(model_report(str(genome), "AC", 2, 0))
    assert streamed(path, 2, 16)[2] == [(1, 4), (5, 4), (9, 3)]
    genome.write_bytes(b"")
    path.write_bytes(model_report(str(genome), "ACG", 3, 5))
    _, parser, rows, _ = streamed(path, 3, 16)
    assert rows == [(None, 0)] and parser.lone_distance == 0


def test_random_genomes_through_the_model(tmp_path):
    rng = random.Random(20261215)
    genome_path = tmp_path / "genome.fa"
    for case in range(150):
        text, bases, starts = random_genome(rng)
        genome_path.write_bytes(text)
        length = rng.choice([1, 1, 2, 3, 5, 8])
        key = (rng.choice([bases[i:i + length] for i in range(len(bases) - length + 1)] or
                          ["A" * length]) if rng.random() < 0.8 else "ACGT"[:length] * 2)[:length]
        key = key if set(key) <= set("ACGTN") else "A" * length
        record = rng.choice([0, 1, 3, 80])
        text = model_report(str(genome_path), key, length, record)
        path = tmp_path / "genome.report"
        path.write_bytes(text)
        block = rng.choice([3, 17, 200, 1 << 16])
        _, _, rows, marks = streamed(path, length, block)
        assert rows == [(p, d) for p, d, _, _ in plain_rows(text)], f"case {case}"
        # Every header is counted; each mark's range holds the start of a contig it stands for
        # (of several headers in one row only the first and the last are kept).
        assert sum(m.headers for m in marks) == len(starts), f"case {case}"
        assert all(any(m.first <= s <= m.last for s in starts) for m in marks), f"case {case}"
        found = occurrences(bases, key)
        assert [p for p, _ in rows if p is not None and p > 1] == [p for p in found if p > 1]


def test_a_report_cut_anywhere_gives_the_rows_before_the_cut(tmp_path):
    text = open(os.path.join(GOLDEN, "contigs", "expected.report"), "rb").read()
    whole = [(p, d) for p, d, _, _ in plain_rows(text)]
    body_start = report.HEADING.match(text).end()
    path = tmp_path / "cut.report"
    for cut in range(body_start, len(text)):
        path.write_bytes(text[:cut])
        opened, parser, rows, _ = streamed(path, 3, 11)
        assert not opened.finished
        assert rows == whole[:len(rows)], f"cut at {cut}"
        if parser.open_position is not None:
            assert parser.open_position == whole[len(rows)][0]


def test_a_report_cut_inside_its_heading_is_refused(tmp_path):
    path = tmp_path / "cut.report"
    path.write_bytes(heading()[:-5])
    with pytest.raises(report.ReportError, match="not a keydist report"):
        report.open_report(path)


def test_widened_columns_beyond_ten_digits(tmp_path):
    rows = [(1, 9_999_999_998, "ACGT..."), (9_999_999_999, 2, "AC"),
            [10_000_000_001, [">late contig"], 12_345_678_901, "ACGT..."],
            (22_345_678_902, 4, "ACGT")]
    path = tmp_path / "wide.report"
    path.write_bytes(made_report(rows, "AC"))
    _, parser, got, marks = streamed(path, 2, 32)
    assert got == [(1, 9_999_999_998), (9_999_999_999, 2), (10_000_000_001, 12_345_678_901),
                   (22_345_678_902, 4)]
    assert (marks[0].first, marks[0].last) == (10_000_000_003, 22_345_678_903)


@pytest.mark.parametrize("rows, reason", [
    ([(1, 4, "ACGT"), (6, 2, "AC")], "starts at position 6, not at 5"),
    ([(2, 4, "ACGT")], "starts at position 2, not at 1"),
    ([(1, 4, "ACGT"), (5, 2, "AC")], None),
])
def test_rows_must_follow_one_another(tmp_path, rows, reason):
    path = tmp_path / "chain.report"
    path.write_bytes(made_report(rows))
    if reason is None:
        streamed(path, 2, 8)
        return
    for block in (8, 1 << 16):
        with pytest.raises(report.ReportError, match=reason):
            streamed(path, 2, block)


def test_damaged_body_lines_are_refused_with_their_line_number(tmp_path):
    text = made_report([(1, 4, "ACGT"), (5, 2, "AC"), (7, 3, "ACG")])
    path = tmp_path / "damaged.report"
    path.write_bytes(text.replace(b"         5         2  AC", b"  five rows, then  AC"))
    with pytest.raises(report.ReportError, match="line 9: not a report line"):
        streamed(path, 2, 1 << 16)


def test_a_line_longer_than_any_report_line_is_refused(tmp_path):
    path = tmp_path / "long.report"
    path.write_bytes(heading() + b"\n" + b"7" * (3 << 20))
    with pytest.raises(report.ReportError, match="line 8: longer than any report line"):
        streamed(path, 2, 1 << 16)
