"""Helpers for keydist-plot's tests: the report model run as a command, the plain row reader the
README gives for scripts (the reference the streaming reader is held against), small reports
written by hand, and random genomes with what is true of them worked out from their bases.
"""
import os
import random
import re
import subprocess

import pytest

from keydist_plot import body, report

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GOLDEN = os.path.join(REPO, "tests", "golden")


def model_path():
    """The report model built with the tests (CTest passes its path in KEYDIST_MODEL)."""
    path = os.environ.get("KEYDIST_MODEL", os.path.join(REPO, "build", "tests", "keydist_model"))
    if not os.access(path, os.X_OK):
        pytest.fail(f"the report model is not at {path}: build the project first or set "
                    "KEYDIST_MODEL to build/tests/keydist_model")
    return path


def model_report(genome_path, key_token, key_length, record_length, name=None):
    argv = [model_path(), genome_path, key_token, str(key_length), str(record_length)]
    return subprocess.run(argv + ([name] if name else []), check=True,
                          stdout=subprocess.PIPE).stdout


def plain_rows(text):
    """(position, distance, bases shown, cut) of each row: the README's reader for scripts."""
    text = re.sub(rb"\n\nCONTIG: [^\n]*\n\n", b"", text)
    rows = []
    for line in text.split(b"\n"):
        m = re.fullmatch(rb"([ \d]{10})?([ \d]{10})  ([A-Z]*)(\.\.\.)?", line)
        if m:
            rows.append((int(m[1]) if m[1] else None, int(m[2]), m[3].decode(), bool(m[4])))
    return rows


def streamed(path, key_length, block_size):
    """Every row the streaming reader gives, the closing row included, and its contig marks."""
    opened = report.open_report(path)
    parser = report.body_parser(key_length)
    rows, marks = [], []
    for batch in report.read_body(opened, parser, block_size):
        rows += zip(batch.positions.tolist(), batch.distances.tolist())
        marks += batch.contigs
    if parser.closing:
        rows.append(parser.closing)
    if parser.lone_distance is not None:
        rows.append((None, parser.lone_distance))
    return opened, parser, rows, marks


def heading(key_token="AC", genome="made-up.fa"):
    return (f"\nPositions and Distances of the Key-string -{key_token}- in Genome File -{genome}-"
            "\n" + "=" * 79 + "\n\n  Position  Distance  Series of Bases ..."
            "\n---------- ---------  --------------- ...\n").encode()


def made_report(rows, key_token="AC", finished=True):
    """A report written by hand from (position, distance, bases) rows, as keydist lays them
    out; a row given as a list [position, contig names, distance, bases] is interrupted by
    those contig blocks."""
    out = heading(key_token)
    for row in rows:
        if isinstance(row, list):
            position, names, distance, bases = row
            out += b"\n" + body.lines.field(position)
            for name in names:
                out += b"\n\nCONTIG: " + name.encode().ljust(255) + b"\n\n"
        else:
            position, distance, bases = row
            out += b"\n" + body.lines.field(position)
        out += body.lines.field(distance) + b"  " + bases.encode()
    return out + (report.FOOTER if finished else b"")


def random_genome(rng):
    """(file bytes, bases, first bases of the contigs) of a small random genome file."""
    text, bases, starts = [], "", []
    alphabet = rng.choice(["ACGT", "AC", "ACGTN", "ACGTRY"])
    for _ in range(rng.randrange(0, 5)):
        if rng.random() < 0.8:
            text.append(f">contig{len(starts)} {rng.randrange(1000)}\n")
            starts.append(len(bases) + 1)
        for _ in range(rng.randrange(0, 4)):
            line = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 70)))
            bases += line
            if rng.random() < 0.3:
                line = line.lower()
            text.append(line + rng.choice(["\n", "\r\n"]))
    return "".join(text).encode(), bases, starts


def occurrences(bases, key):
    return [i + 1 for i in range(len(bases) - len(key) + 1) if bases.startswith(key, i)]
