"""Contig starts on a panel along the genome: a line at each, and over each contig its name where
the name fits in the contig's stretch, else a number that a key beside the panel names. Labels
never overlap: each is placed clear of the one before it in its row, and starts too close to
number are left as lines alone, the key saying how many (the table lists every one kept).
"""
import math
from dataclasses import dataclass, field

from matplotlib.font_manager import FontProperties

from .tallies import best_position

NAME_LENGTH = 24  # contig names are cut to this many characters on the picture
FONT_SIZE = 8
GAP = 4  # pixels between two labels in a row, and from a start's line to its number
NUMBER_ROWS = 2  # numbers of close starts take turns between rows under the top edge
APART = 3  # pixels: a start closer than this to both neighbours is inside a crowd, not numbered
LINE, TEXT = "#444444", "#333333"


@dataclass
class Strip:
    """A panel along one genome, its contig marks and where they are drawn."""
    ax: object
    marks: list
    genome_length: int
    scale: float  # bases per unit of the x axis
    key: object = None  # the text beside the panel that names numbered starts, once needed


@dataclass
class Plan:
    """Labels in pixels from the panel's left edge."""
    names: list = field(default_factory=list)  # (mark index, centre)
    numbers: list = field(default_factory=list)  # (mark index, left edge, row)
    bare: int = 0  # starts neither named nor numbered

    @property
    def needs_key(self):
        return bool(self.numbers or self.bare)


def short_name(header):
    """A contig's name for the picture: the header's first word without '>', cut short."""
    words = header.lstrip(">").split()
    name = words[0] if words else header
    return name if len(name) <= NAME_LENGTH else name[:NAME_LENGTH - 1] + "…"


def draw_lines(strip):
    """A line where each contig starts but at base 1, fainter the more there are."""
    starts = [(best_position(m) - 1) / strip.scale for m in strip.marks]
    if not starts:
        return
    shade = max(0.25, min(0.8, 40 / len(starts)))
    strip.ax.vlines(starts[1:] if starts[0] == 0 else starts, 0, 1,
                    transform=strip.ax.get_xaxis_transform(), color=LINE, linewidth=0.8,
                    alpha=shade)


def plan_labels(starts, ends, name_width, number_width, most_numbered):
    """Which contig gets its name and which a number, left to right.

    starts, ends: each contig's stretch in pixels; name_width(i): the width of contig i's name,
    or None when it cannot fit; number_width(n): that of number n. A name is centred in its
    stretch, moved right to clear the label before it; a number stands just right of its line,
    in the first row where it clears the label before it, unless the start stands in a crowd of
    starts (a busy assembly), where the first few numbers would tell nothing."""
    plan = Plan()
    row_ends = [-math.inf] * NUMBER_ROWS
    for i, (start, end) in enumerate(zip(starts, ends)):
        width = name_width(i)
        if width is not None:
            left = max((start + end - width) / 2, row_ends[0] + GAP)
            if left + width <= end - GAP / 2:
                plan.names.append((i, left + width / 2))
                row_ends[0] = left + width
                continue
        left = start + GAP / 2
        row = next((r for r in range(NUMBER_ROWS) if left >= row_ends[r] + GAP), None)
        apart = max(end - start, start - starts[i - 1] if i else math.inf)
        if row is None or len(plan.numbers) >= most_numbered or apart < APART:
            plan.bare += 1
            continue
        plan.numbers.append((i, left, row))
        row_ends[row] = left + number_width(len(plan.numbers))
    return plan


def label_all(figure, strips):
    """Labels the contig starts of every strip. A key beside a panel narrows every panel of the
    figure, so labels are planned at the width the panels have once every key needed is there."""
    strips = [strip for strip in strips if strip.marks]
    if not strips:
        return
    renderer = figure.canvas.get_renderer()
    font = FontProperties(size=FONT_SIZE)

    def width(text):
        return renderer.get_text_width_height_descent(text, font, ismath=False)[0]

    while True:
        figure.canvas.draw()
        plans = [_plan(strip, width) for strip in strips]
        waiting = [(s, p) for s, p in zip(strips, plans) if p.needs_key and s.key is None]
        if not waiting:
            break
        for strip, _ in waiting:  # as wide as the key can get: the panels only widen after
            longest = max((short_name(m.name) for m in strip.marks), key=width)
            most = len(strip.marks)
            strip.key = strip.ax.text(1.01, 1, f"contig starts\n{most}  {longest}\n"
                                      f"{bare_note(most)}", transform=strip.ax.transAxes,
                                      ha="left", va="top", fontsize=FONT_SIZE, color=TEXT)
    for strip, plan in zip(strips, plans):
        _place(strip, plan)


def bare_note(count):
    return f"+{count:,} too close to label"


def _plan(strip, width):
    ax = strip.ax
    left, right = ax.get_xlim()
    pixels = ax.get_window_extent().width / (right - left)
    starts = [((best_position(m) - 1) / strip.scale - left) * pixels for m in strip.marks]
    ends = starts[1:] + [(strip.genome_length / strip.scale - left) * pixels]
    names = [short_name(m.name) for m in strip.marks]

    def name_width(i):  # measured only where it might fit: a busy genome keeps 20,000 marks
        return width(names[i]) if ends[i] - starts[i] >= 3 * len(names[i]) else None

    lines = int(ax.get_window_extent().height / _line_height(ax))
    return plan_labels(starts, ends, name_width, lambda n: width(str(n)), max(1, lines - 2))


def _line_height(ax):
    return FONT_SIZE * 1.2 * ax.figure.dpi / 72


def _place(strip, plan):
    ax = strip.ax
    left, right = ax.get_xlim()
    units = (right - left) / ax.get_window_extent().width
    height = ax.get_window_extent().height
    for i, centre in plan.names:
        ax.text(left + centre * units, 0.985, short_name(strip.marks[i].name),
                transform=ax.get_xaxis_transform(), ha="center", va="top", fontsize=FONT_SIZE,
                color=TEXT)
    key = ["contig starts"]
    for number, (i, x, row) in enumerate(plan.numbers, 1):
        ax.text(left + x * units, 0.985 - row * _line_height(ax) / height, str(number),
                transform=ax.get_xaxis_transform(), ha="left", va="top", fontsize=FONT_SIZE,
                color=TEXT)
        key.append(f"{number}  {short_name(strip.marks[i].name)}")
    if plan.bare:
        key.append(bare_note(plan.bare))
    if strip.key is not None:
        strip.key.set_text("\n".join(key))
