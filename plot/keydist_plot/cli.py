"""keydist-plot's command line: read the genome file if one is given, then the reports one after
another, and write the picture and, if asked, the table. Errors are one line on standard error
naming the file, with exit status 1 (2 for a command line that cannot be followed); an
unfinished report is drawn, with a warning.
"""
import argparse
import os
import sys

from . import compare, genome, packed, report, summary

DESCRIPTION = """\
Draws a keydist report (plain, or compressed with gzip, bgzip or zstd) as one picture of two
panels: the distribution of the distances between neighbouring occurrences of the key-string on
logarithmic bins, with the one occurrences placed at random at the same rate would give, and the
number of occurrences in windows along the genome with the contig starts marked. Given several
reports (at most 8), it draws them on the same axes, one colour each: the key-string and its
reverse complement, say, or one key-string in two genomes; reports of one genome share the panel
along it."""

EPILOG = """\
What is counted: an occurrence is the position of every row of the report but the first, and
the first (position 1) only when the bases it shows begin with the key-string. A distance is a
row's distance to the next row when both rows are occurrences: the first row's distance is left
out unless the key-string stands at position 1, and the closing row's, which runs to the end of
the genome, always; so are those of rows a contig line interrupts, which reach across a contig
junction (the legend counts them). The rate is occurrences per place the key-string can start
at; with --genome, places with N or another letter it cannot match are left out. At random, a
key-string recurs closer than its length only where it overlaps itself (GATC never does, AA
does at 1). In the variance ratio a distance longer than the one random placement exceeds once
in a thousand counts as that one, so a few giant distances over assembly gaps cannot decide it.
A report without its footer was left by a run that stopped part way: it is drawn as far as it
goes, with a warning. keydist searches the strand the genome file writes: for both strands, run
it again with the reverse complement of the key-string and draw both reports together. See
keydist-plot(1)."""


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="keydist-plot", description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reports", metavar="REPORT", nargs="+",
                        help="a report file written by keydist; up to 8 of them")
    parser.add_argument("-o", "--output", metavar="PICTURE",
                        help="the picture to write, PNG, SVG or PDF by its extension "
                             "(default: the first REPORT with its extension replaced by .png)")
    parser.add_argument("--table", metavar="FILE",
                        help="also write the histogram, the windows and the contig starts "
                             "as tab-separated text")
    parser.add_argument("--genome", metavar="GENOME",
                        help="the genome file the reports were made from (FASTA, plain or "
                             "compressed with gzip, zstd, xz or bzip2): read once to leave the "
                             "places with N out of the rate")
    parser.add_argument("--labels", metavar="A,B,...",
                        help="the reports' names in the legend and the table, one for each "
                             "report, separated by commas (default: the key-string and the "
                             "genome file's name)")
    return parser.parse_args(argv)


def fail(name, reason, status=1):
    print(f"keydist-plot: {name}: {reason}", file=sys.stderr)
    return status


def refused_arguments(args):
    """One line on what the command line asks that cannot be done, or None."""
    if len(args.reports) > compare.MOST_REPORTS:
        return fail(f"{len(args.reports)} reports", f"at most {compare.MOST_REPORTS} can be "
                    "drawn in one picture", 2)
    if args.labels is not None:
        labels = args.labels.split(",")
        if len(labels) != len(args.reports):
            return fail("--labels", f"{len(labels)} label{'s' if len(labels) != 1 else ''} for "
                        f"{len(args.reports)} report{'s' if len(args.reports) != 1 else ''}; "
                        "give one for each report", 2)
        blank = [label for label in labels if not label.strip() or "\t" in label]
        if blank:
            return fail("--labels", "a label is empty or holds a tab", 2)
        twice = [label for label in labels if labels.count(label) > 1]
        if twice:
            return fail("--labels", f"the label '{twice[0]}' is given twice", 2)
    return None


def file_id(path):
    try:
        stat = os.stat(path)
    except OSError:
        return os.path.normpath(path)  # a file that is not there is refused when read
    return stat.st_dev, stat.st_ino


def refused_files(args, picture):
    """One line on a report given twice or a report to be overwritten, or None."""
    seen = {}
    for path in args.reports:
        key = file_id(path)
        if key in seen:
            return fail(path, f"is the same file as {seen[key]}; give each report once")
        seen[key] = path
    itself = "the report itself" if len(seen) == 1 else "one of the reports"
    for output in filter(None, (picture, args.table)):
        if os.path.exists(output) and file_id(output) in seen:
            return fail(output, f"is {itself}; name another file to write")
    return None


def main(argv=None):
    args = arguments(argv)
    refused = refused_arguments(args)
    if refused:
        return refused
    picture = args.output or os.path.splitext(
        packed.name_without_compression(args.reports[0]))[0] + ".png"
    extension = os.path.splitext(picture)[1].lower()
    if extension not in (".png", ".svg", ".pdf"):
        return fail(picture, "the picture's name must end in .png, .svg or .pdf")
    refused = refused_files(args, picture)
    if refused:
        return refused
    try:
        from . import draw
    except ImportError:
        return fail("matplotlib", "not installed; drawing needs it (Debian: python3-matplotlib)")
    for path in args.reports:  # headings first: a file that is no report is told at once
        try:
            report.open_report(path)
        except report.ReportError as error:
            return fail(path, error)
    runs = None
    if args.genome:
        try:
            runs = genome.read_genome(args.genome)
        except genome.GenomeError as error:
            return fail(args.genome, error)
    summaries = []
    for path in args.reports:  # one at a time, each read as a stream
        try:
            summaries.append(summary.summarize(path, genome=runs))
        except (report.ReportError, summary.SummaryError) as error:
            return fail(path, error)
    for path, result in zip(args.reports, summaries):
        if result.failure:
            print(f"keydist-plot: {path}: warning: {result.failure}; drawn as far as it goes",
                  file=sys.stderr)
        elif not result.finished:
            print(f"keydist-plot: {path}: warning: the report is unfinished (it has no "
                  "footer): the run that wrote it stopped part way; drawn as far as it goes",
                  file=sys.stderr)
    return write(args, picture, draw.FORMATS[extension], summaries)


def write(args, picture, file_format, summaries):
    """The picture, then the table if asked: of one report as ever, of several side by side."""
    from . import draw, overlay, table
    labels = args.labels.split(",") if args.labels is not None else None
    shown = compare.entries(args.reports, summaries, labels)
    groups = compare.by_genome(shown)
    try:
        if len(summaries) == 1:
            draw.draw(summaries[0], picture, file_format)
        else:
            overlay.draw_several(shown, groups, picture, file_format)
    except OSError as error:
        return fail(picture, error.strerror or error)
    if args.table:
        try:
            # The report's names are bytes read as latin-1; a label beyond it is escaped.
            with open(args.table, "w", encoding="latin-1", errors="backslashreplace") as out:
                if len(summaries) == 1:
                    table.write_table(summaries[0], out)
                else:
                    table.write_several(shown, groups, out)
        except OSError as error:
            return fail(args.table, error.strerror or error)
    return 0
