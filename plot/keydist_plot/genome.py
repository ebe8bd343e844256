"""The genome file a report was made from, read once to learn where a key-string can stand at all:
its number of bases, and the runs of bases that hold no N (assembly gaps) and no letter other
than A, C, G, T. A key-string of L bases can start at r - L + 1 places of a run of r such bases;
one with N in it also at N, so runs free of other letters are counted too.

Bases are read as keydist reads them: a line that begins with '>' is a header; in every other
line each letter is a base, small letters as capitals; runs go on across headers, as positions
do. Plain, gzip (bgzip too), zstd, xz and bzip2 FASTA are read, told by their first bytes, in
blocks of a fixed size, so memory stays the same whatever the genome's size or line length.
"""
import numpy as np

from . import packed

BLOCK_SIZE = 4 << 20
SHORT = 64  # runs up to the longest key-string are counted by length, longer ones summed
SEQUENCE, N, OTHER = 1, 2, 3
_LETTERS = bytes(range(65, 91)) + bytes(range(97, 123))
_CLASSES = bytes.maketrans(_LETTERS, bytes(SEQUENCE if c in b"ACGTacgt" else N if c in b"Nn"
                                           else OTHER for c in _LETTERS))
_NOT_LETTERS = bytes(c for c in range(256) if c not in _LETTERS)
_TWO_BIT = (b"\x43\x27\x41\x1a", b"\x1a\x41\x27\x43")


class GenomeError(Exception):
    """The genome file cannot be read; the message says why."""


class RunTally:
    """Lengths of the runs of bases of one kind, whatever the genome's size."""

    def __init__(self):
        self.short = np.zeros(SHORT + 1, np.int64)  # runs of each length up to SHORT
        self.long_count, self.long_total = 0, 0
        self.open = 0  # the run still going at the end of what was read

    def extend(self, breaks, count):
        """`count` more bases, of which those at the indices `breaks` end runs."""
        if not len(breaks):
            self.open += count
            return
        runs = np.diff(breaks) - 1
        self._record(np.append(runs, self.open + breaks[0]))
        self.open = count - int(breaks[-1]) - 1

    def finish(self):
        self._record(np.array([self.open]))
        self.open = 0

    def _record(self, runs):
        long = runs[runs > SHORT]
        self.long_count += len(long)
        self.long_total += int(long.sum())
        self.short += np.bincount(runs[runs <= SHORT], minlength=SHORT + 1)

    def starts(self, key_length):
        """Places a key-string of that length can start at, within the runs."""
        lengths = np.arange(key_length, SHORT + 1)
        within = int(self.short[key_length:] @ (lengths - key_length + 1))
        return within + self.long_total - self.long_count * (key_length - 1)


class GenomeRuns:
    """What the genome file says about where key-strings can stand."""

    def __init__(self, path):
        self.path = path
        self.bases = 0
        self.without_n = RunTally()  # runs of A, C, G, T
        self.with_n = RunTally()  # runs of A, C, G, T, N

    def starts(self, key_string):
        """Places the key-string can start at: those whose bases it could be."""
        runs = self.with_n if "N" in key_string else self.without_n
        return runs.starts(len(key_string))

    def add(self, sequence_text):
        classes = sequence_text.translate(_CLASSES, _NOT_LETTERS)
        self.bases += len(classes)
        if bytes([N]) not in classes and bytes([OTHER]) not in classes:
            self.without_n.extend((), len(classes))
            self.with_n.extend((), len(classes))
            return
        kinds = np.frombuffer(classes, np.uint8)
        self.without_n.extend(np.flatnonzero(kinds != SEQUENCE), len(kinds))
        self.with_n.extend(np.flatnonzero(kinds == OTHER), len(kinds))


class Lines:
    """Sequence text of a stream of blocks, headers taken out; a header may span blocks."""

    def __init__(self):
        self.in_header, self.line_start = False, True

    def sequence(self, block):
        parts, at, line_start = [], 0, self.line_start
        while at < len(block):
            if self.in_header:
                end = block.find(b"\n", at)
                if end < 0:
                    break
                at, self.in_header, line_start = end + 1, False, True
            elif line_start and block[at] == 0x3e:  # '>'
                self.in_header = True
            else:
                header = block.find(b"\n>", at)
                stop = len(block) if header < 0 else header + 1
                parts.append(block if at == 0 and stop == len(block) else block[at:stop])
                at, line_start = stop, True
        self.line_start = block.endswith(b"\n")
        return parts[0] if len(parts) == 1 else b"".join(parts)


def read_genome(path, block_size=BLOCK_SIZE):
    """GenomeRuns of the genome file at path; raises GenomeError when it cannot be read."""
    runs, lines = GenomeRuns(path), Lines()
    try:
        with packed.Stream(path) as stream:
            block = stream.read(block_size)
            if block[:4] in _TWO_BIT and stream.kind == "plain":
                raise GenomeError("a 2bit genome: keydist-plot reads FASTA genomes, plain or "
                                  "compressed; give the FASTA file (twoBitToFa writes one)")
            while block:
                runs.add(lines.sequence(block))
                block = stream.read(block_size)
            if stream.failure:
                raise GenomeError(stream.failure)
    except packed.PackedError as error:
        raise GenomeError(str(error)) from None
    except OSError as error:
        raise GenomeError(error.strerror or str(error)) from None
    runs.without_n.finish()
    runs.with_n.finish()
    return runs
