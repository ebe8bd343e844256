#!/usr/bin/python3
"""Makes examples/demo-plot.png, the picture in the README: a bacterial-sized random genome
(a 4.6 Mb chromosome and two plasmids, fixed seed) with a few tandem repeats that hold GATC and an
AT-rich stretch that holds none, searched for GATC by the built keydist and drawn by keydist-plot.

  examples/demo_plot.py [--keydist build/keydist]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPEAT = "GATCTTAGGC" * 300  # 3 kb in which GATC comes every 10 bases


def chromosome(rng, length):
    bases = rng.choices("ACGT", k=length)
    for _ in range(6):
        at = rng.randrange(length - len(REPEAT))
        bases[at:at + len(REPEAT)] = REPEAT
    at = rng.randrange(length - 120_000)
    bases[at:at + 120_000] = rng.choices("AT", k=120_000)
    return "".join(bases)


def fasta(contigs):
    out = []
    for name, bases in contigs:
        out.append(f">{name}\n")
        out += [bases[i:i + 70] + "\n" for i in range(0, len(bases), 70)]
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keydist", default=os.path.join(HERE, "..", "build", "keydist"))
    args = parser.parse_args()
    rng = random.Random(20261215)
    contigs = [("chromosome demo bacterium", chromosome(rng, 4_600_000)),
               ("plasmid1", "".join(rng.choices("ACGT", k=90_000))),
               ("plasmid2", "".join(rng.choices("ACGT", k=40_000)))]
    with tempfile.TemporaryDirectory() as scratch:
        genome = os.path.join(scratch, "bacterium.fa")
        report = os.path.join(scratch, "bacterium.pev")
        with open(genome, "w") as f:
            f.write(fasta(contigs))
        # Named as typed in the heading: run in the scratch folder to keep it out.
        subprocess.run([os.path.abspath(args.keydist)], input="bacterium.fa bacterium.pev 4 gatc 80\n",
                       text=True, stdout=subprocess.DEVNULL, check=True, cwd=scratch)
        picture = os.path.join(HERE, "demo-plot.png")
        subprocess.run([os.path.join(HERE, "..", "plot", "keydist-plot"), report, "-o", picture],
                       check=True)
    print(f"wrote {picture}")


if __name__ == "__main__":
    sys.exit(main())
