"""What the first rows of a report tell about the key-string: its length, and whether it stands
at position 1 (the first row starts there whether or not it does).

The heading shows the key-string answer as typed after its first L characters, so L is at most
the run of A, C, G, T, N the answer opens with. Every row after the first starts with the
key-string, so the bases a row shows (with those of the rows after it while they are shown
whole) bound L further. Position 1 counts as an occurrence only when the bases shown there prove
it; with R smaller than L they may not, and the first gap is then left out.
"""

BASES = "ACGTN"
LONGEST = 64
ROWS_READ = 1000  # of the first rows, enough to settle L on any but contrived genomes


def key_run(token):
    """The leading run of key-string bases of the heading's answer."""
    n = 0
    while n < len(token) and n < LONGEST and token[n] in BASES:
        n += 1
    return token[:n]


def shown_from(rows, i, limit=LONGEST):
    """The genome's bases from row i's position on, as far as the rows show them (a row shown
    whole runs into the next; a cut row ends what is known)."""
    text = ""
    for j in range(i, len(rows)):
        _, distance, bases, cut = rows[j]
        text += bases
        if cut or len(bases) != distance or len(text) >= limit:
            break
    return text[:limit]


def common_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


def key_length(token, rows):
    """The longest key-string length the heading and the first rows allow (at least 1)."""
    run = key_run(token)
    length = len(run)
    for i in range(1, min(len(rows), ROWS_READ)):
        if rows[i][0] is None:
            continue
        shown = shown_from(rows, i)
        agree = common_prefix(shown, run)
        if agree < min(len(shown), len(run)):
            length = min(length, agree)
    return max(1, length)


def first_row_is_occurrence(token, length, rows):
    """Whether the key-string stands at position 1, as far as the first rows show it."""
    if not rows or rows[0][0] != 1:
        return False
    shown = shown_from(rows, 0)
    return len(shown) >= length and shown[:length] == key_run(token)[:length]
