"""keydist-plot's command line: read the report, write the picture and, if asked, the table.
Errors are one line on standard error naming the file, with exit status 1; an unfinished report
is drawn, with a warning.
"""
import argparse
import os
import sys

from . import report, summary

DESCRIPTION = """\
Draws a keydist report as one picture of two panels: the distribution of the distances
between neighbouring occurrences of the key-string on logarithmic bins, with the one occurrences
placed at random at the same rate would give (geometric), and the number of occurrences in
windows along the genome with the contig starts marked."""

EPILOG = """\
What is counted: an occurrence is the position of every row of the report but the first, and
the first (position 1) only when the bases it shows begin with the key-string. A distance is a
row's distance to the next row when both rows are occurrences: the first row's distance is left
out unless the key-string stands at position 1, and the closing row's, which runs to the end of
the genome, always. The rate is occurrences per position a key-string can start at.
A report without its footer was left by a run that stopped part way: it is drawn as far as it
goes, with a warning. See keydist-plot(1)."""


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="keydist-plot", description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("report", metavar="REPORT", help="a report file written by keydist")
    parser.add_argument("-o", "--output", metavar="PICTURE",
                        help="the picture to write, PNG, SVG or PDF by its extension "
                             "(default: REPORT with its extension replaced by .png)")
    parser.add_argument("--table", metavar="FILE",
                        help="also write the histogram, the windows and the contig starts "
                             "as tab-separated text")
    return parser.parse_args(argv)


def fail(name, reason):
    print(f"keydist-plot: {name}: {reason}", file=sys.stderr)
    return 1


def main(argv=None):
    args = arguments(argv)
    picture = args.output or os.path.splitext(args.report)[0] + ".png"
    extension = os.path.splitext(picture)[1].lower()
    if extension not in (".png", ".svg", ".pdf"):
        return fail(picture, "the picture's name must end in .png, .svg or .pdf")
    for output in filter(None, (picture, args.table)):
        if os.path.exists(output) and os.path.exists(args.report) and os.path.samefile(
                output, args.report):
            return fail(output, "is the report itself; name another file to write")
    try:
        from . import draw
    except ImportError:
        return fail("matplotlib", "not installed; drawing needs it (Debian: python3-matplotlib)")
    try:
        result = summary.summarize(args.report)
    except report.ReportError as error:
        return fail(args.report, error)
    if not result.finished:
        print(f"keydist-plot: {args.report}: warning: the report is unfinished (it has no "
              "footer): the run that wrote it stopped part way; drawn as far as it goes",
              file=sys.stderr)
    try:
        draw.draw(result, picture, draw.FORMATS[extension])
    except OSError as error:
        return fail(picture, error.strerror or error)
    if args.table:
        try:
            with open(args.table, "w", encoding="latin-1") as out:
                from .table import write_table
                write_table(result, out)
        except OSError as error:
            return fail(args.table, error.strerror or error)
    return 0
