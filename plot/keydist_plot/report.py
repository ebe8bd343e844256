"""Opening a keydist report, plain or compressed: its heading and the bases its first rows show,
then its body read as a stream of row batches in blocks of a fixed size, and at the stream's end
whether the footer is there.

Only the heading and the first megabyte are read outside the stream; the stream holds one block,
the line it cuts and the footer's length held back, so memory stays the same whatever the size.
"""
import os
import re
from dataclasses import dataclass

from . import packed
from .body import BodyError, BodyParser

BLOCK_SIZE = 4 << 20
HEAD_SIZE = 1 << 20
HEADING_SIZE = 1024  # the heading holds two answers of at most 79 characters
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
# What keydist writes for a report named .bed: contig, start, end, key-string, score, strand.
_BED_LINE = re.compile(rb"[^\t\n]+\t\d+\t\d+(\t[^\t\n]*)*\r?\n")


class ReportError(Exception):
    """The file is not a keydist report, or not one this reader can follow; the message says why."""


@dataclass
class Report:
    path: str
    key_token: str
    genome_name: str
    body_start: int
    head_rows: list  # (position or None, distance, bases, cut) of the first rows
    kind: str = "plain"  # or the compression: "gzip", "zstd", ...
    # Known once the body has been read to its end:
    finished: bool = None  # the footer is there: the run that wrote the report ended well
    closing: bool = None  # the closing row is there (a footer cut short still shows it)
    failure: str = None  # why compressed data stopped before its end, if it did


def open_report(path):
    """Reads the heading and the first rows; refuses what is not a report."""
    if os.path.isdir(path):
        raise ReportError("is a directory")
    if os.path.exists(path) and not os.path.isfile(path):
        raise ReportError("not a regular file")
    try:
        with packed.Stream(path) as stream:
            first = stream.read(HEADING_SIZE + HEAD_SIZE + len(FOOTER) + 1)
            kind, failure = stream.kind, stream.failure
    except packed.PackedError as error:
        raise ReportError(str(error)) from None
    heading = HEADING.match(first[:HEADING_SIZE])
    if not heading:
        raise ReportError(failure or _not_a_report(first))
    body_start = heading.end()
    head = first[body_start:]
    head_whole = len(first) < HEADING_SIZE + HEAD_SIZE + len(FOOTER) + 1
    if head_whole:
        head = head[:len(head) - _footer_length(head)[0]]
    else:
        head = head[:HEAD_SIZE]
    return Report(path, heading[1].decode("latin-1"), heading[2].decode("latin-1"), body_start,
                  _head_rows(head, head_whole), kind)


def _not_a_report(first):
    if _BED_LINE.match(first):
        return ("a BED file of occurrences, not a keydist report: keydist-plot draws the report "
                "keydist writes for a report name that does not end in .bed")
    return "not a keydist report (no report heading at its start)"


def _footer_length(end):
    """(bytes of the footer the body ends with, whether the closing row is there): the whole
    footer, or the start of one cut short (at least its "\\n\\n-", which nothing else in a report
    holds), or none."""
    if end.endswith(FOOTER):
        return len(FOOTER), True
    for length in range(min(len(FOOTER), len(end)) - 1, 2, -1):
        if end.endswith(FOOTER[:length]):
            return length, True
    return 0, False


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
    """Batches of rows and contig marks, in order; `parser` holds the state at the end, and
    `report` whether the footer was there. A line is fed only once the footer's length follows
    it, so the footer is never taken for body lines."""
    try:
        stream = packed.Stream(report.path)
    except packed.PackedError as error:
        raise ReportError(str(error)) from None
    with stream:
        if len(stream.read(report.body_start)) < report.body_start:
            raise ReportError("the file got shorter while it was read")
        carry = b""
        while True:
            chunk = stream.read(block_size)
            if not chunk:
                break
            data = b"".join((carry, chunk, _PADDING))
            cut = data.rfind(b"\n", 0, max(0, len(data) - len(_PADDING) - len(FOOTER)))
            if cut < 0:
                carry = data[:-len(_PADDING)]
                if len(carry) > LONGEST_LINE + len(FOOTER):  # memory stays bounded on any file
                    raise ReportError(f"line {parser.line_number + 1}: longer than any "
                                      "report line")
                continue
            yield _fed(parser, data, cut)
            carry = data[cut + 1:len(data) - len(_PADDING)]
        report.failure = stream.failure
    yield from _ended(report, parser, carry)


def _ended(report, parser, tail):
    """The last lines of the body, once the footer (or its start) is taken off the end."""
    footer, report.closing = _footer_length(tail)
    report.finished = footer == len(FOOTER) and not report.failure
    tail = tail[:len(tail) - footer]
    cut = tail.rfind(b"\n")
    if cut >= 0:
        yield _fed(parser, tail[:cut + 1] + _PADDING, cut)
    yield _finished(parser, tail[cut + 1:], report.closing)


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
