#!/usr/bin/env python3
"""Writes 2bit copies of golden genomes into folders of their own, for the 2bit-input cases.

A 2bit file holds less than FASTA text, so each copy is what the usual FASTA-to-2bit conversion
keeps: a sequence per header line, named by the header's first word; its letters A, C, G, T as
they are, any other letter as N, small letters soft-masked; everything else dropped. Its report
therefore differs from the FASTA genome's, and each folder gets its own answers and report:

  two-bit-contigs/genome.2bit     from contigs/genome.fa: little-endian, version 0
  two-bit-long-lines/genome.2bit  from long-lines/genome.fa: big-endian, version 1 (64-bit
                                  offsets), a name of 254 bytes

Written here from the format's description with Python's standard library alone. Given the path
of the report model (build/tests/keydist_model), it also writes each folder's expected.report:
the model's report of the FASTA text the usual 2bit-to-FASTA conversion gives for the copy. The
files are fixed by their inputs, so running this again gives the same bytes.

  tests/golden/make_two_bit_fixtures.py [build/tests/keydist_model]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIGNATURE = 0x1A412743
CODES = {"T": 0, "C": 1, "A": 2, "G": 3, "N": 0}


def sequences(fasta):
    """(name, bases) for each header line of the FASTA bytes, bases as 2bit keeps them."""
    found = []
    for line in fasta.decode("latin-1").split("\n"):
        if line.startswith(">"):
            words = line[1:].split()
            name = words[0] if words else ""
            assert len(name.encode("latin-1")) <= 255, "a 2bit name holds at most 255 bytes"
            found.append([name, []])
            continue
        letters = re.sub(r"[^A-Za-z]", "", line)
        assert found or not letters, "bases before the first header"
        found[-1][1].append(re.sub(r"[^ACGTacgt]", lambda m: "n" if m[0].islower() else "N",
                                   letters))
    return [(name, "".join(parts)) for name, parts in found]


def runs(bases, inside):
    """(starts, sizes) of the runs of bases for which inside() holds."""
    starts, sizes = [], []
    for match in re.finditer(inside, bases):
        starts.append(match.start())
        sizes.append(match.end() - match.start())
    return starts, sizes


def record(bases, word):
    out = word(len(bases))
    for pattern in ("[Nn]+", "[a-z]+"):
        starts, sizes = runs(bases, pattern)
        out += word(len(starts)) + b"".join(map(word, starts)) + b"".join(map(word, sizes))
    out += word(0)
    packed = bytearray()
    for i in range(0, len(bases), 4):
        byte = 0
        for base in bases[i:i + 4].upper().ljust(4, "T"):
            byte = byte << 2 | CODES[base]
        packed.append(byte)
    return out + bytes(packed)


def two_bit(seqs, endian, version):
    """The file: header, index of (name, record offset), then the records in index order."""
    word = lambda value: struct.pack(endian + "I", value)
    offset_format = endian + ("I" if version == 0 else "Q")
    header = word(SIGNATURE) + word(version) + word(len(seqs)) + word(0)
    names = [name.encode("latin-1") for name, _ in seqs]
    index_size = sum(1 + len(name) + struct.calcsize(offset_format) for name in names)
    records = [record(bases, word) for _, bases in seqs]
    index, at = b"", len(header) + index_size
    for name, body in zip(names, records):
        index += bytes([len(name)]) + name + struct.pack(offset_format, at)
        at += len(body)
    return header + index + b"".join(records)


def fasta_of(seqs):
    """The text the 2bit-to-FASTA conversion gives, every sequence's bases on one line."""
    return "".join(">%s\n%s" % (name, bases + "\n" if bases else "") for name, bases in seqs)


def main():
    model = sys.argv[1] if len(sys.argv) > 1 else None
    fixtures = [("contigs", "two-bit-contigs", "<", 0), ("long-lines", "two-bit-long-lines", ">", 1)]
    for source, folder, endian, version in fixtures:
        with open(os.path.join(HERE, source, "genome.fa"), "rb") as f:
            seqs = sequences(f.read())
        with open(os.path.join(HERE, source, "answers")) as f:
            answers = f.read().replace("genome.fa", "genome.2bit", 1)
        os.makedirs(os.path.join(HERE, folder), exist_ok=True)
        with open(os.path.join(HERE, folder, "genome.2bit"), "wb") as f:
            f.write(two_bit(seqs, endian, version))
        with open(os.path.join(HERE, folder, "answers"), "w") as f:
            f.write(answers)
        if model:
            write_report(model, folder, fasta_of(seqs), answers.split())


def write_report(model, folder, fasta, answers):
    """expected.report: the model's report of `fasta`, as the answers ask, under the 2bit name."""
    genome, _, length, key, record_length = answers
    with tempfile.NamedTemporaryFile("w", encoding="latin-1", suffix=".fa") as text:
        text.write(fasta)
        text.flush()
        report = subprocess.run([model, text.name, key, length, record_length, genome],
                                check=True, capture_output=True).stdout
    with open(os.path.join(HERE, folder, "expected.report"), "wb") as f:
        f.write(report)


if __name__ == "__main__":
    main()
