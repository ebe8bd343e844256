"""The picture of several reports: their distances as step lines on the logarithmic bins they
share, each with its expectation at random dashed in the same colour, and below, one strip along
each genome with one line per report of that genome. The legend beside the distances gives each
report's label and statistics; an unfinished report is marked there in red.
"""
import numpy as np
from matplotlib.lines import Line2D

from . import compare, contigs, draw
from .words import dense_text, distances_text, junction_text, plural, spread_text

DISTANCES_HEIGHT = 4.4  # inches for the figure's title and the distances panel
MARKS_ALONG = 12  # markers on a line along the genome, staggered between its reports


def draw_several(shown, groups, path, file_format):
    """Writes the picture of the entries `shown`, grouped by genome, to path."""
    strip_height = 3.2 if len(groups) <= 2 else 2.3
    with draw.picture_style():
        figure = draw.new_figure(DISTANCES_HEIGHT + strip_height * len(groups))
        heights = [DISTANCES_HEIGHT - 0.6] + [strip_height] * len(groups)
        axes = figure.subplots(1 + len(groups), 1, squeeze=False, height_ratios=heights)
        figure.suptitle(title(shown, groups), fontsize=12)
        unfinished = sum(not entry.summary.finished for entry in shown)
        if unfinished:
            figure.supxlabel(f"UNFINISHED REPORT{'S' if unfinished > 1 else ''}, marked in the "
                             "legend: the run that wrote it stopped part way; drawn as far as "
                             "it goes", color=draw.UNFINISHED, fontweight="bold", fontsize=11)
        draw_distances(axes[0, 0], shown)
        strips = [draw_strip(ax, group) for ax, group in zip(axes[1:, 0], groups)]
        contigs.label_all(figure, [strip for strip in strips if strip])
        draw.save(figure, path, file_format)


def listing(items, noun):
    """Up to three names joined in words, or how many there are."""
    items = list(dict.fromkeys(items))
    if len(items) > 3:
        return f"{len(items)} {noun}"
    return " and ".join([", ".join(items[:-1])] + items[-1:]) if len(items) > 1 else items[0]


def title(shown, groups):
    keys = [entry.summary.key_string for entry in shown]
    genomes = [entry.summary.genome_name for entry in shown]
    several = "s" if len(set(keys)) > 1 else ""
    first = groups[0][0].summary
    counts = (f"{len(shown)} reports of one genome: {plural(first.genome_length, 'base')}, "
              f"{plural(first.contigs, 'contig')}" if len(groups) == 1
              else f"{len(shown)} reports of {len(groups)} genomes")
    return (f"Key-string{several} {listing(keys, 'key-strings')} in "
            f"{listing(genomes, 'genomes')}\n{counts}")


def draw_distances(ax, shown):
    summaries = [entry.summary for entry in shown]
    heading = ("Distances between neighbouring occurrences\nsteps: observed; dashed: "
               "occurrences placed at random at the same rate")
    if draw.distance_axes(ax, heading, any(s.gap_count for s in summaries)):
        edges = compare.shared_edges(summaries)
        widths = np.diff(edges).astype(float)
        # Per distance value, as in the picture of one report: bins of integers on a
        # logarithmic scale have uneven widths.
        observed = [compare.counts_on(s, edges) / widths for s in summaries]
        expected = [compare.expected_on(s, edges) / widths for s in summaries]
        floor = min(o[o > 0].min() for o in observed if o.any()) / 4
        for entry, seen, random in zip(shown, observed, expected):
            if entry.summary.gap_count:
                distance_lines(ax, entry, edges, seen, random, floor)
        ax.set_ylim(floor, max(max(o.max(), e.max()) for o, e in zip(observed, expected)) * 4)
        ax.set_xlim(edges[0], edges[-1])
    handles = [Line2D([], [], color=entry.colour, marker=entry.marker, linewidth=1.6)
               for entry in shown]
    legend = ax.legend(handles, [legend_text(entry) for entry in shown], loc="upper left",
                       bbox_to_anchor=(1.01, 1), fontsize=8, frameon=False, labelspacing=0.8)
    for entry, text in zip(shown, legend.get_texts()):
        if not entry.summary.finished:
            text.set_color(draw.UNFINISHED)


def distance_lines(ax, entry, edges, seen, random, floor):
    """A report's histogram over its own bins, broken where a bin is empty (a drop to the floor
    at each would hide the other reports' lines), and its expectation where it rises above the
    floor, at the bins' middles."""
    own = len(entry.summary.edges) - 1
    ax.stairs(np.where(seen[:own] > 0, seen[:own], np.nan), edges[:own + 1], baseline=None,
              color=entry.colour, linewidth=1.6)
    middles = np.sqrt(edges[:-1] * (edges[1:] - 1.0))
    if entry.marker:
        filled = seen > 0
        ax.plot(middles[filled], seen[filled], linestyle="none", marker=entry.marker,
                color=entry.colour, markersize=4.5)
    above = random >= floor
    ax.plot(middles[above], random[above], color=entry.colour, linestyle="--", linewidth=1.1)


def legend_text(entry):
    """Label, occurrences, mean, median, variance ratio and the distances left out; an
    unfinished report says so."""
    s = entry.summary
    lines = [entry.label]
    if not s.finished:
        lines.append(f"UNFINISHED: the first {plural(s.genome_length, 'base')} only")
    if not s.gap_count:
        lines.append(f"{plural(s.occurrences, 'occurrence')}: no distances")
    else:
        lines.append(f"{plural(s.occurrences, 'occurrence')}: {distances_text(s)}")
    return "\n".join(filter(None, lines + [spread_text(s), dense_text(s), junction_text(s)]))


def draw_strip(ax, group):
    """The reports of one genome along it, with the contig marks they place in common."""
    first = group[0].summary
    scale, unit = draw.genome_unit(first.genome_length)
    names = listing([entry.summary.genome_name for entry in group], "files")
    ax.set_title(f"Along {names}: occurrences per window of {plural(first.window, 'base')}\n"
                 "dashed: occurrences placed at random at the same rate", loc="left",
                 fontsize=11)
    ax.set_xlabel(f"position along the genome ({unit})")
    ax.set_ylabel("occurrences in window")
    if not len(first.window_counts):
        ax.text(0.5, 0.5, "no bases: no windows to show", transform=ax.transAxes,
                ha="center", va="center")
        return None
    edges = np.minimum(np.arange(len(first.window_counts) + 1) * first.window,
                       first.genome_length) / scale
    every = max(1, len(edges) // MARKS_ALONG)
    highest = 0
    for k, entry in enumerate(group):
        counts, expected = entry.summary.window_counts, entry.summary.rate * first.window
        ax.plot(edges, np.append(counts, counts[-1]), drawstyle="steps-post",
                color=entry.colour, linewidth=1.2, marker=entry.marker, markersize=4.5,
                markevery=(k * every // len(group), every))
        ax.axhline(expected, color=entry.colour, linestyle="--", linewidth=1.0)
        highest = max(highest, counts.max(), expected)
    # A little room at both ends, so a peak in the first or last window clears the frame.
    ax.set_xlim(-0.005 * first.genome_length / scale, 1.005 * first.genome_length / scale)
    ax.set_ylim(0, highest * 1.22 + 0.5)
    if not first.finished:
        draw.report_ends(ax, edges[-1])
    draw.genome_ticks(ax, scale)
    strip = contigs.Strip(ax, compare.shared_marks(group), first.genome_length, scale)
    contigs.draw_lines(strip)
    return strip
