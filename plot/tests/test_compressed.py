"""Compressed reports, made in the test with gzip, bgzip and zstd: the golden reports read row for
row as the model writes them; the picture and the table byte for byte those of the plain report,
whatever the file is named; a report cut short inside its compressed data drawn with a warning;
and a BED file, or a zstd report without the zstd command, refused on one line."""
import os
import random
import shutil
import subprocess

import pytest

from keydist_plot import cli, report
from support import GOLDEN, model_report, plain_rows, streamed
from test_reader import golden_cases

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "keydist-plot")
COMPRESS = {"gzip": ["gzip", "-c"], "bgzip": ["bgzip", "-c"], "zstd": ["zstd", "-q", "-c"]}


def compressed(data, kind):
    return subprocess.run(COMPRESS[kind], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


@pytest.mark.parametrize("kind", list(COMPRESS))
@pytest.mark.parametrize("block_size", [5, report.BLOCK_SIZE])
def test_golden_reports_compressed_read_as_the_model_writes_them(tmp_path, kind, block_size):
    for name, genome, token, length, record in golden_cases():
        if genome.endswith(".2bit"):
            continue  # its report is held against the model in test_reader
        model = model_report(os.path.join(GOLDEN, name, genome), token, length, record, genome)
        path = tmp_path / f"{name}.pev.x"
        path.write_bytes(compressed(model, kind))
        opened, _, rows, _ = streamed(path, length, block_size)
        assert rows == [(p, d) for p, d, _, _ in plain_rows(model)], name
        assert (opened.kind, opened.finished, opened.failure) == (
            "zstd" if kind == "zstd" else "gzip", True, None)


def genome_with_contigs(tmp_path, size=3000):
    bases = "".join(random.Random(size).choices("ACGT", k=size))
    first, second = size // 3, size * 5 // 6
    text = (f">first\n{bases[:first]}\n>second part\n{bases[first:second]}\n>third\n"
            f"{bases[second:]}\n")
    path = tmp_path / "genome.fa"
    path.write_text(text)
    return path


@pytest.mark.parametrize("kind, name", [("gzip", "made.pev.gz"), ("bgzip", "made.pev.gz"),
                                        ("zstd", "made.pev.zst"), ("gzip", "made.pev")])
def test_the_picture_and_table_are_those_of_the_plain_report(tmp_path, kind, name):
    text = model_report(str(genome_with_contigs(tmp_path)), "AC", 2, 5, "genome.fa")
    plain = tmp_path / "plain" / "made.pev"
    packed = tmp_path / "packed" / name
    for path, data in ((plain, text), (packed, compressed(text, kind))):
        path.parent.mkdir()
        path.write_bytes(data)
        assert cli.main([str(path), "--table", str(path.parent / "made.tsv"), "-o",
                         str(path.parent / "made.svg")]) == 0
        assert cli.main([str(path)]) == 0  # the default picture: made.png, whatever the name
    for output in ("made.tsv", "made.svg", "made.png"):
        assert (plain.parent / output).read_bytes() == (packed.parent / output).read_bytes()


@pytest.mark.parametrize("kind", list(COMPRESS))
def test_a_report_cut_inside_its_compressed_data_is_drawn_with_a_warning(tmp_path, kind):
    # Large enough that zstd writes out what it has decoded before the cut.
    text = model_report(str(genome_with_contigs(tmp_path, 400_000)), "AC", 2, 80, "genome.fa")
    whole = compressed(text, kind)
    path = tmp_path / "cut.pev.gz"
    path.write_bytes(whole[:len(whole) * 2 // 3])
    result = subprocess.run([SCRIPT, str(path), "--table", str(tmp_path / "cut.tsv")],
                            capture_output=True, text=True)
    assert result.returncode == 0 and result.stderr.count("\n") == 1
    assert result.stderr.startswith(f"keydist-plot: {path}: warning: the ")
    assert "data could not be read to its end" in result.stderr
    assert "unfinished report" in (tmp_path / "cut.tsv").read_text().split("\n")[0]
    assert (tmp_path / "cut.png").exists()


BED = b"chr1\t11\t15\tGATC\t0\t+\nchr1\t140\t144\tGATC\t0\t+\n"


@pytest.mark.parametrize("data", [BED, compressed(BED, "gzip"), compressed(BED, "zstd")])
def test_a_bed_file_is_refused_on_one_line(tmp_path, data):
    path = tmp_path / "sites.bed"
    path.write_bytes(data)
    result = subprocess.run([SCRIPT, str(path), "-o", str(tmp_path / "x.png")],
                            capture_output=True, text=True)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (f"keydist-plot: {path}: a BED file of occurrences, not a keydist "
                             "report: keydist-plot draws the report keydist writes for a report "
                             "name that does not end in .bed\n")
    assert not (tmp_path / "x.png").exists()


def test_without_the_zstd_command_it_says_what_to_install(tmp_path):
    path = tmp_path / "made.pev.zst"
    path.write_bytes(compressed(model_report(str(genome_with_contigs(tmp_path)), "AC", 2, 5),
                                "zstd"))
    bare = tmp_path / "bin"  # a PATH with Python and nothing else
    bare.mkdir()
    os.symlink(shutil.which("python3", path="/usr/bin"), bare / "python3")
    result = subprocess.run(["/usr/bin/python3", SCRIPT, str(path)], capture_output=True,
                            text=True, env=dict(os.environ, PATH=str(bare)))
    assert result.returncode == 1
    assert result.stderr == (f"keydist-plot: {path}: zstd data: reading it needs the zstd "
                             "command (Debian: zstd)\n")
