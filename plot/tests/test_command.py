"""keydist-plot as a user runs it: the picture in each format written and opened again, the
table, and bad input refused with one line on standard error and exit status 1."""
import os
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from support import GOLDEN, REPO, made_report

SCRIPT = os.path.join(REPO, "plot", "keydist-plot")
DEMO = os.path.join(GOLDEN, "demo", "expected.report")


def run(*argv, env=None):
    return subprocess.run([SCRIPT, *map(str, argv)], capture_output=True, text=True, env=env)


def check_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    assert struct.unpack(">II", data[16:24]) == (1000, 760)


def check_svg(data):
    assert ElementTree.fromstring(data).tag == "{http://www.w3.org/2000/svg}svg"
    # Texts stay text, and with mathtext off "$m$" is not taken for a formula.
    assert b"Key-string GA in de$m$o.fa" in data


def check_pdf(data):
    assert data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF")


@pytest.mark.parametrize("extension, check", [(".png", check_png), (".svg", check_svg),
                                              (".PDF", check_pdf)])
def test_the_picture_in_each_format(tmp_path, extension, check):
    report = tmp_path / "demo.pev"
    report.write_bytes(open(DEMO, "rb").read().replace(b"demo.fa", b"de$m$o.fa"))
    picture = tmp_path / f"demo{extension}"
    result = run(report, "-o", picture)
    assert (result.returncode, result.stderr) == (0, "")
    check(picture.read_bytes())


def test_the_picture_is_named_after_the_report_by_default(tmp_path):
    report = tmp_path / "demo.pev"
    report.write_bytes(open(DEMO, "rb").read())
    assert run(report).returncode == 0
    check_png((tmp_path / "demo.png").read_bytes())


def test_the_table_has_its_three_sections(tmp_path):
    table = tmp_path / "demo.tsv"
    assert run(DEMO, "-o", tmp_path / "demo.png", "--table", table).returncode == 0
    sections = [part.split("\n") for part in table.read_text().strip().split("\n\n")]
    assert [s[1 if i == 0 else 1] for i, s in enumerate(sections)][1:] == [
        "start\tend\toccurrences", "first\tlast\tdrawn at\tname"]
    histogram = [line.split("\t") for line in sections[0][3:]]
    # Row 7 (distance 4) holds the contig line of "two": it reaches across the junction.
    assert [(a, b, n) for a, b, n, _ in histogram if n != "0"] == [("2", "2", "1"),
                                                                  ("4", "4", "1")]
    assert "1 distance across contig junctions left out" in sections[0][1]
    assert sections[2][2:] == ["1\t2\t1\t>one", "9\t12\t10\t>two"]


def test_an_unfinished_report_is_drawn_with_a_warning(tmp_path):
    report = tmp_path / "cut.pev"
    report.write_bytes(made_report([(1, 4, "ACGT"), (5, 2, "AC")], finished=False))
    result = run(report, "-o", tmp_path / "cut.png")
    assert result.returncode == 0
    assert result.stderr.count("\n") == 1 and "unfinished" in result.stderr
    assert str(report) in result.stderr
    check_png((tmp_path / "cut.png").read_bytes())


@pytest.mark.parametrize("content, reason", [
    (b"", "not a keydist report"),
    (b">chr1\nACGT\n", "not a keydist report"),
    (None, "is a directory"),
    ("missing", "No such file or directory"),
    (made_report([(1, 4, "ACGT"), (5, 2, "AC")]).replace(b"  AC", b"  AC\nrubbish"),
     "line 9: not a report line"),
])
def test_bad_input_is_refused_on_one_line(tmp_path, content, reason):
    report = tmp_path / "input"
    if content is None:
        report.mkdir()
    elif content != "missing":
        report.write_bytes(content)
    result = run(report, "-o", tmp_path / "out.png")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.count("\n") == 1
    assert result.stderr.startswith(f"keydist-plot: {report}: ") and reason in result.stderr
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("argv, reason", [
    (["-o", "{tmp}/demo.jpg"], "must end in .png, .svg or .pdf"),
    (["-o", "{report}"], "is the report itself"),
    (["-o", "{tmp}/x.png", "--table", "{report}"], "is the report itself"),
    (["-o", "{tmp}/no/such/folder/x.png"], "No such file or directory"),
])
def test_bad_output_names_are_refused(tmp_path, argv, reason):
    report = tmp_path / "demo.png"  # a report named like a picture must not be overwritten
    report.write_bytes(open(DEMO, "rb").read())
    result = run(report, *[a.format(tmp=tmp_path, report=report) for a in argv])
    assert result.returncode == 1 and reason in result.stderr
    assert report.read_bytes() == open(DEMO, "rb").read()


@pytest.mark.parametrize("finished, genome, reason", [
    (True, "missing.fa", "{genome}: No such file or directory"),
    (False, "genome.fa", "{report}: the report is unfinished, so it cannot be matched to the "
                         "genome file {genome}; draw it without --genome"),
])
def test_a_genome_file_that_cannot_serve_is_refused(tmp_path, finished, genome, reason):
    report = tmp_path / "made.pev"
    report.write_bytes(made_report([(1, 4, "ACGT"), (5, 2, "AC")], finished=finished))
    (tmp_path / "genome.fa").write_text(">a\nACGTAC\n")
    genome = tmp_path / genome
    result = run(report, "--genome", genome, "-o", tmp_path / "out.png")
    assert result.returncode == 1
    assert result.stderr == f"keydist-plot: {reason.format(genome=genome, report=report)}\n"
    assert not (tmp_path / "out.png").exists()


def test_help_says_what_is_counted():
    result = run("--help")
    assert result.returncode == 0
    assert "first (position 1) only when" in " ".join(result.stdout.split())


def test_without_matplotlib_it_says_what_to_install(tmp_path):
    broken = tmp_path / "hide" / "matplotlib"
    broken.mkdir(parents=True)
    (broken / "__init__.py").write_text("raise ImportError('hidden for the test')\n")
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "hide"))
    result = run(DEMO, "-o", tmp_path / "demo.png", env=env)
    assert result.returncode == 1
    assert result.stderr == ("keydist-plot: matplotlib: not installed; drawing needs it "
                             "(Debian: python3-matplotlib)\n")
