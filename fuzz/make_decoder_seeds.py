#!/usr/bin/env python3
"""Seeds for the deflate and bzip2 fuzz targets: compressor output of genome-like and random text
at every level, window and strategy (deflate also with sync, full, partial and block flushes), each
behind the byte the target reads first. Writes into fuzz/corpus/deflate and fuzz/corpus/bzip2;
fuzz/run then keeps those that reach code the corpus did not."""
import argparse
import bz2
import hashlib
import pathlib
import random
import zlib


def genome_text(size, rng):
    lines = []
    while sum(map(len, lines)) < size:
        if rng.random() < 0.02:
            lines.append(">contig%d\n" % rng.randrange(100))
        repeat = rng.random() < 0.1 and lines
        line = rng.choice(lines) if repeat else "".join(rng.choice("ACGTacgtN") for _ in range(60)) + "\n"
        lines.append(line)
    return "".join(lines)[:size].encode()


def raw_deflate(data, level, wbits, strategy, flush=None, pieces=4):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
    out = b""
    step = max(1, len(data) // pieces)
    for at in range(0, len(data), step):
        out += compressor.compress(data[at:at + step])
        if flush is not None:
            out += compressor.flush(flush)
    return out + compressor.flush(zlib.Z_FINISH)


def save(folder, data):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--corpus", default=pathlib.Path(__file__).parent / "corpus", type=pathlib.Path)
    args = parser.parse_args()
    rng = random.Random(31)
    texts = [genome_text(6000, rng), bytes(rng.randrange(256) for _ in range(3000))]
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    for t, text in enumerate(texts):
        for level in range(10):
            for s, strategy in enumerate(strategies):
                wbits = 9 + (level + s) % 7
                save(args.corpus / "deflate", bytes([level * 5 + s + t]) + raw_deflate(text, level, wbits, strategy))
        for f, flush in enumerate([zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH, zlib.Z_PARTIAL_FLUSH, zlib.Z_BLOCK]):
            save(args.corpus / "deflate", bytes([7 + f]) + raw_deflate(text, 6, 15, zlib.Z_DEFAULT_STRATEGY, flush))
        for level in range(1, 10):
            save(args.corpus / "bzip2", bytes([level * 16 + t]) + bz2.compress(text[: 1000 * level], level))
        two = bz2.compress(text[:2000], 1) + bz2.compress(text[2000:], 9)
        save(args.corpus / "bzip2", bytes([0x80 + t]) + two)


if __name__ == "__main__":
    main()
