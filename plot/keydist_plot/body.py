"""The report body as rows and contig boundaries, fed one block of whole lines at a time.

Rows come out in order as numpy arrays; a row a contig block interrupts is put back together
whatever block its halves fall in. Each row must start where the one before it ends, the first at
position 1. The only state kept between blocks is the open row, where the next row starts and at
most two contig headers waiting for their row to end, so memory does not grow with the report.

Where a contig starts is known from its block's place among the rows. keydist writes a row's
position once the row's last key-string base is read (base p + L - 1, the first row too) and the
row's distance once the next row starts; a header read after k bases is written after every row
write that base k caused. So a block before the first row starts at base 1..L; a block inside
row (p, d) starts at base p + L .. p + d + L - 1 (never past the end of the genome); a block in
the only row of a genome shorter than the key-string starts at base 1 .. the end plus one. A
mark names the row it interrupts: that row's distance reaches across a contig junction (or its
next occurrence straddles one).
"""
from dataclasses import dataclass, field

import numpy as np

from . import lines
from .lines import CONTIG, EMPTY, OTHER, POSITION, REST, ROW


class BodyError(Exception):
    """A line that cannot stand where it is in a report; the message says why."""


@dataclass
class ContigMark:
    """A contig header and the bases its contig may start at: first..last (equal when exact)."""
    name: str
    first: int
    last: int
    headers: int = 1  # how many headers this mark stands for (a row may hold very many)
    row: int = None  # the position of the row whose distance the header interrupts, if any


@dataclass
class Batch:
    positions: np.ndarray  # rows whose distance reaches the next row, in order
    distances: np.ndarray
    contigs: list = field(default_factory=list)


def contig_name(line):
    """The header after "CONTIG: " without its padding, as text."""
    return line[len(lines.CONTIG_PREFIX):].rstrip(b" ").decode("latin-1")


class Waiting:
    """Contig headers waiting for their row to end: the first and the last, and how many."""

    def __init__(self):
        self.first, self.last, self.count = None, None, 0

    def add(self, name):
        if self.first is None:
            self.first = name
        else:
            self.last = name
        self.count += 1

    def marks(self, first, last, row=None):
        """Marks for the waiting headers between bases first and last, and empties the list."""
        out = []
        if self.first is not None:
            out.append(ContigMark(self.first, first, last, self.count - (self.last is not None),
                                  row))
        if self.last is not None:
            out.append(ContigMark(self.last, first, last, 1, row))
        self.__init__()
        return out


