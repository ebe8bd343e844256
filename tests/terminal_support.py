"""What the terminal tests share: the console's words, a keydist session on a pseudo-terminal,
and the screen a terminal shows after a stream of bytes. `KEYDIST` and `GOLDEN` are set once by
run() from the command line before any test starts.

Each session runs in its own scratch folder, with a HOME of its own (so no personal ~/.editrc
applies) and an 80-column xterm."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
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
ERASE = b"\x1b[K"
SUMMARY = re.compile(rb"keydist: ([\d,]+) occurrences? of ([ACGTN]+) in ([\d,]+) bases?, "
                     rb"([\d,]+) contigs?; report (.+) \((.+)\) in \d+(\.\d)? s")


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


def run(doc):
    """Takes KEYDIST and GOLDEN_DEMO_DIR from the command line and runs the calling module's
    tests."""
    global KEYDIST, GOLDEN
    if len(sys.argv) < 3:
        sys.exit(doc)
    KEYDIST, GOLDEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(module="__main__", argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
