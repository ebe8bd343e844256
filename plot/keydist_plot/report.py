"""Opening a keydist report: its heading, whether its footer is there, the bases its first rows
show, and its body read as a stream of row batches in blocks of a fixed size.

Only the heading, the last bytes of the file and the first megabyte are read outside the stream;
the stream holds one block and the line it cuts, so memory stays the same whatever the size.
"""
import os
import re
from dataclasses import dataclass

from .body import BodyError, BodyParser

BLOCK_SIZE = 4 << 20
HEAD_SIZE = 1 << 20
LONGEST_LINE = 1 << 20  # a row is at most 20000 bases and two numbers long
HEADING = re.compile(
    rb"\nPositions and Distances of the Key-string -(\S+)- in Genome File -(.*)-\n"
    rb"={79}\n\n  Position  Distance  Series of Bases \.\.\.\n"
    rb"---------- ---------  --------------- \.\.\.\n")
HEADING_LINES = 6  # line feeds in the heading: the body starts on line 7
FOOTER = (b"\n\n---------- ---------  --------------- ...\n"
          b"  Position  Distance  Series of Bases ...")
_PADDING = bytes(8)
# A row of the first megabyte once contig blocks are taken out: position (none in the only row
# of a genome shorter than the key-string), distance, bases shown, "..." when cut.
_HEAD_ROW = re.compile(rb"([ \d]{10})?([ \d]{10})  ([A-Z]*)(\.\.\.)?")
_CONTIG_BLOCK = re.compile(rb"\n\nCONTIG: [^\n]*\n\n")


class ReportError(Exception):
    """The file is not a keydist report, or not one this reader can follow; the message says why."""


@dataclass
class Report:
    path: str
    key_token: str
    genome_name: str
    body_start: int
    body_end: int
    finished: bool  # the footer is there: the run that wrote the report ended well
    closing: bool  # the closing row is there (a footer cut short still shows it)
    head_rows: list  # (position or None, distance, bases, cut) of the first rows


def open_report(path):
    """Reads the heading, the footer and the first rows; refuses what is not a report."""
    if os.path.isdir(path):
        raise ReportError("is a directory")
    if os.path.exists(path) and not os.path.isfile(path):
        raise ReportError("not a regular file")
    try:
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            start = f.read(1024)  # the heading: two answers of at most 79 characters
            heading = HEADING.match(start)
            if not heading:
                raise ReportError("not a keydist report (no report heading at its start)")
            body_start = heading.end()
            f.seek(max(body_start, size - len(FOOTER)))
            end = f.read()
            finished = end == FOOTER
            body_end, closing = size, finished
            cut_footer = _cut_footer(end)
            if finished:
                body_end = size - len(FOOTER)
            elif cut_footer:
                body_end, closing = size - cut_footer, True
            f.seek(body_start)
            head = f.read(min(HEAD_SIZE, body_end - body_start))
    except OSError as error:
        raise ReportError(error.strerror or str(error)) from None
    return Report(path, heading[1].decode("latin-1"), heading[2].decode("latin-1"), body_start,
                  body_end, finished, closing, _head_rows(head, head_whole=len(head) ==
                                                          body_end - body_start))


def _cut_footer(end):
    """Bytes at the end that begin the footer but stop short of it (at least its "\\n\\n-", which
    nothing else in a report holds), or 0."""
    for length in range(min(len(FOOTER), len(end)) - 1, 2, -1):
        if end.endswith(FOOTER[:length]):
            return length
    return 0


def _head_rows(head, head_whole):
    """The first rows with their bases, in order, up to the first line that is not a whole row."""
    if not head_whole:
        head = head[:head.rfind(b"\n") + 1]
    text = _CONTIG_BLOCK.sub(b"", head)
    rows = []
    for line in text.split(b"\n"):
        if not line:
            continue
        m = _HEAD_ROW.fullmatch(line)
        if not m:
            break
        rows.append((int(m[1]) if m[1] else None, int(m[2]), m[3].decode(), m[4] is not None))
    return rows


def body_parser(key_length):
    return BodyParser(key_length, HEADING_LINES + 1)


def read_body(report, parser, block_size=BLOCK_SIZE):
    """Batches of rows and contig marks, in order; `parser` holds the state at the end."""
    with open(report.path, "rb") as f:
        f.seek(report.body_start)
        left = report.body_end - report.body_start
        carry = b""
        while left > 0:
            chunk = f.read(min(block_size, left))
            if not chunk:
                raise ReportError("the file got shorter while it was read")
            left -= len(chunk)
            data = carry + chunk + _PADDING
            cut = data.rfind(b"\n", 0, len(data) - len(_PADDING))
            if cut < 0:
                carry = data[:-len(_PADDING)]
                if len(carry) > LONGEST_LINE:  # memory stays bounded on any file
                    raise ReportError(f"line {parser.line_number + 1}: longer than any "
                                      "report line")
                continue
            yield _fed(parser, data, cut)
            carry = data[cut + 1:len(data) - len(_PADDING)]
    yield _finished(parser, carry, report.closing)


def _fed(parser, data, cut):
    try:
        return parser.feed(data, cut)
    except BodyError as error:
        raise ReportError(str(error)) from None


def _finished(parser, line, closing):
    try:
        return parser.finish(line, closing)
    except BodyError as error:
        raise ReportError(str(error)) from None
