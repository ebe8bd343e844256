"""The kinds of line in a report body, told apart many lines at a time, and one line read slowly.

Every line of the body is one of: a whole row (position, distance, bases), a position alone (a row
a contig block interrupts, or the open row of an unfinished report), the rest of such a row
(distance and bases), a contig line, or empty. Numbers of more than ten digits, which widen their
column, do not fit the fixed columns and are left to `read_line`, as are damaged lines.
"""
import re
from dataclasses import dataclass

import numpy as np

from .fields import field_ok, ten_digits

EMPTY, ROW, POSITION, REST, CONTIG, OTHER = range(6)
CONTIG_PREFIX = b"CONTIG: "
_TWO_SPACES = np.uint16(0x2020)
# After the number fields: two spaces, the bases shown, "..." when the row holds more.
_ROW_END = re.compile(rb"( *\d+)  ([A-Z]*)(\.\.\.)?")


@dataclass
class LineTable:
    """The lines of a block: where each starts and ends, which are whole rows (with their
    numbers) and which are empty; every other line is read on its own by `read_line`."""
    starts: np.ndarray
    ends: np.ndarray
    rows: np.ndarray  # indices of the whole rows
    positions: np.ndarray  # of those rows
    distances: np.ndarray
    special: np.ndarray  # indices of the lines neither a whole row nor empty


def classify(data, length):
    """The lines of data[:length], split at line feeds.

    `data` must hold at least 8 bytes after `length`, since fields are read as unaligned words;
    no line is read past its end. A whole row is two ten-character number fields and two
    spaces; a row with a widened column does not fit and goes to `read_line` with the rest."""
    buf = np.frombuffer(data, np.uint8, count=length)
    feeds = np.flatnonzero(buf == 10)
    starts = np.empty(len(feeds) + 1, np.int64)
    starts[0] = 0
    starts[1:] = feeds + 1
    ends = np.empty_like(starts)
    ends[:-1] = feeds
    ends[-1] = length
    lengths = ends - starts
    words = np.ndarray((len(data) - 7,), "<u8", buffer=data, strides=(1,))
    halves = np.ndarray((len(data) - 1,), "<u2", buffer=data, strides=(1,))

    candidates = np.flatnonzero(lengths >= 22)
    s = starts[candidates]
    first_halves, first_words = halves[s], words[s + 2]
    second_halves, second_words = halves[s + 10], words[s + 12]
    whole = ((halves[s + 20] == _TWO_SPACES) & field_ok(first_halves, first_words)
             & field_ok(second_halves, second_words))
    is_row = np.zeros(len(starts), bool)
    is_row[candidates[whole]] = True
    special = np.flatnonzero(~is_row & (lengths > 0))
    if whole.all():  # the usual block: no copies of the fields needed
        return LineTable(starts, ends, candidates, ten_digits(first_halves, first_words),
                         ten_digits(second_halves, second_words), special)
    return LineTable(starts, ends, candidates[whole],
                     ten_digits(first_halves[whole], first_words[whole]),
                     ten_digits(second_halves[whole], second_words[whole]), special)


def field(value):
    """A number as the report writes it: right-aligned in ten characters, or wider."""
    return b"%10d" % value


def number_field(text):
    """The value of a whole number field (ten characters right-aligned, or more digits), or None."""
    stripped = text.lstrip(b" ")
    if not stripped.isdigit() or (len(text) != 10 and len(stripped) != len(text)):
        return None
    if len(text) < 10 or (len(text) > 10 and stripped.startswith(b"0")):
        return None
    return int(stripped)


def row_end(text):
    """(distance, bases, cut) of the end of a row ("distance  bases..."), or None. A row shows
    all its bases, or fewer than it holds and "..."."""
    m = _ROW_END.fullmatch(text)
    if not m:
        return None
    distance, cut = number_field(m[1]), m[3] is not None
    if distance is None or (len(m[2]) >= distance if cut else len(m[2]) != distance):
        return None
    return distance, m[2], cut


def read_line(line, expected, row_open):
    """A line read on its own: (kind, position, distance, bases, cut).

    `expected` is where the next row must start and `row_open` whether a row awaits its end; they
    settle what a line of digits means (a row with a widened column can only be split in one
    place once its position is known). Lines that fit nothing are OTHER."""
    if not line:
        return EMPTY, 0, 0, b"", False
    if line.startswith(CONTIG_PREFIX):
        return CONTIG, 0, 0, b"", False
    if row_open:
        end = row_end(line)
        return (REST, 0, *end) if end else (OTHER, 0, 0, b"", False)
    start = field(expected)
    if line == start:
        return POSITION, expected, 0, b"", False
    if line.startswith(start):
        end = row_end(line[len(start):])
        if end:
            return (ROW, expected, *end)
    end = row_end(line)
    if end:  # a row without a position: the genome is shorter than the key-string
        return (REST, 0, *end)
    # A row out of its place, read in ten-character columns so that the caller can say where
    # it should have started.
    position = number_field(line[:10])
    if position is not None and len(line) == 10:
        return POSITION, position, 0, b"", False
    end = row_end(line[10:]) if position is not None else None
    return (ROW, position, *end) if end else (OTHER, 0, 0, b"", False)
