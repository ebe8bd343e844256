#!/usr/bin/env python3
"""The progress line and the summary at a real terminal: genomes that arrive slowly through a
FIFO show the progress line on standard error, which leaves no trace once the run ends; the
summary's numbers are the report's.

Usage: progress_session_test.py KEYDIST GOLDEN_DEMO_DIR"""

import os
import pty
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import terminal_support as terminal
from terminal_support import (ENTER, ERASE, P1, P2, P3, P4, P5, SUMMARY, TIMEOUT, Session,
                              final_screen, read_file, report_tally)

def write_slowly(path, pieces, seconds):
    """Writes the pieces into the FIFO at `path` over about `seconds`, from a thread: opening it
    waits for the tool to open it too. The tool may stop reading early, which ends the writing."""
    def run():
        try:
            with open(path, "wb", buffering=0) as fifo:
                for piece in pieces:
                    fifo.write(piece)
                    time.sleep(seconds / len(pieces))
        except BrokenPipeError:
            pass
    writer = threading.Thread(target=run, daemon=True)
    writer.start()
    return writer


def slow_genome():
    """Two contigs of 'AC' repeats with GAATTC now and then, in 30 pieces; it starts with no
    occurrence, so the report holds one row more than there are occurrences."""
    pieces = [b">slow one\n"]
    for i in range(30):
        line = b"AC" * 27 + (b"GAATTC" if i % 4 == 0 else b"ACACAC")
        pieces.append((b">slow two\n" if i == 15 else b"") + line + b"\n")
    return pieces


class ProgressAtTheTerminal(unittest.TestCase):
    """Standard input and standard error on the terminal, standard output to a pipe: the screen
    then holds the typed answers' echo and what the tool wrote to standard error, nothing else."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="keydist-progress-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_slowly(self, genome_name, report_name, pieces, answers_after_names=b" 6 gaattc 10"):
        fifo = os.path.join(self.folder, os.fsdecode(genome_name))
        os.mkfifo(fifo)
        s = Session(self.folder, stdout_to_pipe=True)
        writer = write_slowly(fifo, pieces, 1.5)
        started = time.monotonic()
        s.type(genome_name + b" " + report_name + answers_after_names, ENTER)
        status, out = s.finish()
        elapsed = time.monotonic() - started
        writer.join(TIMEOUT)
        self.assertEqual(out, P1 + P2 + P3 + P4 + P5, "standard output keeps only the dialogue")
        return s.screen, status, elapsed

    def test_a_slow_genome_shows_progress_and_leaves_no_trace(self):
        screen, status, elapsed = self.run_slowly(b"slow.fa", b"slow.pev", slow_genome())
        self.assertEqual(status, 0, screen)
        # Drawn while the genome came in: the size of a pipe is not known, so bytes alone.
        self.assertRegex(screen, rb"keydist: reading slow\.fa: [\d.]+ (bytes|kB), [\d,]+ bases, "
                                 rb"[\d,]+ occurrences?\x1b\[K")
        self.assertLessEqual(screen.count(ERASE), 10 * elapsed + 2, "at most ten redraws a second")
        # Once the run is over, the line is gone: the echo, the blank line of the dialogue's
        # style, the summary, and the cursor on the next line.
        lines = final_screen(screen)
        self.assertEqual(lines[0], "slow.fa slow.pev 6 gaattc 10")
        self.assertEqual(lines[1], "")
        self.assertEqual(lines[3:], [""])
        summary = SUMMARY.fullmatch(lines[2].encode())
        self.assertTrue(summary, lines)
        rows, bases, contigs = report_tally(os.path.join(self.folder, "slow.pev"))
        self.assertEqual([int(n.replace(b",", b"")) for n in summary.group(1, 3, 4)],
                         [rows - 1, bases, contigs])
        self.assertEqual((rows - 1, bases, contigs), (8, 1800, 2))

    def test_names_with_escape_bytes_are_shown_harmlessly(self):
        # Clear the screen, and set the window's title ended by a bell, if they got through.
        screen, status, _ = self.run_slowly(b"slow\x1b[2J.fa", b"out\x1b]0;t\x07.pev",
                                            slow_genome())
        self.assertEqual(status, 0, screen)
        self.assertIn(b"keydist: reading slow\\e[2J.fa: ", screen)
        lines = final_screen(screen)  # fails on any control byte other than CR, LF, erase
        self.assertIn("; report out\\e]0;t\\x07.pev (", lines[2])

    def test_after_a_failed_run_the_error_is_the_last_word(self):
        # Quiet for over a second, then a burst of rows that fills the report's buffer: its
        # first write fails part way through the scan, with the progress line on the screen.
        pieces = [b">slow\n"] + [b"C" * 60 + b"\n"] * 24 + [b"A" * 200_000 + b"\n"]
        screen, status, _ = self.run_slowly(b"slow.fa", b"/dev/full", pieces, b" 1 a 10")
        self.assertEqual(status, 255, screen)
        self.assertIn(b"keydist: reading slow.fa: ", screen)
        lines = final_screen(screen)
        self.assertEqual(lines, ["slow.fa /dev/full 1 a 10", "",
                                 "keydist: cannot write report file '/dev/full': "
                                 "No space left on device", ""])

    def test_a_quick_run_with_standard_error_elsewhere_writes_nothing_more(self):
        # The dialogue at the terminal, standard error to a file: no progress, no summary.
        shutil.copy(os.path.join(terminal.GOLDEN, "demo.fa"), self.folder)
        errors = os.path.join(self.folder, "errors")
        with open(errors, "wb") as err:
            master, slave = pty.openpty()
            process = subprocess.Popen([terminal.KEYDIST], cwd=self.folder, stdin=slave, stdout=slave,
                                       stderr=err, start_new_session=True)
            os.close(slave)
            os.write(master, b"demo.fa demo.pev 2 ga 3\r")
            process.wait(timeout=TIMEOUT)
            os.close(master)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(read_file(errors), b"")


if __name__ == "__main__":
    terminal.run(__doc__)
