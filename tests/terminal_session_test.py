#!/usr/bin/env python3
"""The tool at a real terminal: keys go in through a pseudo-terminal as a user types them, and the
console, the report and the exit status come out (see terminal_support.py for the session).

Usage: terminal_session_test.py KEYDIST GOLDEN_DEMO_DIR"""

import os
import shutil
import tempfile
import unittest

import terminal_support as terminal
from terminal_support import (BACKSPACE, CTRL_D, ENTER, KEY_MESSAGE, LEFT, LENGTH_MESSAGE, P1, P2,
                              P3, P4, P5, SUMMARY, TAB, UP, Session, on_screen, read_file,
                              report_tally)


class TerminalSession(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="keydist-tty-")
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copy(os.path.join(terminal.GOLDEN, "demo.fa"), self.folder)
        self.expected = read_file(os.path.join(terminal.GOLDEN, "expected.report"))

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
        self.assertEqual(read_file(self.path("demo.fa")), read_file(os.path.join(terminal.GOLDEN, "demo.fa")))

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
        # The error starts on a line of its own, not after the prompt Control-D was typed at.
        self.assertIn("keydist: standard input ended before all five answers were given",
                      terminal.final_screen(s.screen))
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
    terminal.run(__doc__)
