#!/usr/bin/env python3
"""The tool at a real terminal: keys go in through a pseudo-terminal as a user types them, and the
console, the report and the exit status come out. Each session runs in its own scratch folder with
the demo genome, a HOME of its own (so no personal ~/.editrc applies) and an 80-column xterm.
Genomes that arrive slowly through a FIFO show the progress line on standard error.

Usage: terminal_session_test.py KEYDIST GOLDEN_DEMO_DIR"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

KEYDIST = ""
GOLDEN = ""

P1 = b"\nThe name of input genome file =? "
P2 = b"\n  The name of output PEV file =? "
P3 = b"\n   The number of bases in the key-string =? "
P4 = b"\n     The sequence of bases as key-string =? "
P5 = b"\nThe number of bases in one output record =? "
LENGTH_MESSAGE = b"\n\nTHE NUMBER OF BASES IS <1 OR >64 !\nRepeat the input of the number of bases\n"
KEY_MESSAGE = b"\n\nKEY-STRING IS NOT CORRECT !\nRepeat the input of data for key-string\n"

UP, LEFT, BACKSPACE, TAB, ENTER, CTRL_D = b"\x1b[A", b"\x1b[D", b"\x7f", b"\t", b"\r", b"\x04"
TIMEOUT = 10.0
SUMMARY = re.compile(rb"keydist: ([\d,]+) occurrences? of ([ACGTN]+) in ([\d,]+) bases?, "
                     rb"([\d,]+) contigs?; report (.+) \((.+)\) in \d+(\.\d)? s")
ERASE = b"\x1b[K"


def on_screen(text):
    """A literal as a terminal receives it: the line discipline sends each line feed as CR LF."""
    return text.replace(b"\n", b"\r\n")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def final_screen(data):
    """The lines a terminal shows after `data`, for output made of text, CR, LF and erase-to-end
    only: any other control byte fails, as it could move the cursor or change the terminal."""
    lines, row, col = [""], 0, 0
    at = 0
    while at < len(data):
        if data.startswith(ERASE, at):
            lines[row] = lines[row][:col]
            at += len(ERASE)
            continue
        byte = data[at]
        if byte == 0x0D:
            col = 0
        elif byte == 0x0A:
            row += 1
            if row == len(lines):
                lines.append("")
        elif 0x20 <= byte < 0x7F:
            line = lines[row].ljust(col)
            lines[row] = line[:col] + chr(byte) + line[col + 1:]
            col += 1
        else:
            raise AssertionError(f"control byte {byte:#x} at {at} reached the terminal: {data!r}")
        at += 1
    return lines


def report_tally(path):
    """(rows, bases, contigs) of a report, read as the README shows."""
    text = read_file(path).decode("latin-1")
    contigs = len(re.findall(r"\n\nCONTIG: [^\n]*\n\n", text))
    text = re.sub(r"\n\nCONTIG: [^\n]*\n\n", "", text)
    rows = [m for m in (re.fullmatch(r"([ \d]{10})?([ \d]{10})  ([A-Z]*)(\.\.\.)?", line)
                        for line in text.split("\n")) if m]
    last = rows[-1]
    bases = (int(last[1]) - 1 if last[1] else 0) + int(last[2])
    return len(rows), bases, contigs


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


class Session:
    """keydist on a pseudo-terminal. With stdout_to_pipe, only standard input is the terminal."""

    def __init__(self, folder, stdout_to_pipe=False):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "HOME": folder}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        out = subprocess.PIPE if stdout_to_pipe else slave
        self.process = subprocess.Popen(
            [KEYDIST], cwd=folder, env=env, stdin=slave, stdout=out, stderr=slave,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.editing = not stdout_to_pipe
        self.screen = b""  # every byte the terminal received so far
        self.seen = 0  # expect() looks only after this offset

    def _pump(self, deadline):
        """Reads what the terminal received until the deadline; False once the tool has gone."""
        ready, _, _ = select.select([self.master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            return True
        try:
            data = os.read(self.master, 4096)
        except OSError:  # EIO: the last holder of the terminal has closed it
            return False
        self.screen += data
        return bool(data)

    def expect(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.screen[self.seen:]:
            if time.monotonic() > deadline or not self._pump(deadline):
                raise AssertionError(f"never saw {text!r}; the terminal shows {self.screen!r}")
        self.seen = self.screen.index(text, self.seen) + len(text)

    def type(self, *keys):
        if self.editing:
            self._await_line_editor()
        for key in keys:
            os.write(self.master, key)

    def _await_line_editor(self):
        """Waits until the editor has taken the terminal out of line mode. It draws the prompt
        first, and keys typed before the switch are echoed by the terminal itself and a Control-D
        among them is taken as the terminal's own end of input, never reaching the editor."""
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.master)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError(f"the terminal stayed in line mode; it shows {self.screen!r}")
            if not self._pump(min(deadline, time.monotonic() + 0.01)):
                return

    def finish(self):
        """Waits for the tool to end; returns (exit status, standard output if piped)."""
        deadline = time.monotonic() + TIMEOUT
        while self._pump(deadline) and time.monotonic() < deadline:
            pass
        out = self.process.stdout.read() if self.process.stdout else b""
        try:
            status = self.process.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGKILL)
            raise AssertionError(f"the tool did not end; the terminal shows {self.screen!r}")
        finally:
            os.close(self.master)
            if self.process.stdout:
                self.process.stdout.close()
        return status, out

    def plain(self):
        """The screen with CR LF back to LF, so literals can be searched for as written."""
        return self.screen.replace(b"\r\n", b"\n")