class BodyParser:
    def __init__(self, key_length, first_line=1):
        self.key_length = key_length
        self.closing = None  # (position, distance) of the closing row, once read
        self.next_position = 1  # where the next row must start
        self.open_position = None  # a row whose end has not come yet
        self.started = False  # a row with a position has been read
        self.lone_distance = None  # the only row of a genome shorter than the key-string
        self.waiting = Waiting()
        self.line_number = first_line - 1  # lines of the file before the current block

    def feed(self, data, length):
        """Rows and contigs of the whole lines in data[:length] (no line feed at its end)."""
        table = lines.classify(data, length)
        if not len(table.special) and self.open_position is None:
            batch = self._rows(table.positions, table.distances, table.rows)
        else:
            batch = self._mixed(data, table)
        self.line_number += len(table.starts)
        return batch

    def finish(self, line, closing):
        """The last line of the body (after the last line feed). `closing` says the report goes
        on into its footer, so this line ends the closing row; without it the report is
        unfinished and a line cut short is read as far as it goes."""
        positions, distances, contigs = [], [], []
        kind, position, distance, _, _ = lines.read_line(line, self.next_position,
                                                         self.open_position is not None)
        if kind == OTHER and not closing:
            kind, position, distance = self._cut_line(line)
        if kind == OTHER:
            raise BodyError(self._where(0) + "not a report line")
        self._one(kind, position, distance, line, positions, distances, contigs, closing)
        if closing and self.open_position is not None:
            raise BodyError("the closing row has no distance")
        if closing and not self.started and self.lone_distance is None:
            raise BodyError("the report has no rows")
        if not closing and self.open_position is not None:
            contigs += self.waiting.marks(self.open_position + self.key_length,
                                          self.open_position + self.key_length)
        if not closing and not self.started:
            contigs += self.waiting.marks(1, 1)
        return Batch(np.array(positions, np.int64), np.array(distances, np.int64), contigs)

    def _cut_line(self, line):
        """What can be read of a line cut short by a run that failed: a whole first field."""
        value = lines.number_field(line[:10]) if len(line) >= 10 else None
        if value is None:
            return EMPTY, 0, 0
        if self.open_position is not None:
            return REST, 0, value
        return (POSITION, value, 0) if value == self.next_position else (OTHER, 0, 0)

    def _rows(self, positions, distances, where):
        """Whole rows read many at a time; `where` are their line indices in the block."""
        contigs = []
        if len(positions):
            contigs = self._start(int(positions[0]), self._where(where[0]))
            self._check_chain(positions, distances, where)
        return Batch(positions, distances, contigs)

    def _check_chain(self, positions, distances, where):
        ends = positions + distances
        broken = np.flatnonzero(positions[1:] != ends[:-1])
        if positions[0] != self.next_position:
            raise BodyError(self._where(where[0]) + self._expected(positions[0]))
        if len(broken):
            i = broken[0] + 1
            self.next_position = int(ends[i - 1])
            raise BodyError(self._where(where[i]) + self._expected(positions[i]))
        self.next_position = int(ends[-1])

    def _expected(self, got):
        return f"a row starts at position {got}, not at {self.next_position} where the one before ends"

    def _start(self, position, where):
        """A row with a position begins: headers read before any row start at bases 1..L."""
        if self.lone_distance is not None:
            raise BodyError(where + "a row after the row of a genome shorter than the key-string")
        if self.started:
            return []
        self.started = True
        return self.waiting.marks(1, self.key_length)

    def _mixed(self, data, table):
        """A block with contig lines, split rows or widened numbers: whole rows between the
        special lines are taken many at a time, the special lines one by one."""
        rows, special = table.rows, table.special.tolist()
        runs_end = np.searchsorted(rows, table.special).tolist() + [len(rows)]
        pieces, one_p, one_d, contigs = [], [], [], []
        taken = 0
        for i, upto in zip(special + [None], runs_end):
            if upto > taken:
                if self.open_position is not None:
                    raise BodyError(self._where(rows[taken]) + "a row starts inside another")
                pieces.append((np.array(one_p, np.int64), np.array(one_d, np.int64)))
                one_p, one_d = [], []
                batch = self._rows(table.positions[taken:upto], table.distances[taken:upto],
                                   rows[taken:upto])
                contigs += batch.contigs
                pieces.append((batch.positions, batch.distances))
                taken = upto
            if i is None:
                break
            line = data[table.starts[i]:table.ends[i]]
            kind, position, distance, _, _ = lines.read_line(
                line, self.next_position, self.open_position is not None)
            if kind == OTHER:
                raise BodyError(self._where(i) + "not a report line")
            self._one(kind, position, distance, line, one_p, one_d, contigs, False, i)
        pieces.append((np.array(one_p, np.int64), np.array(one_d, np.int64)))
        return Batch(np.concatenate([p for p, _ in pieces]),
                     np.concatenate([d for _, d in pieces]), contigs)

    def _one(self, kind, position, distance, line, positions, distances, contigs, closing,
             index=0):
        """One special line (or a row read slowly) against the state; rows ended go to
        positions/distances unless they close the report, contigs to contigs."""
        where = self._where(index)
        if kind == CONTIG:
            if self.started and self.open_position is None:
                raise BodyError(where + "a contig block outside a row")
            self.waiting.add(contig_name(line))
        elif kind in (ROW, POSITION):
            if self.open_position is not None:
                raise BodyError(where + "a row starts inside another")
            if position != self.next_position:
                raise BodyError(where + self._expected(position))
            contigs += self._start(position, where)
            if kind == POSITION:
                self.open_position = position
            else:
                self._end_row(position, distance, positions, distances, contigs, closing)
        elif kind == REST:
            if self.open_position is not None:
                position, self.open_position = self.open_position, None
                self._end_row(position, distance, positions, distances, contigs, closing)
            elif not self.started and self.lone_distance is None:
                self.lone_distance = distance
                contigs += self.waiting.marks(1, distance + 1)
            else:
                raise BodyError(where + "the end of a row that never started")

    def _end_row(self, position, distance, positions, distances, contigs, closing):
        last = position + distance + (0 if closing else self.key_length - 1)
        contigs += self.waiting.marks(position + self.key_length, last, position)
        self.next_position = position + distance
        if closing:
            self.closing = (position, distance)
        else:
            positions.append(position)
            distances.append(distance)

    def _where(self, index):
        return f"line {self.line_number + int(index) + 1}: "
