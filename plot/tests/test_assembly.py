"""keydist-plot on an assembly as real ones are: GATC, which cannot overlap itself, in a contig
with a gap of a million N, then a second contig whose header falls inside a row. The report
comes from the model; what the picture and the table must show is worked out here from the
bases: the distance across the junction left out and counted, the histogram of the others, no
expectation at 1 to 3 bases, the rate over the places GATC can stand, and a verdict that the
one giant distance over the gap cannot sway."""
import random
import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest

from keydist_plot import cli, genome, summary
from support import model_report, occurrences

GAP = 1_000_000


def fasta(path, contigs):
    with open(path, "w") as out:
        for name, bases in contigs:
            out.write(f">{name}\n")
            out.writelines(bases[i:i + 60] + "\n" for i in range(0, len(bases), 60))


@pytest.fixture(scope="module")
def assembly(tmp_path_factory):
    folder = tmp_path_factory.mktemp("assembly")
    rng = random.Random(20)
    left, right, second = ("".join(rng.choices("ACGT", k=n)) for n in (50_000, 50_000, 30_000))
    fasta(folder / "assembly.fa", [("chrA", left + "N" * GAP + right), ("chrB", second)])
    path = folder / "assembly.pev"
    path.write_bytes(model_report(str(folder / "assembly.fa"), "GATC", 4, 80, "assembly.fa"))
    bases = left + "N" * GAP + right + second
    found = occurrences(bases, "GATC")
    # The header of chrB is read after the bases before it, inside the row whose last key-string
    # base came before it and whose next occurrence's last base comes after.
    junction = len(left) + GAP + len(right)
    across = [i for i in range(len(found) - 1) if found[i] + 3 <= junction < found[i + 1] + 3]
    distances = np.diff(found)
    return dict(folder=folder, report=path, genome=folder / "assembly.fa", found=found,
                kept=np.delete(distances, across), across=across,
                starts=(len(left) - 3) + (len(right) + len(second) - 3))


def histogram(table):
    lines = table.read_text().split("\n\n")[0].split("\n")
    return lines[:2], [[float(v) for v in line.split("\t")] for line in lines[3:]]


def svg_texts(path):
    return "\n".join(t.text or "" for t in
                     ElementTree.parse(path).iter("{http://www.w3.org/2000/svg}text"))


def test_the_picture_and_table_of_an_assembly(assembly):
    a = assembly
    assert len(a["across"]) == 1 and b"\n\nCONTIG: >chrB" in a["report"].read_bytes()
    picture, table = a["folder"] / "assembly.svg", a["folder"] / "assembly.tsv"
    assert cli.main([str(a["report"]), "--genome", str(a["genome"]), "-o", str(picture),
                     "--table", str(table)]) == 0
    comments, rows = histogram(table)
    for low, high, count, expected in rows:
        assert count == np.count_nonzero((a["kept"] >= low) & (a["kept"] <= high))
        if high < 16:  # GATC never recurs within 3 bases; from 4 on, at its rate
            assert (expected == 0) == (high < 4)
    assert sum(row[2] for row in rows) == len(a["kept"]) and max(a["kept"]) > GAP
    assert "1 distance across contig junctions left out" in comments[1]
    texts = svg_texts(picture)
    occurrences = len(a["found"])
    for said in (f"{occurrences:,} occurrences, 1,130,000 bases, 2 contigs",
                 f"observed: {len(a['kept']):,} distances",
                 "1 distance across contig junctions left out", "(N runs left out)",
                 "(close to random)", "counted as",
                 "number of distances",
                 "distance to the next occurrence (bases)"):
        assert said in texts


def test_the_rate_and_the_verdict_of_an_assembly(assembly):
    a = assembly
    with_genome = summary.summarize(a["report"], genome=genome.read_genome(a["genome"]))
    without = summary.summarize(a["report"])
    occurrences = len(a["found"])
    assert (with_genome.starts, without.starts) == (a["starts"], 1_130_000 - 3)
    assert with_genome.rate == occurrences / a["starts"]
    assert (with_genome.gap_count, with_genome.junction_gaps) == (len(a["kept"]), 1)
    assert list(with_genome.expected_counts[:3]) == [0, 0, 0]
    assert with_genome.expected_counts[3] == pytest.approx(len(a["kept"]) * with_genome.rate)
    # The one distance over the gap would make all of them look clustered ...
    assert np.var(a["kept"]) / with_genome.model.variance > 10
    # ... but past the cutoff it counts as the cutoff, and the picture says so.
    assert with_genome.cutoff < GAP and with_genome.longer >= 1
    assert with_genome.verdict == "close to random"
    assert 0.8 < with_genome.dispersion < 1.2


def test_a_genome_file_that_is_not_the_report_s_is_refused(assembly, tmp_path, capsys):
    other = tmp_path / "other.fa"
    fasta(other, [("chrA", "ACGT" * 1000)])
    assert cli.main([str(assembly["report"]), "--genome", str(other), "-o",
                     str(tmp_path / "x.png")]) == 1
    err = capsys.readouterr().err
    assert err == (f"keydist-plot: {assembly['report']}: made from a genome of 1,130,000 "
                   f"bases, but {other} holds 4,000: give the genome file the report was made "
                   "from\n")
    assert not (tmp_path / "x.png").exists()
