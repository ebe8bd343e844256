"""The numbers behind the picture as tab-separated text: the histogram of distances, the
occurrences per window and the contig starts, each section under a '#' line and a header row,
sections apart by an empty line, so a spreadsheet or `awk` reads each on its own.
"""
from .tallies import best_position


def write_table(summary, out):
    state = "" if summary.finished else " (unfinished report: the first bases only)"
    out.write(f"# key-string {summary.key_string} in {summary.genome_name}: "
              f"{summary.occurrences} occurrences, {summary.genome_length} bases, "
              f"{summary.contigs} contigs{state}\n")
    out.write("# distances between neighbouring occurrences, from and to inclusive; expected: "
              f"placed at random, 1 per {1 / summary.rate:.6g} positions\n"
              if summary.rate else "# distances between neighbouring occurrences\n")
    out.write("from\tto\tdistances\texpected\n")
    if summary.gap_count:
        for low, high, count, expected in zip(summary.edges[:-1], summary.edges[1:],
                                              summary.gap_counts, summary.expected_counts):
            out.write(f"{low}\t{high - 1}\t{count}\t{expected:.6g}\n")
    out.write(f"\n# occurrences per window of {summary.window} bases\n")
    out.write("start\tend\toccurrences\n")
    for i, count in enumerate(summary.window_counts):
        start = i * summary.window + 1
        end = min((i + 1) * summary.window, summary.genome_length)
        out.write(f"{start}\t{end}\t{count}\n")
    out.write("\n# contig starts: the first base of the contig lies between first and last\n")
    out.write("first\tlast\tdrawn at\tname\n")
    for mark in summary.marks:
        out.write(f"{mark.first}\t{mark.last}\t{best_position(mark)}\t{mark.name}\n")
