#!/usr/bin/env python3
"""Writes gzip-compressed copies of golden genomes beside them, for the compressed-input cases.

Made with Python's own zlib, not with the library the tool inflates with, so a fault shared by
the two sides cannot hide. Every file is fixed by its inputs (mtime 0), so running this again
gives the same bytes. Each inflates to the genome of its folder, so it must give the same report:

  demo/demo.fa.gz                   one member, level 9
  empty/genome.fa.gz                one member holding no byte at all
  contigs/genome.fa.gz              one member, level 6
  contigs/genome-members.fa.gz      four members cut mid-line: levels 1, 9, stored, and an empty one
  contigs/genome-header-fields.fa.gz  one member whose header has every optional field
                                    (FEXTRA, FNAME, FCOMMENT, FHCRC)
  contigs/genome-bgzf.fa.gz         bgzip-style blocks of 40 bytes with the BC extra field, then
                                    the empty end-of-file block
  long-lines/genome-bgzf.fa.gz      the same with 256-byte blocks
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16


def deflate(data, level):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def member(data, level=6, flags=0, extra=b"", name=b"", comment=b""):
    return wrap(deflate(data, level), data, flags, extra, name, comment)


def wrap(body, data, flags=0, extra=b"", name=b"", comment=b""):
    header = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0" + b"\0\xff")
    if flags & FEXTRA:
        header += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        header += name + b"\0"
    if flags & FCOMMENT:
        header += comment + b"\0"
    if flags & FHCRC:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return bytes(header) + body + trailer


def bgzf_block(data):
    body = deflate(data, 6)
    size = 18 + len(body) + 8  # header with its 6-byte extra field, deflate data, trailer
    extra = b"BC" + struct.pack("<HH", 2, size - 1)
    return wrap(body, data, FEXTRA, extra)


def bgzf(data, block):
    blocks = [bgzf_block(data[i:i + block]) for i in range(0, len(data), block)]
    return b"".join(blocks) + bgzf_block(b"")


def read_golden(case, name):
    with open(os.path.join(HERE, case, name), "rb") as f:
        return f.read()


def main():
    demo = read_golden("demo", "demo.fa")
    contigs = read_golden("contigs", "genome.fa")
    long_lines = read_golden("long-lines", "genome.fa")
    third = len(contigs) // 3
    fixtures = {
        "demo/demo.fa.gz": member(demo, 9),
        "empty/genome.fa.gz": member(b"", 6),
        "contigs/genome.fa.gz": member(contigs, 6),
        "contigs/genome-members.fa.gz": member(contigs[:third], 1) + member(b"", 6) +
        member(contigs[third:2 * third], 9) + member(contigs[2 * third:], 0),
        "contigs/genome-header-fields.fa.gz": member(
            contigs, 6, FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT, extra=b"XY\x03\0abc",
            name=b"genome.fa", comment=b"three contigs"),
        "contigs/genome-bgzf.fa.gz": bgzf(contigs, 40),
        "long-lines/genome-bgzf.fa.gz": bgzf(long_lines, 256),
    }
    for name, data in fixtures.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
