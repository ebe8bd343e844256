"""The numbers behind the picture as tab-separated text: the histogram of distances, the
occurrences per window and the contig starts, each section under a '#' line and a header row,
sections apart by an empty line, so a spreadsheet or `awk` reads each on its own. Several
reports share the histogram's rows, and the windows' rows where they share the genome.
"""
from . import compare
from .tallies import best_position
from .words import (distances_text, junction_text, longer_text, plural, random_text,
                    spread_text)


def counts_text(s):
    """The report's counts, as the first line of its table says them."""
    state = "" if s.finished else "; unfinished report: the first bases only"
    counts = [plural(s.occurrences, "occurrence", False), plural(s.genome_length, "base", False),
              plural(s.contigs, "contig", False)]
    return f"key-string {s.key_string} in {s.genome_name}: {', '.join(counts)}{state}"


def details_text(s):
    """What the histogram leaves out and how the distances spread, in words."""
    parts = [junction_text(s, False), spread_text(s, False), longer_text(s, False)]
    if s.gap_count:
        parts.insert(1, distances_text(s, False))
    if s.rate:
        parts.insert(1 + bool(s.gap_count), "expected: " + random_text(s, False))
    return "; ".join(filter(None, parts))


def write_table(summary, out):
    out.write(f"# {counts_text(summary)}\n")
    details = details_text(summary)
    out.write("# distances between neighbouring occurrences, from and to inclusive"
              + (f"; {details}\n" if details else "\n"))
    out.write("from\tto\tdistances\texpected\n")
    if summary.gap_count:
        for low, high, count, expected in zip(summary.edges[:-1], summary.edges[1:],
                                              summary.gap_counts, summary.expected_counts):
            out.write(f"{low}\t{high - 1}\t{count}\t{expected:.6g}\n")
    out.write(f"\n# occurrences per window of {plural(summary.window, 'base', False)}\n")
    out.write("start\tend\toccurrences\n")
    for i, count in enumerate(summary.window_counts):
        start = i * summary.window + 1
        end = min((i + 1) * summary.window, summary.genome_length)
        out.write(f"{start}\t{end}\t{count}\n")
    out.write("\n# contig starts: the first base of the contig lies between first and last\n")
    out.write("first\tlast\tdrawn at\tname\n")
    for mark in summary.marks:
        out.write(f"{mark.first}\t{mark.last}\t{best_position(mark)}\t{mark.name}\n")


def write_several(shown, groups, out):
    """Several reports: a line on each, then the histogram on the bins they share with one
    column group per report, then the windows and contig starts once for each genome, with one
    column of occurrences per report of it (one section when all share the genome)."""
    out.write(f"# {len(shown)} reports\n")
    for entry in shown:
        details = details_text(entry.summary)
        out.write(f"# {entry.label}: {counts_text(entry.summary)}"
                  + (f"; distances: {details}\n" if details else "\n"))
    _shared_histogram(shown, out)
    for group in groups:
        _genome_sections(group, len(groups) > 1, out)


def _shared_histogram(shown, out):
    summaries = [entry.summary for entry in shown]
    edges = compare.shared_edges(summaries)
    out.write("# distances between neighbouring occurrences, from and to inclusive; expected: "
              "placed at random at the report's rate\n")
    out.write("\t".join(["from", "to"] + [f"{entry.label}: {column}" for entry in shown
                                          for column in ("distances", "expected")]) + "\n")
    if not any(s.gap_count for s in summaries):
        return
    columns = [(compare.counts_on(s, edges), compare.expected_on(s, edges)) for s in summaries]
    for i, (low, high) in enumerate(zip(edges[:-1], edges[1:])):
        cells = [f"{seen[i]}\t{random[i]:.6g}" for seen, random in columns]
        out.write(f"{low}\t{high - 1}\t" + "\t".join(cells) + "\n")


def _genome_sections(group, named, out):
    """The windows and contig starts of the reports of one genome; `named` says which genome
    when the table holds several."""
    first = group[0].summary
    labels = [entry.label for entry in group]
    along = f" along the genome of {', '.join(labels)}" if named else ""
    out.write(f"\n# occurrences per window of {plural(first.window, 'base', False)}{along}\n")
    out.write("\t".join(["start", "end"] + [f"{label}: occurrences" for label in labels]) + "\n")
    for i in range(len(first.window_counts)):
        start = i * first.window + 1
        end = min((i + 1) * first.window, first.genome_length)
        cells = "\t".join(str(entry.summary.window_counts[i]) for entry in group)
        out.write(f"{start}\t{end}\t{cells}\n")
    out.write(f"\n# contig starts{along}: the first base of the contig lies between first and "
              "last\n")
    out.write("first\tlast\tdrawn at\tname\n")
    for mark in compare.shared_marks(group):
        out.write(f"{mark.first}\t{mark.last}\t{best_position(mark)}\t{mark.name}\n")
