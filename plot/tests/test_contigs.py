"""Contig starts on the panel along the genome: every start named, or numbered with a key where
names would collide, labels never overlapping, and the starts too close even for numbers counted;
then a picture whose first contig is too short for its name."""
import random
import xml.etree.ElementTree as ElementTree

import pytest

from keydist_plot import cli, contigs
from support import model_report


def plan(starts, end, name_widths, most_numbered=20):
    ends = starts[1:] + [end]
    return contigs.plan_labels(starts, ends, lambda i: name_widths[i],
                               lambda n: 6.0 * len(str(n)), most_numbered)


@pytest.mark.parametrize("starts, end, widths, named, numbered, bare", [
    ([0, 300, 600], 900, [40, 40, 40], [0, 1, 2], [], 0),  # room for every name
    ([0, 8, 500], 900, [40, 40, 40], [1, 2], [0], 0),  # a short first contig is numbered
    ([0, 8, 500], 900, [None, 40, 40], [1, 2], [0], 0),  # a name not measured: too long
    ([0, 4, 8, 12, 500], 900, [40] * 5, [3, 4], [0, 1], 1),  # two rows of numbers, then bare
    ([0, 1, 2, 3, 500], 900, [40] * 5, [3, 4], [0], 2),  # a crowd of starts: left bare
    ([0, 100, 130], 900, [40, 80, 40], [0, 2], [1], 0),  # a long name in a short stretch
])
def test_names_where_they_fit_numbers_where_not(starts, end, widths, named, numbered, bare):
    got = plan(starts, end, widths)
    assert [i for i, _ in got.names] == named
    assert [i for i, _, _ in got.numbers] == numbered
    assert got.bare == bare and got.needs_key == bool(numbered or bare)


def test_numbers_stop_where_the_key_is_full():
    got = plan([0, 20, 40, 60, 80, 500], 900, [None] * 6, most_numbered=3)
    assert [i for i, _, _ in got.numbers] == [0, 1, 2] and got.bare == 3


def test_labels_never_overlap_and_every_start_is_accounted_for():
    rng = random.Random(20261215)
    for case in range(300):
        count = rng.randrange(1, 60)
        starts = sorted(rng.uniform(0, 900) for _ in range(count))
        widths = [rng.choice([None, rng.uniform(10, 150)]) for _ in starts]
        got = plan(starts, 900, widths, most_numbered=rng.randrange(1, 25))
        rows = {0: [], 1: []}
        for i, centre in got.names:
            rows[0].append((centre - widths[i] / 2, centre + widths[i] / 2))
            ends = starts[i + 1] if i + 1 < count else 900
            assert starts[i] <= centre - widths[i] / 2 and centre + widths[i] / 2 <= ends
        for number, (i, left, row) in enumerate(got.numbers, 1):
            rows[row].append((left, left + 6.0 * len(str(number))))
            assert left > starts[i]
        for row in rows.values():
            row.sort()
            assert all(a[1] < b[0] for a, b in zip(row, row[1:])), f"case {case}"
        assert len(got.names) + len(got.numbers) + got.bare == count


def svg_texts(path):
    return [t.text or "" for t in ElementTree.parse(path).iter("{http://www.w3.org/2000/svg}text")]


def test_a_short_first_contig_is_numbered_and_named_in_the_key(tmp_path):
    rng = random.Random(7)
    genome = tmp_path / "genome.fa"
    genome.write_text(">tiny first\nACGTACGTAC\n>big\n" + "".join(rng.choices("ACGT", k=4000))
                      + "\n>also_big\n" + "".join(rng.choices("ACGT", k=4000)) + "\n")
    report = tmp_path / "genome.pev"
    report.write_bytes(model_report(str(genome), "AC", 2, 0))
    picture = tmp_path / "genome.svg"
    assert cli.main([str(report), "-o", str(picture)]) == 0
    texts = svg_texts(picture)
    assert "big" in texts and "also_big" in texts  # room for these names
    assert "1" in texts and "1  tiny" in "\n".join(texts)  # the key names number 1
