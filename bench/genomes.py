"""Benchmark genomes, made from a fixed seed so every run times the same bytes.

`write_genome` makes a realistic one: 60-column lines, a header every ~50 MB, ~10% soft-masked
(lowercase) stretches and some runs of N. `write_periodic` makes one whose bases repeat a small
unit, so the rows at its far end can be computed here without reading it back.
"""
import random

BASES = bytes(b"ACGT" * 64)  # byte -> base, 64 byte values each
LOWER = bytes.maketrans(b"ACGT", b"acgt")
COLUMNS = 60
CONTIG_BYTES = 50_000_000
BLOCK = 1 << 20


def _lines(seq, carry):
    """Cuts seq into COLUMNS-wide lines; returns (text, leftover shorter than a line)."""
    seq = carry + seq
    whole = len(seq) - len(seq) % COLUMNS
    text = b"\n".join(seq[i:i + COLUMNS] for i in range(0, whole, COLUMNS))
    return (text + b"\n" if whole else b""), seq[whole:]


def _block(rng, size):
    seq = bytearray(rng.randbytes(size).translate(BASES))
    for _ in range(size // 100_000):  # ~10% lowercase in stretches of ~1 kb
        start, length = rng.randrange(size), rng.randrange(200, 1800)
        seq[start:start + length] = seq[start:start + length].translate(LOWER)
    if rng.random() < 0.3:  # now and then a run of N, as in assembly gaps
        start, length = rng.randrange(size), rng.randrange(100, 50_000)
        seq[start:start + length] = b"N" * len(seq[start:start + length])
    return bytes(seq)


def write_genome(path, total_bytes, seed=20261215):
    rng = random.Random(seed)
    written, contig = 0, 0
    with open(path, "wb") as out:
        while written < total_bytes:
            contig += 1
            header = b">chr%d benchmark contig, seed %d\n" % (contig, seed)
            out.write(header)
            written += len(header)
            carry, in_contig = b"", 0
            while in_contig < CONTIG_BYTES and written < total_bytes:
                text, carry = _lines(_block(rng, BLOCK), carry)
                out.write(text)
                written += len(text)
                in_contig += len(text)
            if carry:
                out.write(carry + b"\n")
                written += len(carry) + 1


def periodic_unit(seed=7):
    return random.Random(seed).randbytes(COLUMNS * 100).translate(BASES)


def write_periodic(path, periods, seed=7):
    unit = periodic_unit(seed)
    text, _ = _lines(unit, b"")
    with open(path, "wb") as out:
        out.write(b">periodic benchmark genome\n")
        block = text * 1000
        for _ in range(periods // 1000):
            out.write(block)
        out.write(text * (periods % 1000))


def periodic_tail(key, periods, record_length, seed=7):
    """The last occurrence row and the closing row of the report for the periodic genome,
    as (position, distance, series) triples, computed from the unit alone."""
    unit = periodic_unit(seed)
    total = len(unit) * periods
    doubled = unit + unit[:len(key) - 1]
    offsets = [i for i in range(len(unit)) if doubled.startswith(key, i)]
    starts = [p * len(unit) + o + 1 for p in (periods - 2, periods - 1) for o in offsets]
    starts = [s for s in starts if s + len(key) - 1 <= total]

    def series(position, distance):
        got = bytes(unit[(position - 1 + i) % len(unit)] for i in range(min(distance, record_length)))
        return got.decode() + ("..." if distance > record_length else "")

    last, before = starts[-1], starts[-2]
    return [(before, last - before, series(before, last - before)),
            (last, total - last + 1, series(last, total - last + 1))]
