"""Files read as a stream of bytes whether plain or compressed: the kind is told by the first
bytes, never by the name, and compressed data is inflated by the usual command (igzip or gzip,
zstd, xz, bzip2) in a process of its own, so it runs on another core beside the reading.

A stream that the command could not read to its end gives what came before and says why in
`failure`; the caller decides whether that is an error or a file cut short.
"""
import fcntl
import os
import re
import shutil
import subprocess
import tempfile

# (name, the commands that inflate it to standard output, first found is used, Debian package)
KINDS = {
    "gzip": (("igzip", "-dc"), ("gzip", "-dc"), "isal or gzip"),
    "zstd": (("zstd", "-dcq"), None, "zstd"),
    "xz": (("xz", "-dc"), None, "xz-utils"),
    "bzip2": (("bzip2", "-dc"), None, "bzip2"),
}
PIPE_SIZE = 1 << 20  # fewer, larger reads from the command's pipe
# How the commands name their standard input in a message, which says nothing here.
_STDIN = re.compile(r"\(null\) |/\*stdin\*\\ *: *|\(?stdin\)?: ")
_SET_PIPE_SIZE = getattr(fcntl, "F_SETPIPE_SZ", 1031)


class PackedError(Exception):
    """The file cannot be read at all; the message says why."""


def kind_of(first):
    """The kind of data that begins with the bytes `first`: "plain" unless compressed."""
    if first[:2] == b"\x1f\x8b":
        return "gzip"
    # A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian).
    if first[:4] == b"\x28\xb5\x2f\xfd" or (first[1:4] == b"\x2a\x4d\x18" and
                                             0x50 <= first[0] <= 0x5f):
        return "zstd"
    if first[:6] == b"\xfd7zXZ\x00":
        return "xz"
    if first[:3] == b"BZh" and first[3:4].isdigit() and first[3:4] != b"0":
        return "bzip2"
    return "plain"


def command_for(kind):
    first, second, package = KINDS[kind]
    for candidate in (first, second):
        if candidate and shutil.which(candidate[0]):
            return list(candidate)
    raise PackedError(f"{kind} data: reading it needs the {first[0]} command "
                      f"(Debian: {package})")


class Stream:
    """Bytes of a file, inflated when it is compressed; read(n) gives n bytes unless it ends."""

    def __init__(self, path):
        self.failure = None  # why a compressed stream ended early, once it has
        self.process, self.ended = None, False
        try:
            self.file = open(path, "rb")
        except OSError as error:
            raise PackedError(error.strerror or str(error)) from None
        try:
            # Read without moving the file's offset: the command reads from the first byte.
            self.kind = kind_of(os.pread(self.file.fileno(), 8, 0))
            if self.kind != "plain":
                self._start(command_for(self.kind))
        except (OSError, PackedError):
            self.close()
            raise

    def _start(self, argv):
        self.command = argv[0]
        # Its messages go to a file, so that however much it says it never waits on a pipe.
        self.said = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, stdin=self.file, stdout=subprocess.PIPE,
                                        stderr=self.said)
        try:
            fcntl.fcntl(self.process.stdout.fileno(), _SET_PIPE_SIZE, PIPE_SIZE)
        except OSError:
            pass  # a smaller pipe only costs more reads

    def read(self, size):
        if self.process is None:
            return self.file.read(size)
        data = self.process.stdout.read(size)
        if len(data) < size and not self.ended:
            self._ended()
        return data

    def _ended(self):
        self.ended = True
        status = self.process.wait()
        self.said.seek(0)
        said = self.said.read().decode("utf-8", "replace").strip()
        if status:
            said = _STDIN.sub("", said.splitlines()[0]).strip() if said else ""  # its first line
            self.failure = (f"the {self.kind} data could not be read to its end "
                            f"({said or f'{self.command} ended with status {status}'})")

    def close(self):
        if self.process is not None:
            if self.process.poll() is None:  # stopped early: the rest is not wanted
                self.process.kill()
            self.process.wait()
            self.process.stdout.close()
            self.said.close()
            self.process = None
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def name_without_compression(path):
    """The file's name without a compression extension: x.pev.gz gives x.pev."""
    root, extension = os.path.splitext(path)
    return root if extension.lower() in (".gz", ".bgz", ".zst", ".xz", ".bz2") else path
