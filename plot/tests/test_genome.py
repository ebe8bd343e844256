"""The genome file given with --genome: its bases counted as the report model counts them, and
the places a key-string can start at worked out from the bases, over random genome files (CRLF,
small letters, N, other letters, a last line without its line feed), plain and compressed, read
in blocks down to a few bytes so headers fall across blocks; and what is refused."""
import random
import subprocess

import pytest

from keydist_plot import genome
from support import model_report, plain_rows, random_genome

COMPRESS = {"plain": None, "gzip": ["gzip", "-c"], "bgzip": ["bgzip", "-c"],
            "zstd": ["zstd", "-q", "-c"], "xz": ["xz", "-c"], "bzip2": ["bzip2", "-c"]}


def write(path, data, kind):
    if COMPRESS[kind]:
        data = subprocess.run(COMPRESS[kind], input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    path.write_bytes(data)
    return path


def starts(bases, length, letters):
    """Places whose `length` bases are all among `letters`, counted one by one."""
    return sum(set(bases[i:i + length]) <= set(letters) for i in range(len(bases) - length + 1))


def genome_length(report):
    """The closing row's position plus its distance less one, as the model wrote them."""
    position, distance, _, _ = plain_rows(report)[-1]
    return distance if position is None else position + distance - 1


def test_random_genomes_plain_and_compressed(tmp_path):
    rng = random.Random(20261218)
    for case in range(60):
        text, bases, _ = random_genome(rng)
        if rng.random() < 0.3:
            text, bases = text + b"ACnx", bases + "ACNX"  # a last line without its line feed
        kind = rng.choice(list(COMPRESS))
        path = write(tmp_path / f"genome{case}", text, kind)
        runs = genome.read_genome(path, rng.choice([3, 17, 200, 1 << 16]))
        assert runs.bases == len(bases), f"case {case}"
        (tmp_path / "genome.fa").write_bytes(text)
        report = model_report(str(tmp_path / "genome.fa"), "A", 1, 3)
        assert runs.bases == genome_length(report), f"case {case}"
        for length in (1, 2, 3, 5):
            assert runs.starts("A" * length) == starts(bases, length, "ACGT"), f"case {case}"
            assert runs.starts("N" * length) == starts(bases, length, "ACGTN"), f"case {case}"


def test_runs_of_any_length_across_headers_and_blocks(tmp_path):
    lines = [b">one\n", b"AC" * 100 + b"\n", b">two, a long header " + b"x" * 400 + b"\n",
             b"GT" * 50 + b"NNNN" + b"acgt" * 30 + b"\n", b">three\n", b"N" * 70 + b"A\n"]
    bases = "AC" * 100 + "GT" * 50 + "NNNN" + "ACGT" * 30 + "N" * 70 + "A"
    path = write(tmp_path / "genome.fa", b"".join(lines), "plain")
    for block in (1, 5, 4096):
        runs = genome.read_genome(path, block)
        assert runs.bases == len(bases)
        for length in (1, 4, 64):
            assert runs.starts("C" * length) == starts(bases, length, "ACGT")
            assert runs.starts("N" * length) == starts(bases, length, "ACGTN")


@pytest.mark.parametrize("content, reason", [
    (b"C'A\x1a" + bytes(12), "a 2bit genome"),
    (None, "Is a directory"),
    ("missing", "No such file or directory"),
    ("cut", "the gzip data could not be read to its end"),
])
def test_what_cannot_be_read_is_refused(tmp_path, content, reason):
    path = tmp_path / "genome"
    if content is None:
        path.mkdir()
    elif content == "cut":
        path.write_bytes(write(tmp_path / "whole", b">a\n" + b"ACGT" * 5000 + b"\n",
                               "gzip").read_bytes()[:-30])
    elif content != "missing":
        path.write_bytes(content)
    with pytest.raises(genome.GenomeError, match=reason):
        genome.read_genome(path)
