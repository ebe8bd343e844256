"""Several reports in one picture or table: each report's label, colour and marker, the reports
grouped by genome (those of one genome share the windows and contig marks along it), and the
distance bins all of them share. Every report has been summarized on its own, read once as a stream; what is kept of
each (histogram, windows, kept contig marks) is small, so eight cost little more than one.
"""
import os
from dataclasses import dataclass

import numpy as np

from .body import ContigMark

MOST_REPORTS = 8
# Okabe and Ito's palette, which readers with the common colour-vision deficiencies tell apart;
# yellow, the faintest on white, last.
PALETTE = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000",
           "#F0E442")
MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")
COLOURS_ALONE = 4  # with more reports than this, lines carry a marker as well as a colour


@dataclass
class Entry:
    """One report as the picture and the table show it."""
    path: str
    label: str
    summary: object  # summary.Summary
    colour: str
    marker: object  # a matplotlib marker, or None while colours alone tell the lines apart


def entries(paths, summaries, labels=None):
    """The reports in the order given, with the labels given or their default ones."""
    labels = labels or default_labels(paths, summaries)
    styled = len(paths) > COLOURS_ALONE
    return [Entry(path, label, summary, PALETTE[i], MARKERS[i] if styled else None)
            for i, (path, label, summary) in enumerate(zip(paths, labels, summaries))]


def default_labels(paths, summaries):
    """The key-string and the genome file's name; where two reports would read the same (one
    key-string in two files of one name), the report file's name is added to tell them apart."""
    labels = [f"{s.key_string} in {os.path.basename(s.genome_name) or s.genome_name}"
              for s in summaries]
    return [f"{label} ({os.path.basename(path)})" if labels.count(label) > 1 else label
            for label, path in zip(labels, paths)]


def same_genome(a, b):
    """Whether two summaries come from one genome: the same length and number of contigs, and
    the same contig names as far as both kept them. A run keeps only the first and last header
    of a row that holds several, and which headers share a row depends on the key-string, so
    whole name lists are compared only when both reports kept every header."""
    if (a.genome_length, a.contigs) != (b.genome_length, b.contigs):
        return False
    names_a, names_b = [m.name for m in a.marks], [m.name for m in b.marks]
    if _every_header_kept(a) and _every_header_kept(b):
        return names_a == names_b
    return names_a[:1] == names_b[:1] and names_a[-1:] == names_b[-1:]


def _every_header_kept(summary):
    return len(summary.marks) == summary.contigs


def by_genome(shown):
    """The entries in groups of one genome each, in the order each genome first comes."""
    groups = []
    for entry in shown:
        for group in groups:
            if same_genome(group[0].summary, entry.summary):
                group.append(entry)
                break
        else:
            groups.append([entry])
    return groups


def shared_marks(group):
    """The contig marks of reports of one genome. Each report places a contig's start within a
    range set by the row its block fell in, and the start lies in every report's range: where
    the reports kept the same headers, the ranges are narrowed to what they have in common (a
    rare key-string's long rows leave them wide, its reverse complement's may pin them)."""
    kept = [entry.summary.marks for entry in group]
    names = [mark.name for mark in kept[0]]
    if any([mark.name for mark in marks] != names for marks in kept[1:]):
        return kept[0]
    shared = []
    for same in zip(*kept):
        first, last = max(m.first for m in same), min(m.last for m in same)
        shared.append(ContigMark(same[0].name, first, last, same[0].headers)
                      if first <= last else same[0])
    return shared


def shared_edges(summaries):
    """Bin edges from the bin of 1 to the bin of the largest distance of any report: every
    report's histogram uses the first bins of the same edges."""
    return max((s.edges for s in summaries), key=len)


def counts_on(summary, edges):
    """The report's distances per bin on the shared edges (zero past its own largest)."""
    return np.pad(summary.gap_counts, (0, len(edges) - len(summary.edges)))


def expected_on(summary, edges):
    """Distances per bin placed at random at the report's rate, on the shared edges."""
    if summary.model is None:
        return np.zeros(len(edges) - 1)
    return summary.gap_count * summary.model.share(edges)
