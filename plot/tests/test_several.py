"""Several reports in one picture and table: reports from the model of random genomes, two and
eight, of one genome and of several, whose table columns must be those of each report's own
table; the picture in each format; labels; and what is refused (more than 8 reports, a label
count that does not match, one file given twice) or drawn with a warning (an unfinished report).
"""
import os
import random
import struct
import xml.etree.ElementTree as ElementTree

import pytest

from keydist_plot import cli
from keydist_plot.summary import summarize
from keydist_plot.table import write_table
from support import made_report, model_report, random_genome

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def sections(path):
    """The table as {first header cell: (comment lines, header row, rows)} per section, in a
    list since several sections may begin alike."""
    out = []
    for part in open(path, encoding="latin-1").read().rstrip("\n").split("\n\n"):
        lines = part.split("\n")
        comments = [line for line in lines if line.startswith("#")]
        table = [line.split("\t") for line in lines if not line.startswith("#")]
        out.append((comments, table[0], table[1:]))
    return out


def write_reports(tmp_path, rng, genomes, reports):
    """Model reports of random genomes: `reports` pairs a genome index with a key-string kind."""
    texts = []
    for g in range(genomes):
        text, bases = b"", ""
        while len(bases) < 40:  # enough bases for every key-string length drawn below
            text, bases, _ = random_genome(rng)
        (tmp_path / f"genome{g}.fa").write_bytes(text)
        texts.append(bases)
    paths = []
    for n, (g, kind) in enumerate(reports):
        bases = texts[g]
        length = rng.choice([1, 2, 3, 4])
        at = rng.randrange(len(bases) - length)
        key = bases[at:at + length] if set(bases[at:at + length]) <= set("ACGTN") else "A" * length
        if kind == "complement":
            key = key.translate(COMPLEMENT)[::-1]
        path = tmp_path / f"report{n}.pev"
        path.write_bytes(model_report(str(tmp_path / f"genome{g}.fa"), key, length,
                                      rng.choice([0, 3, 80]), f"genome{g}.fa"))
        paths.append(str(path))
    return paths


def single_tables(tmp_path, paths):
    """Each report's own table, as keydist-plot writes it for that report alone."""
    tables = []
    for n, path in enumerate(paths):
        table = tmp_path / f"alone{n}.tsv"
        with open(table, "w", encoding="latin-1") as out:
            write_table(summarize(path), out)
        tables.append(sections(table))
    return tables


