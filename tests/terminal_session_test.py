#!/usr/bin/env python3
"""The tool at a real terminal: keys go in through a pseudo-terminal as a user types them, and the
console, the report and the exit status come out. Each session runs in its own scratch folder with
the demo genome, a HOME of its own (so no personal ~/.editrc applies) and an 80-column xterm.

Usage: terminal_session_test.py KEYDIST GOLDEN_DEMO_DIR"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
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


def on_screen(text):
    """A literal as a terminal receives it: the line discipline sends each line feed as CR LF."""
    return text.replace(b"\n", b"\r\n")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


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
        # The prompts already answered are still shown, whole and in order, and nothing else.
        self.assertTrue(s.plain().endswith(b"demo.fa demo.pev 2 ga 3\n" + P2 + P3 + P4 + P5),
                        s.screen)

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


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    KEYDIST, GOLDEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
