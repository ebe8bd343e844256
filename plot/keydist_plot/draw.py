"""The picture: one figure, the distances between neighbouring occurrences above and occurrences
per window along the genome below, drawn on a Figure of its own (no pyplot, no global state).

Every text from the report (key-string, file and contig names) is drawn as it is: mathtext is
off, so a '$' in a name stays a '$'.
"""
import math

import matplotlib
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import FuncFormatter, MaxNLocator, NullFormatter

from . import contigs
from .words import (amount, distances_text, junction_text, longer_text, plural, random_text,
                    spread_text)

FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
OBSERVED, EXPECTED, UNFINISHED = "#3b75af", "#d1495b", "#c0392b"
SUPERSCRIPTS = str.maketrans("-0123456789", "\u207b\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079")


def title(summary):
    read = "" if summary.finished else " read"
    counts = (f"{plural(summary.occurrences, 'occurrence')}, "
              f"{plural(summary.genome_length, 'base')}{read}, {plural(summary.contigs, 'contig')}")
    return f"Key-string {summary.key_string} in {summary.genome_name}\n{counts}"


def new_figure(height):
    """A figure 1000 pixels wide on a canvas of its own; draw inside `picture_style()`."""
    figure = Figure(figsize=(10, height), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def picture_style():
    return matplotlib.rc_context({"text.parse_math": False, "svg.hashsalt": "keydist-plot",
                                  "svg.fonttype": "none", "font.size": 10})


def save(figure, path, file_format):
    """Without the software's name or a date, so the same reports give the same file."""
    metadata = {"Software": None} if file_format == "png" else {"Creator": None}
    if file_format != "png":
        metadata["Date"] = None
    figure.savefig(path, format=file_format, metadata=metadata)


def draw(summary, path, file_format):
    """Writes the picture of `summary` to path in "png", "svg" or "pdf"."""
    with picture_style():
        figure = new_figure(7.6)
        top, bottom = figure.subplots(2, 1, height_ratios=(1.15, 1))
        figure.suptitle(title(summary), fontsize=12)
        if not summary.finished:  # as the figure's foot, which the layout makes room for
            figure.supxlabel("UNFINISHED REPORT: the run that wrote it stopped part way; "
                             f"this shows the first {summary.genome_length:,} bases only",
                             color=UNFINISHED, fontweight="bold", fontsize=11)
        draw_distances(top, summary)
        strip = draw_windows(bottom, summary)
        contigs.label_all(figure, [strip] if strip else [])
        save(figure, path, file_format)


def power_of_ten(value, _):
    """Tick label for a logarithmic axis without mathtext: 10 with a superscript exponent."""
    exponent = round(math.log10(value)) if value > 0 else 0
    if value <= 0 or not math.isclose(value, 10.0 ** exponent):
        return ""
    return {0: "1", 1: "10"}.get(exponent, "10" + str(exponent).translate(SUPERSCRIPTS))


def whole_number(value, _):
    return f"{value:,.0f}" if value >= 1 else ""


def distance_axes(ax, title, any_distances):
    """Titles and labels of the distances panel; False, with a note, when there is nothing."""
    ax.set_title(title, loc="left", fontsize=11)
    ax.set_xlabel("distance to the next occurrence (bases)")
    ax.set_ylabel("number of distances\nof that length")
    if not any_distances:
        ax.text(0.5, 0.5, "no distances between neighbouring occurrences to show",
                transform=ax.transAxes, ha="center", va="center")
        ax.set_xticks([])
        ax.set_yticks([])
        return False
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.xaxis.set_major_formatter(FuncFormatter(whole_number))
    ax.yaxis.set_major_formatter(FuncFormatter(power_of_ten))
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.yaxis.set_minor_formatter(NullFormatter())
    return True


def draw_distances(ax, summary):
    title = "\n".join(["Distances between neighbouring occurrences"] + statistics_lines(summary))
    if not distance_axes(ax, title, summary.gap_count > 0):
        return
    # Per distance value, the bin's count over the number of whole distances it holds: log
    # bins of integers have uneven widths, and counts per bin would zigzag with them.
    edges = summary.edges
    widths = (edges[1:] - edges[:-1]).astype(float)
    observed = summary.gap_counts / widths
    expected = summary.expected_counts / widths
    floor = observed[observed > 0].min() / 4
    seen = "\n".join(filter(None, [f"observed: {plural(summary.gap_count, 'distance')}",
                                    junction_text(summary)]))
    ax.stairs(observed, edges, fill=True, color=OBSERVED, alpha=0.75, label=seen,
              baseline=floor)
    middles = [math.sqrt(low * (high - 1)) for low, high in zip(edges[:-1], edges[1:])]
    shown = expected >= floor
    ax.plot([m for m, s in zip(middles, shown) if s], expected[shown], color=EXPECTED,
            marker="o", markersize=3.5, linewidth=1.8 if summary.model else 0,
            label=random_text(summary).replace(" (", "\n(", 1))
    ax.set_ylim(floor, max(observed.max(), expected.max()) * 4)
    ax.set_xlim(edges[0], edges[-1])
    ax.legend(loc="upper right", fontsize=9)


def statistics_lines(summary):
    """Under the panel's title: the distances' count and median, then their mean and variance
    ratio up to the cutoff, and the longer ones left out of those."""
    if not summary.gap_count:
        return [junction_text(summary) or "no two occurrences"]
    spread = spread_text(summary)
    first = distances_text(summary) + (f";  {spread}" if spread else "")
    return list(filter(None, [first, longer_text(summary)]))


def genome_unit(length):
    if length >= 1_000_000:
        return 1e6, "Mb"
    if length >= 10_000:
        return 1e3, "kb"
    return 1, "bases"


def draw_windows(ax, summary):
    scale, unit = genome_unit(summary.genome_length)
    expected = summary.rate * summary.window
    ax.set_title(f"Occurrences per window of {plural(summary.window, 'base')}\n"
                 f"dashed: {amount(expected)} per window, occurrences placed at random",
                 loc="left", fontsize=11)
    ax.set_xlabel(f"position along the genome ({unit})")
    ax.set_ylabel("occurrences in window")
    counts = summary.window_counts
    if not len(counts):
        ax.text(0.5, 0.5, "no bases: no windows to show", transform=ax.transAxes,
                ha="center", va="center")
        return None
    edges = [min(i * summary.window, summary.genome_length) / scale
             for i in range(len(counts) + 1)]
    ax.stairs(counts, edges, fill=True, color=OBSERVED, alpha=0.75)
    ax.axhline(expected, color=EXPECTED, linestyle="--", linewidth=1.2)
    ax.set_xlim(0, summary.genome_length / scale)
    ax.set_ylim(0, max(counts.max(), expected) * 1.22 + 0.5)
    if not summary.finished:
        report_ends(ax, edges[-1])
    genome_ticks(ax, scale)
    strip = contigs.Strip(ax, summary.marks, summary.genome_length, scale)
    contigs.draw_lines(strip)
    return strip


def report_ends(ax, at):
    ax.axvline(at, color=UNFINISHED, linestyle=":", linewidth=2)
    ax.text(at, ax.get_ylim()[1] * 0.5, " report ends here ", color=UNFINISHED,
            ha="right", va="center", rotation=90)


def genome_ticks(ax, scale):
    """Whole numbers with thousands separators on both axes of a panel along the genome."""
    if scale == 1:
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.6g}"))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.6g}"))

