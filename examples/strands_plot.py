#!/usr/bin/python3
"""Makes examples/strands-plot.png, the picture of both strands in the README: a random genome of
five chromosomes (fixed seed) whose ends hold telomere-like repeats as a real assembly writes
them, CCCTAA at the left end of each chromosome and TTAGGG at the right, and one stretch of the
repeat inside chr2 on one strand and inside chr4 on the other, searched by the built keydist for
TTAGGG and for its reverse complement CCCTAA, the two reports drawn in one picture.

  examples/strands_plot.py [--keydist build/keydist]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMOSOMES = [("chr1", 600_000), ("chr2", 1_050_000), ("chr3", 800_000), ("chr4", 1_400_000),
               ("chr5", 450_000)]
TELOMERE = 1_200  # bases of repeat at each end
INSIDE = {"chr2": "CCCTAA" * 100, "chr4": "TTAGGG" * 100}  # far from the ends


def chromosome(rng, name, length):
    repeats = TELOMERE // 6
    middle = rng.choices("ACGT", k=length - 2 * TELOMERE)
    inside = INSIDE.get(name, "")
    at = len(middle) // 3
    middle[at:at + len(inside)] = inside
    return "CCCTAA" * repeats + "".join(middle) + "TTAGGG" * repeats


def fasta(contigs):
    out = []
    for name, bases in contigs:
        out.append(f">{name}\n")
        out += [bases[i:i + 60] + "\n" for i in range(0, len(bases), 60)]
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keydist", default=os.path.join(HERE, "..", "build", "keydist"))
    args = parser.parse_args()
    rng = random.Random(20261215)
    contigs = [(name, chromosome(rng, name, length)) for name, length in CHROMOSOMES]
    picture = os.path.join(HERE, "strands-plot.png")
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "telomeres.fa"), "w") as f:
            f.write(fasta(contigs))
        # Named as typed in the heading: run in the scratch folder to keep it out.
        for key in ("TTAGGG", "CCCTAA"):
            subprocess.run([os.path.abspath(args.keydist)], cwd=scratch, check=True, text=True,
                           input=f"telomeres.fa {key.lower()}.pev 6 {key} 80\n",
                           stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(HERE, "..", "plot", "keydist-plot"),
                        os.path.join(scratch, "ttaggg.pev"), os.path.join(scratch, "ccctaa.pev"),
                        "--labels", "TTAGGG: forward strand,CCCTAA: TTAGGG on the reverse strand",
                        "-o", picture], check=True)
    print(f"wrote {picture}")


if __name__ == "__main__":
    sys.exit(main())
