"""The soak run of `bench/run --soak`: many small random genomes in a row, each report held byte
for byte against the plain model (`keydist_model`), and the peak memory of the first and the last
run compared, so that neither a wrong byte nor creeping memory goes unseen over a long series.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

RSS_SLACK_KIB = 256
HEADER_TEXT = "abcxyzACGT0123456789 |:;.-_~{}\t\x7f>"
JUNK = " 0123456789*-;>\t"


def _sequence(rng, length, alphabet):
    """Bases with soft-masked stretches and runs of N, as assemblies have them."""
    seq = [rng.choice(alphabet) for _ in range(length)]
    for _ in range(rng.randrange(3)):
        start, size = rng.randrange(length + 1), rng.randrange(1, 40)
        masked = "".join(seq[start:start + size]).lower()
        seq[start:start + size] = masked
    if rng.random() < 0.3:
        start, size = rng.randrange(length + 1), rng.randrange(1, 100)
        seq[start:start + size] = "N" * len(seq[start:start + size])
    return "".join(seq)


def genome(rng):
    """A small genome (a few KB at most): headers, CRLF, long lines, junk, maybe no last line feed."""
    alphabet = rng.choice(["ACGT", "AC", "A", "ACGTN", "ACGTRYKM", "AAAACCGT"])
    line_end = rng.choice(["\n", "\r\n", None])  # None: each line picks its own
    lines = []
    for _ in range(rng.randrange(60)):
        kind = rng.random()
        if kind < 0.12:
            size = rng.choice([0, 5, 40, 254, 255, 256, 300, 600])
            lines.append(">" + "".join(rng.choice(HEADER_TEXT) for _ in range(size)))
        elif kind < 0.2:
            lines.append("".join(rng.choice(JUNK + alphabet) for _ in range(rng.randrange(30))))
        elif kind < 0.27:
            lines.append(_sequence(rng, rng.choice([255, 256, 510, 1000, 2500]), alphabet))
        else:
            lines.append(_sequence(rng, rng.choice([0, 1, 60, 60, 60, 80, rng.randrange(120)]),
                                   alphabet))
        lines[-1] += line_end or rng.choice(["\n", "\r\n"])
    text = "".join(lines)
    if text and rng.random() < 0.25:
        text = text[:-1]  # no line feed at the end, or a CR with its LF missing
    return text.encode("latin-1")


def key_token(rng, text):
    """A key-string of 1 to 64 bases, often cut from the genome's own bases, typed in either case."""
    length = rng.choice([1, 1, 2, 2, 3, 4, 5, 6, 8, 12, 20, 33, 64, rng.randrange(1, 65)])
    bases = "".join(c for c in text.decode("latin-1").upper() if c in "ACGTN")
    if len(bases) >= length and rng.random() < 0.6:
        start = rng.randrange(len(bases) - length + 1)
        key = bases[start:start + length]
    else:
        key = "".join(rng.choice("ACGTN") for _ in range(length))
    if rng.random() < 0.3:
        key = key.lower()
    return key, length


def run_soak(exe, model, runs, seed, timed):
    """Returns 0 when every report equals the model's and memory held still, 1 otherwise."""
    rng = random.Random(seed)
    scratch = tempfile.mkdtemp(prefix="keydist-soak-")
    genome_path, report_path = os.path.join(scratch, "g.fa"), os.path.join(scratch, "r.pev")
    if len(genome_path) > 79 or len(report_path) > 79:
        sys.exit(f"soak: {scratch} is too deep for a file name answer of 79 characters")
    peaks = []
    for run in range(1, runs + 1):
        text = genome(rng)
        key, length = key_token(rng, text)
        record_length = rng.randrange(301)
        with open(genome_path, "wb") as out:
            out.write(text)
        answers = f"{genome_path} {report_path} {length} {key} {record_length}\n"
        _, rss = timed([exe], answers)
        peaks.append(rss)
        expected = subprocess.run([model, genome_path, key, str(length), str(record_length)],
                                  stdout=subprocess.PIPE, check=True).stdout
        with open(report_path, "rb") as report:
            got = report.read()
        if got != expected:
            kept = os.path.join(scratch, f"failed-{run}.fa")
            os.rename(genome_path, kept)
            common = min(len(got), len(expected))
            at = next((i for i in range(common) if got[i] != expected[i]), common)
            print(f"soak run {run}: report differs from the model at byte {at} "
                  f"({len(got)} bytes, model {len(expected)})\n  genome kept as {kept}\n"
                  f"  answers: {answers.replace(genome_path, kept)}", file=sys.stderr)
            return 1
        if run % 100 == 0:
            print(f"  {run} runs, reports equal to the model", flush=True)
    shutil.rmtree(scratch)

    first, last = peaks[0], peaks[-1]
    print(f"soak: {runs} random genomes (seed {seed}), every report equal to the model")
    print(f"peak RSS: first run {first} KiB, last run {last} KiB "
          f"(least {min(peaks)} KiB, most {max(peaks)} KiB)")
    if abs(last - first) > RSS_SLACK_KIB:
        print(f"soak: peak memory moved by {last - first} KiB (allowed {RSS_SLACK_KIB})",
              file=sys.stderr)
        return 1
    return 0
