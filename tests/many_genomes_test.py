#!/usr/bin/env python3
"""The README's commands for many genomes, run exactly as the README shows them, on three genomes
(two plain, one gzip-compressed): GNU parallel's when parallel is installed, xargs' always, and
the Snakemake rule when snakemake is installed, otherwise the shell command the rule runs. Every
report must equal the report of a single run with the same answers, and standard error must stay
empty.

Usage: many_genomes_test.py KEYDIST README GOLDEN_DIR"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KEYDIST = README = GOLDEN = ""
ANSWERS = "6 GAATTC 100"


def readme_blocks():
    """The indented code blocks of the README's 'Many genomes' section, dedented, in order."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Many genomes\n(.*?)(?=^## )", text, re.M | re.S)[1]
    blocks, block = [], None
    for line in section.split("\n"):
        if line.startswith("    "):
            block = block if block is not None else []
            block.append(line[4:])
        elif line == "" and block is not None:
            block.append("")
        elif block is not None:
            blocks.append("\n".join(block).strip("\n"))
            block = None
    if block is not None:
        blocks.append("\n".join(block).strip("\n"))
    return blocks


def block_starting(word):
    found = [b for b in readme_blocks() if b.startswith(word)]
    assert len(found) == 1, f"one block starting with {word!r} in the README, found {found}"
    return found[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ManyGenomes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="keydist-many-")
        self.addCleanup(shutil.rmtree, self.folder)
        # keydist as the README calls it: by name, from PATH.
        bin_dir = os.path.join(self.folder, "bin")
        os.mkdir(bin_dir)
        os.symlink(KEYDIST, os.path.join(bin_dir, "keydist"))
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.genomes = {
            "one.fa": read(os.path.join(GOLDEN, "demo", "demo.fa")),
            "two.fa": read(os.path.join(GOLDEN, "contigs", "genome.fa")) + b"\nGAATTCGAATTC\n",
            "three.fa.gz": gzip.compress(b">three\nAAGAATTCAAGAATTCAA\n" * 50),
        }

    def place_genomes(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name, data in self.genomes.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

    def single_run(self, folder, genome, report):
        """The report of one run with the README's answers, typed from `folder`."""
        reference = os.path.join(self.folder, "reference.pev")
        subprocess.run([KEYDIST], input=f"{genome} {reference} {ANSWERS}\n".encode(), cwd=folder,
                       stdout=subprocess.DEVNULL, check=True)
        self.assertEqual(read(os.path.join(folder, report)), read(reference), report)

    def run_readme_command(self, command, folder):
        done = subprocess.run(["bash", "-c", command], cwd=folder, env=self.env,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.stdout, b"")

    def check_reports_beside_genomes(self, command):
        folder = os.path.join(self.folder, "genomes")
        self.place_genomes(folder)
        self.run_readme_command(command, folder)
        for genome in self.genomes:
            self.single_run(folder, genome, genome + ".pev")
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(list(self.genomes) + [g + ".pev" for g in self.genomes]))

    def test_xargs(self):
        self.check_reports_beside_genomes(block_starting("printf '%s\\n' *.fa *.fa.gz | xargs"))

    @unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed")
    def test_gnu_parallel(self):
        self.check_reports_beside_genomes(block_starting("parallel "))

    def test_snakemake_rule(self):
        snakefile = block_starting("GENOMES, = glob_wildcards")
        self.genomes = {name if name.endswith(".gz") else name + ".gz":
                        data if name.endswith(".gz") else gzip.compress(data)
                        for name, data in self.genomes.items()}
        self.place_genomes(os.path.join(self.folder, "genomes"))
        stems = [name[:-len(".fa.gz")] for name in self.genomes]
        if shutil.which("snakemake"):
            with open(os.path.join(self.folder, "Snakefile"), "w") as f:
                f.write(snakefile + "\n")
            done = subprocess.run(["snakemake", "--cores", "2", "--quiet"], cwd=self.folder,
                                  env=self.env, capture_output=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        else:
            # The rule's shell command, with its input and output put in as Snakemake would.
            shell = re.search(r'shell: "(.*)"$', snakefile, re.M)[1].replace("\\\\", "\\")
            os.mkdir(os.path.join(self.folder, "reports"))
            for stem in stems:
                command = shell.replace("{input}", f"genomes/{stem}.fa.gz")
                self.run_readme_command(command.replace("{output}", f"reports/{stem}.pev"),
                                        self.folder)
        for stem in stems:
            self.single_run(self.folder, f"genomes/{stem}.fa.gz", f"reports/{stem}.pev")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    KEYDIST, README, GOLDEN = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
