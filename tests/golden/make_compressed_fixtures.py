#!/usr/bin/env python3
"""Writes zstd, xz and bzip2 copies of golden genomes beside them, for the compressed-input cases.

Made with the `zstd` command and Python's own lzma and bz2 modules, so that each is written by
another encoder than the tests' own makers. Running this again gives the same bytes. Each
decompresses to the genome of its folder, so it must give the same report:

  <case>/genome.fa.zst  two frames cut mid-line (levels 3 and 19, each with its content
                        checksum) with a skippable frame between them
  <case>/genome.fa.xz   two streams cut mid-line (CRC-64 and CRC-32 checks), each followed by
                        stream padding (4 and 8 null bytes)
  <case>/genome.fa.bz2  two streams cut mid-line (block sizes 9 and 1)

for the cases contigs and long-lines.
"""
import bz2
import lzma
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["contigs", "long-lines"]


def zstd_frame(data, level):
    return subprocess.run(["zstd", "-q", "-c", "--check", "-%d" % level], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def skippable_frame(payload, variant=0):
    return struct.pack("<II", 0x184D2A50 + variant, len(payload)) + payload


def xz_stream(data, check):
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, preset=6)


def fixtures(genome):
    half = len(genome) // 2 + 7  # not at a line end
    first, second = genome[:half], genome[half:]
    return {
        "genome.fa.zst": zstd_frame(first, 3) + skippable_frame(b"keydist test fixture", 5) +
        zstd_frame(second, 19),
        "genome.fa.xz": xz_stream(first, lzma.CHECK_CRC64) + b"\0" * 4 +
        xz_stream(second, lzma.CHECK_CRC32) + b"\0" * 8,
        "genome.fa.bz2": bz2.compress(first, 9) + bz2.compress(second, 1),
    }


def main():
    for case in CASES:
        folder = os.path.join(HERE, case)
        with open(os.path.join(folder, "genome.fa"), "rb") as f:
            genome = f.read()
        for name, data in fixtures(genome).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
