"""Random placement held against a count made another way: the bases after an occurrence drawn
one at a time through the key-string's matching automaton, the chance of each distance summed
over every state. The renewal model must give the same chances term by term, past the point
where it turns geometric, and the same mean, variance, cutoff, and moments of the distances up
to a length and of the distances capped at it."""
import math

import numpy as np
import pytest

from keydist_plot.chance import RandomPlacement, self_overlaps


def automaton_chances(key, rate, longest):
    """P(D = d), d = 0..longest: each letter of the key-string has chance q = rate^(1/L), and
    one other letter takes the rest."""
    q = rate ** (1 / len(key))
    letters = sorted(set(key))
    chances = [q] * len(letters) + [1 - q * len(letters)]
    letters.append("#")
    assert chances[-1] >= -1e-12

    def step(state, letter):  # the longest prefix of the key-string the text now ends with
        text = key[:state] + letter
        return next(k for k in range(min(len(key), len(text)), -1, -1)
                    if text.endswith(key[:k]))

    # After an occurrence the text ends with the whole key-string (state L).
    moves = [[step(s if s < len(key) else len(key), c) for c in letters]
             for s in range(len(key) + 1)]
    weights = np.zeros(len(key) + 1)
    weights[len(key)] = 1.0
    out = np.zeros(longest + 1)
    for d in range(1, longest + 1):
        after = np.zeros(len(key) + 1)
        for s in range(len(key) + 1):
            for c, chance in enumerate(chances):
                after[moves[s][c]] += weights[s] * chance
        out[d] = after[len(key)]
        after[len(key)] = 0.0  # the next occurrence ends the distance
        weights = after
    return out


CASES = [("A", 0.3), ("AA", 0.09), ("GATC", 1 / 256), ("ACA", 0.01), ("AAAA", 0.3 ** 4),
         ("ACGACG", 0.2 ** 6), ("GAATTC", 1 / 4096), ("TTAGGGTTA", 0.25 ** 9)]


def test_self_overlaps():
    assert [self_overlaps(k) for k in ("GATC", "AA", "ACA", "AAAA", "ACGACG", "GAATTC")] == [
        [], [1], [2], [1, 2, 3], [3], []]


@pytest.mark.parametrize("key, rate", CASES)
def test_the_chance_of_each_distance(key, rate):
    model = RandomPlacement(key, rate)
    longest = model.head + 150  # past where the terms turn geometric
    exact = automaton_chances(key, rate, longest)
    d = np.arange(1, longest + 1)
    got = model.share(np.append(d, longest + 1))
    assert got == pytest.approx(exact[1:], rel=1e-9, abs=1e-15)
    # A distance shorter than L only where the key-string overlaps itself (AAAA not at 2:
    # the bases that put it there put it at 1 first).
    short = [k for k in range(1, len(key)) if exact[k] > 0]
    assert set(short) <= set(self_overlaps(key)) and bool(short) == bool(self_overlaps(key))


@pytest.mark.parametrize("key, rate", [case for case in CASES if case[1] > 1e-3])
def test_mean_variance_cutoff_and_the_distances_up_to_it(key, rate):
    model = RandomPlacement(key, rate)
    exact = automaton_chances(key, rate, int(60 / rate))  # the rest is below rounding
    d = np.arange(len(exact))
    mean = exact @ d
    assert (model.mean, model.variance) == pytest.approx((mean, exact @ (d - mean) ** 2),
                                                          rel=1e-9)
    cutoff = model.cutoff(1e-3)
    past = 1 - np.cumsum(exact)  # past[t] = P(D > t)
    assert past[cutoff] <= 1e-3 < past[cutoff - 1]
    for longest in (cutoff, 3 * cutoff):
        kept = exact[:longest + 1]
        chance, kept_mean = kept.sum(), kept @ d[:longest + 1] / kept.sum()
        variance = kept @ (d[:longest + 1] - kept_mean) ** 2 / chance
        assert model.within(longest) == pytest.approx((chance, kept_mean, variance), rel=1e-9)
        capped = np.minimum(d, longest)
        mean = exact @ capped
        assert model.capped(longest) == pytest.approx(
            (1 - chance, mean, exact @ (capped - mean) ** 2), rel=1e-9)


def test_a_rare_key_string_far_out_in_its_tail():
    """Distances of millions of bases: the closed forms past the exact terms. The key-string
    overlaps itself at 4 and 8, so occurrences come in clumps, C(1) = 1 + q^4 + q^8 to a clump;
    far out P(D > t) is (1 / C) exp(-p t / C)."""
    p = 1e-7
    q = p ** (1 / 12)
    clump = 1 + q ** 4 + q ** 8
    model = RandomPlacement("ACGTACGTACGT", p)
    cutoff = model.cutoff(1e-3)
    assert cutoff == pytest.approx(clump / p * math.log(1e3 / clump), rel=1e-6)
    chance, mean, variance = model.within(10 ** 12)
    assert (chance, mean, variance) == pytest.approx((1, model.mean, model.variance), rel=1e-9)
    assert model.within(cutoff)[0] == pytest.approx(1 - 1e-3, rel=1e-6)


def test_every_base_an_occurrence():
    model = RandomPlacement("AA", 1.0)
    assert model.share(np.array([1, 2, 3])).tolist() == [1.0, 0.0]
    assert (model.mean, model.variance, model.cutoff(1e-3)) == (1.0, 0.0, 1)