class TerminalSession(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="keydist-tty-")
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copy(os.path.join(GOLDEN, "demo.fa"), self.folder)
        self.expected = read_file(os.path.join(GOLDEN, "expected.report"))

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def assert_in_order(self, screen, *texts):
        at = 0
        for text in texts:
            found = screen.find(text, at)
            self.assertNotEqual(found, -1, f"{text!r} missing after offset {at} in {screen!r}")
            at = found + len(text)

    def test_tab_completes_file_names_at_the_file_prompts_only(self):
        # A file and a folder that completion at the wrong prompt would drag in.
        open(self.path("gx-trap"), "w").close()
        os.mkdir(self.path("results"))
        s = Session(self.folder)
        s.expect(on_screen(P1))
        s.type(b"dem", TAB)
        s.expect(b"o.fa ")
        s.type(ENTER)
        s.expect(on_screen(P2))
        s.type(b"res", TAB)
        s.expect(b"ults/")  # a folder ends with '/', so the name can go on
        s.type(b"demo.pev", ENTER)
        s.expect(on_screen(P3))
        s.type(TAB, TAB, b"2", ENTER)  # a second Tab would list the files if it completed
        s.expect(on_screen(P4))
        s.type(b"g", TAB, b"a", ENTER)  # completing would make it "gx-trap a"
        s.expect(on_screen(P5))
        s.type(b"3", ENTER)
        status, _ = s.finish()
        self.assertEqual(status, 0, s.screen)
        self.assertEqual(read_file(self.path("results", "demo.pev")), self.expected)
        self.assertNotIn(b"gx-trap", s.screen)
        self.assert_in_order(s.plain(), P1, P2, P3, P4, P5)
        self.assertNotIn(b"CORRECT", s.screen)

    def test_answers_typed_on_one_line_are_taken_one_by_one(self):
        s = Session(self.folder)
        s.expect(on_screen(P1))
        s.type(b"demo.fa demo.pev 2 ga 3", ENTER)
        status, _ = s.finish()
        self.assertEqual(status, 0, s.screen)
        self.assertEqual(read_file(self.path("demo.pev")), self.expected)
        # The prompts already answered are still shown, whole and in order, then the summary on
        # a line of its own, and nothing else.
        dialogue = b"demo.fa demo.pev 2 ga 3\n" + P2 + P3 + P4 + P5 + b"\n"
        end = s.plain()[s.plain().rindex(dialogue) + len(dialogue):]
        summary = SUMMARY.fullmatch(end.rstrip(b"\n"))
        self.assertTrue(summary and end.endswith(b"s\n"), s.screen)
        # Its numbers are the report's: occurrences (every row but the first, at 1, which is
        # none here), bases and contigs, and the report's size.
        rows, bases, contigs = report_tally(self.path("demo.pev"))
        self.assertEqual([int(n.replace(b",", b"")) for n in summary.group(1, 3, 4)],
                         [rows - 1, bases, contigs])
        self.assertEqual(summary[2], b"GA")
        self.assertEqual(summary[5], b"demo.pev")
        self.assertEqual(summary[6], b"%d bytes" % os.path.getsize(self.path("demo.pev")))

    def test_history_arrows_and_a_refused_length(self):
        s = Session(self.folder)
        s.expect(on_screen(P1))
        s.type(b"demo.fa", ENTER)
        s.expect(on_screen(P2))
        s.type(UP)  # the genome's name back from this run's history
        s.expect(b"demo.fa")
        s.type(BACKSPACE, BACKSPACE, b"pev", ENTER)
        s.expect(on_screen(P3))
        s.type(b"65", ENTER)
        s.expect(on_screen(LENGTH_MESSAGE + P3))
        s.type(b"2", ENTER)
        s.expect(on_screen(P4))
        s.type(b"a", LEFT, b"g", ENTER)
        s.expect(on_screen(P5))
        s.type(b"3", ENTER)
        status, _ = s.finish()
        self.assertEqual(status, 0, s.screen)
        self.assertEqual(read_file(self.path("demo.pev")), self.expected)
        self.assertEqual(read_file(self.path("demo.fa")), read_file(os.path.join(GOLDEN, "demo.fa")))

    def test_a_refused_key_string_shows_its_message_and_asks_the_length_again(self):
        s = Session(self.folder)
        s.expect(on_screen(P1))
        s.type(b"demo.fa demo.pev", ENTER)
        s.expect(on_screen(P3))
        s.type(b"2 gu", ENTER)
        s.expect(on_screen(P4 + KEY_MESSAGE + P3))
        s.type(b"2 ga 3", ENTER)
        status, _ = s.finish()
        self.assertEqual(status, 0, s.screen)
        self.assertEqual(read_file(self.path("demo.pev")), self.expected)

    def test_end_of_input_at_a_prompt(self):
        s = Session(self.folder)
        s.expect(on_screen(P1))
        s.type(b"demo.fa", ENTER)
        s.expect(on_screen(P2))
        s.type(CTRL_D)
        status, _ = s.finish()
        self.assertEqual(status, 1, s.screen)
        self.assertIn(b"keydist: standard input ended before all five answers were given", s.screen)
        self.assertFalse(os.path.exists(self.path("demo.pev")))

    def test_without_a_terminal_on_standard_output_there_is_no_line_editing(self):
        s = Session(self.folder, stdout_to_pipe=True)
        # The terminal's own line discipline takes the Tab as a character, so nothing completes.
        s.type(b"dem", TAB, b" demo.pev 2 ga 3", ENTER)
        status, out = s.finish()
        self.assertEqual(status, 1, s.screen)
        self.assertEqual(out, P1 + P2 + P3 + P4 + P5)
        self.assertIn(b"keydist: cannot open genome file 'dem': ", s.screen)
        self.assertFalse(os.path.exists(self.path("demo.pev")))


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
        shutil.copy(os.path.join(GOLDEN, "demo.fa"), self.folder)
        errors = os.path.join(self.folder, "errors")
        with open(errors, "wb") as err:
            master, slave = pty.openpty()
            process = subprocess.Popen([KEYDIST], cwd=self.folder, stdin=slave, stdout=slave,
                                       stderr=err, start_new_session=True)
            os.close(slave)
            os.write(master, b"demo.fa demo.pev 2 ga 3\r")
            process.wait(timeout=TIMEOUT)
            os.close(master)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(read_file(errors), b"")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    KEYDIST, GOLDEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
