"""Numbers and counts as the picture and the table say them: "1 contig" but "2 contigs", whole
numbers with thousands separators, never an exponent, and the sentences on distances that the
picture of one report, of several and the table share.
"""
import math


def plural(count, noun, grouping=True):
    """"1 contig", "2 contigs", "12,345 contigs"."""
    number = f"{count:,}" if grouping else f"{count}"
    return f"{number} {noun}{'' if count == 1 else 's'}"


def amount(value, grouping=True):
    """A measured number: whole from 100 on, else three significant figures, without exponent."""
    if not math.isfinite(value):
        return "n/a"
    if value == 0 or abs(value) >= 99.95:
        return f"{value:,.0f}" if grouping else f"{value:.0f}"
    decimals = max(0, 2 - math.floor(math.log10(abs(value))))
    text = f"{value:.{decimals}f}"
    return text.rstrip("0").rstrip(".") if "." in text else text


def median_text(summary, grouping=True):
    return amount(summary.gap_median, grouping) + ("" if summary.median_exact else " (bin middle)")


def rate_text(summary, grouping=True):
    """How often the key-string stands where it can, and what the places are."""
    places = f"1 in {amount(1 / summary.rate, grouping)} places it can start"
    if summary.genome_file is None:
        return f"{places} (N runs included: no genome file)"
    return f"{places} (N runs left out)"


def random_text(summary, grouping=True):
    """What random placement gives, at which rate; or that it gives nothing for a key-string
    too dense for it."""
    if summary.model is None:
        return f"none at random: {DENSE}, {rate_text(summary, grouping)}"
    return f"at random, {rate_text(summary, grouping)}"


def dense_text(summary):
    """Why no expectation is drawn though there are occurrences, or None."""
    return f"no expectation at random: {DENSE}" if summary.rate and not summary.model else None


DENSE = "too dense for random placement"


def spread_text(summary, grouping=True):
    """The variance ratio and its verdict, or None when there is none."""
    if summary.verdict is None:
        return None
    ratio = summary.dispersion
    ratio = f"{ratio:.2f}" if ratio < 10 else amount(ratio, grouping)
    return f"variance {ratio} times random ({summary.verdict})"


def distances_text(summary, grouping=True):
    """The number of distances, their median and mean."""
    return (f"{plural(summary.gap_count, 'distance', grouping)}, median "
            f"{median_text(summary, grouping)}, mean {amount(summary.gap_mean, grouping)}")


def longer_text(summary, grouping=True):
    """What the variance ratio leaves out: how far the distances past the cutoff reach; None
    when there are none and random placement would hardly give one either."""
    if summary.verdict is None or (not summary.longer and summary.longer_expected < 0.5):
        return None
    cutoff = amount(summary.cutoff, grouping)
    return (f"{plural(summary.longer, 'distance', grouping)} longer than {cutoff} bases (at "
            f"random {amount(summary.longer_expected, grouping)}) counted as {cutoff} in the "
            "variance")


def junction_text(summary, grouping=True):
    """The distances across contig junctions, left out, or None when there are none."""
    if not summary.junction_gaps:
        return None
    return f"{plural(summary.junction_gaps, 'distance', grouping)} across contig junctions left out"