CASES = {
    "two, one genome": (1, [(0, "key"), (0, "complement")]),
    "two, two genomes": (2, [(0, "key"), (1, "key")]),
    "eight, one genome": (1, [(0, "key"), (0, "complement")] * 4),
    "eight, three genomes": (3, [(0, "key"), (1, "key"), (0, "complement"), (2, "key"),
                                 (1, "complement"), (2, "complement"), (0, "key"), (1, "key")]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_table_of_several_holds_each_report_s_own_table(tmp_path, case):
    genomes, reports = CASES[case]
    rng = random.Random(f"several {case}")
    for _ in range(2):
        paths = write_reports(tmp_path, rng, genomes, reports)
        alone = single_tables(tmp_path, paths)
        together = tmp_path / "together.tsv"
        assert cli.main(paths + ["-o", str(tmp_path / "together.png"), "--table",
                                 str(together)]) == 0
        check_histogram(sections(together)[0], alone)
        check_genomes(sections(together)[1:], alone, reports)


def check_histogram(section, alone):
    comments, header, rows = section
    assert header[:2] == ["from", "to"] and len(header) == 2 + 2 * len(alone)
    for n, own in enumerate(alone):
        own_rows = own[0][2]
        column = [row[:2] + row[2 + 2 * n:4 + 2 * n] for row in rows]
        # The shared bins run to the largest distance of any report; this one's end earlier.
        assert column[:len(own_rows)] == own_rows
        assert all(row[2] == "0" for row in column[len(own_rows):])
        assert header[2 + 2 * n].endswith(": distances")


def check_genomes(parts, alone, reports):
    """One windows and one contig section per genome, each report's column as in its own table;
    a contig start within the range every report gives it, as narrow as they allow together."""
    genomes = list(dict.fromkeys(g for g, _ in reports))
    assert len(parts) == 2 * len(genomes)
    for windows, starts, genome in zip(parts[::2], parts[1::2], genomes):
        members = [n for n, (g, _) in enumerate(reports) if g == genome]
        _, header, rows = windows
        assert header == ["start", "end"] + [h for h in header[2:] if h.endswith("occurrences")]
        assert len(header) == 2 + len(members)
        for k, n in enumerate(members):
            own_rows = alone[n][1][2]
            assert [row[:2] + [row[2 + k]] for row in rows] == own_rows
        check_starts(starts, [alone[n][2] for n in members])


def check_starts(section, own):
    _, header, rows = section
    assert header == own[0][1]
    names = [[row[3] for row in table[2]] for table in own]
    if any(n != names[0] for n in names):  # headers kept differently: as the first report has them
        assert rows == own[0][2]
        return
    assert [row[3] for row in rows] == names[0]
    for k, (first, last, drawn, _) in enumerate(rows):
        ranges = [(int(table[2][k][0]), int(table[2][k][1])) for table in own]
        assert (int(first), int(last)) == (max(a for a, _ in ranges), min(b for _, b in ranges))
        assert int(first) <= int(drawn) <= int(last)


def test_the_strands_of_one_genome_share_one_strip(tmp_path):
    """TTAGGG and CCCTAA differ in which rows hold the contig blocks, and one of them has a
    row of several headers: still one genome."""
    genome = tmp_path / "genome.fa"
    genome.write_bytes(b">chrA left\nCCCTAACCCTAAGGATTACA\n>chrB\n>chrC\nACGTTTAGGGTTAGGG\n"
                       b">chrD\nTTTTTTAGGGCCCTAAGATC\n")
    paths = []
    for key in ("TTAGGG", "CCCTAA"):
        path = tmp_path / f"{key}.pev"
        path.write_bytes(model_report(str(genome), key, 6, 80, "genome.fa"))
        paths.append(str(path))
    table = tmp_path / "both.tsv"
    assert cli.main(paths + ["-o", str(tmp_path / "both.png"), "--table", str(table)]) == 0
    parts = sections(table)
    assert len(parts) == 3
    assert parts[1][1] == ["start", "end", "TTAGGG in genome.fa: occurrences",
                           "CCCTAA in genome.fa: occurrences"]


def check_png(data, height):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    assert struct.unpack(">II", data[16:24]) == (1000, height)


def check_svg(data, height):
    root = ElementTree.fromstring(data)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
    # Labels stay text, and with mathtext off "$m$" is not taken for a formula.
    assert "forward $m$" in texts and "reverse" in texts


def check_pdf(data, height):
    assert data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF")


@pytest.mark.parametrize("extension, check", [(".png", check_png), (".svg", check_svg),
                                              (".pdf", check_pdf)])
@pytest.mark.parametrize("same_genome, height", [(True, 760), (False, 1080)])
def test_the_picture_of_several_in_each_format(tmp_path, extension, check, same_genome, height):
    rows = [(1, 4, "ACGT"), (5, 2, "AC"), [7, [">second"], 10, "ACGTTTTTTT"], (17, 3, "ACG")]
    first, second = tmp_path / "forward.pev", tmp_path / "reverse.pev"
    first.write_bytes(made_report(rows, "AC"))
    second.write_bytes(made_report(rows if same_genome else rows[:2] + [(7, 5, "ACGTT")], "AC"))
    picture = tmp_path / f"both{extension}"
    assert cli.main([str(first), str(second), "-o", str(picture),
                     "--labels", "forward $m$,reverse"]) == 0
    check(picture.read_bytes(), height)


@pytest.mark.parametrize("argv, status, message", [
    (["a"] * 9, 2, "9 reports: at most 8 can be drawn in one picture"),
    (["a", "b", "--labels", "one"], 2, "--labels: 1 label for 2 reports; give one for each"),
    (["a", "b", "--labels", "one,two,three"], 2, "--labels: 3 labels for 2 reports"),
    (["a", "b", "--labels", "one,one"], 2, "--labels: the label 'one' is given twice"),
    (["a", "b", "--labels", "one,"], 2, "--labels: a label is empty or holds a tab"),
    (["a", "b", "a"], 1, "{tmp}/a: is the same file as {tmp}/a; give each report once"),
    (["a", "link-to-a"], 1, "{tmp}/link-to-a: is the same file as {tmp}/a"),
    (["a", "genome.fa"], 1, "{tmp}/genome.fa: not a keydist report"),
    (["a", "b", "-o", "{tmp}/b"], 1, "must end in .png, .svg or .pdf"),
    (["a", "b", "-o", "{tmp}/x.png", "--table", "{tmp}/b"], 1,
     "{tmp}/b: is one of the reports; name another file to write"),
])
def test_bad_arguments_are_refused_on_one_line(tmp_path, capsys, argv, status, message):
    report = made_report([(1, 4, "ACGT"), (5, 2, "AC")])
    for name in "ab":
        (tmp_path / name).write_bytes(report)
    os.symlink(tmp_path / "a", tmp_path / "link-to-a")
    (tmp_path / "genome.fa").write_text(">chr1\nACGT\n")
    argv = [str(tmp_path / a) if a in ("a", "b", "link-to-a", "genome.fa")
            else a.format(tmp=tmp_path) for a in argv]
    if "-o" not in argv:
        argv += ["-o", str(tmp_path / "out.png")]
    got, err = cli.main(argv), capsys.readouterr().err
    assert got == status
    assert err.count("\n") == 1 and message.format(tmp=tmp_path) in err
    assert not (tmp_path / "out.png").exists() and not (tmp_path / "x.png").exists()
    assert (tmp_path / "b").read_bytes() == report


def test_an_unfinished_report_among_several_is_drawn_and_marked(tmp_path, capsys):
    whole, cut = tmp_path / "whole.pev", tmp_path / "cut.pev"
    whole.write_bytes(made_report([(1, 4, "ACGT"), (5, 2, "AC"), (7, 3, "ACG")]))
    cut.write_bytes(made_report([(1, 4, "ACGT"), (5, 2, "AC")], finished=False))
    picture, table = tmp_path / "both.svg", tmp_path / "both.tsv"
    assert cli.main([str(whole), str(cut), "-o", str(picture), "--table", str(table)]) == 0
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and f"{cut}: warning: the report is unfinished" in err
    texts = [t.text or "" for t in ElementTree.parse(picture).iter(
        "{http://www.w3.org/2000/svg}text")]
    assert any("UNFINISHED: the first" in t for t in texts)
    assert any("AC in made-up.fa (cut.pev)" in t for t in texts)
    assert "unfinished report" in open(table).read().split("\n")[2]


def test_labels_name_the_table_s_columns_even_beyond_latin_1(tmp_path):
    first, second = tmp_path / "one.pev", tmp_path / "two.pev"
    first.write_bytes(made_report([(1, 4, "ACGT"), (5, 2, "AC")]))
    second.write_bytes(made_report([(1, 2, "AC"), (3, 4, "ACGT")]))
    table = tmp_path / "both.tsv"
    assert cli.main([str(first), str(second), "-o", str(tmp_path / "both.png"), "--table",
                     str(table), "--labels", "forward é,reverse α"]) == 0
    header = sections(table)[0][1]
    assert header[2:] == ["forward é: distances", "forward é: expected",
                          "reverse \\u03b1: distances", "reverse \\u03b1: expected"]
