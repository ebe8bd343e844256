"""The distances between neighbouring occurrences if the key-string fell at random at the observed
rate p: bases drawn independently, each letter of the key-string with chance q = p^(1/L).

An occurrence at x then recurs at x + d, for d < L, only where the key-string overlaps itself
at shift d, with chance q^d (the letters the shift adds), and for d >= L with chance p. The
occurrences form a renewal process: with u(d) those chances (u(0) = 1), the distance D has
P(D = d) = f(d) where u(d) = sum f(k) u(d - k) over k = 1..d. f is worked out term by term up
to HEAD and continued geometrically beyond, at the decay rate of the generating function's
nearest pole (the other poles lie far out, so by then their terms are below rounding). The mean
is 1/p and the variance (2 C(1) - 2pL - 1) / p^2 + 1/p, with C(1) = 1 + sum of u(d), 0 < d < L.

The chances are those of independent bases while the k different letters of the key-string
leave room, k q <= 1; past that (a long key-string of a repeat, more common than its letters
make it) they still make a sound renewal process as long as no f(d) turns negative. A
key-string so dense that one does (a tandem repeat's own unit in a small genome) has no
expectation at random: TooDense.
"""
import math

import numpy as np


class TooDense(ValueError):
    """The rate is higher than bases drawn independently could give the key-string."""


def self_overlaps(key):
    """The shifts d, 0 < d < L, at which the key-string overlaps itself."""
    return [d for d in range(1, len(key)) if key[d:] == key[:len(key) - d]]


class RandomPlacement:
    def __init__(self, key, rate):
        length, p = len(key), min(float(rate), 1.0)
        if not 0 < p:
            raise ValueError("a random placement needs a positive rate")
        q = p ** (1 / length)
        u = np.zeros(length)
        u[0] = 1.0
        for d in self_overlaps(key):
            u[d] = q ** d
        self.rate, self.length, self.correlation = p, length, u
        self.mean = 1 / p
        self.variance = (2 * u.sum() - 2 * p * length - 1) / p ** 2 + 1 / p
        self.head = max(256, 16 * length)
        f = self._terms(u, p) if p < 1 else np.eye(1, self.head + 1, 1)[0]
        if f.min() < -1e-12:
            raise TooDense(f"{key} stands more often than random placement can put it")
        f = np.maximum(f, 0.0)
        epsilon = self._pole(u, p, f) if p < 1 and f[-1] > 0 else math.inf
        if not epsilon > 0:
            raise TooDense(f"{key} stands more often than random placement can put it")
        self.log_decay = -math.log1p(epsilon)  # log of the ratio of f(d + 1) to f(d) in the tail
        tail = f[-1] * (1 + epsilon) / epsilon if f[-1] > 0 else 0.0  # P(D >= head)
        total = f[1:-1].sum() + tail
        self.terms = f / total
        self.tail = tail / total
        # at_least[d] = P(D >= d) for d <= head
        self.at_least = np.append(np.cumsum(self.terms[-2::-1])[::-1] + self.tail, self.tail)
        self.at_least[0] = 1.0

    def _terms(self, u, p):
        """f(0..head) from the renewal equation; chances u(d) beyond L - 1 are all p. Below
        zero only by rounding, or where the rate is too high for a renewal process."""
        length = len(u)
        f, cumulative = np.zeros(self.head + 1), np.zeros(self.head + 1)
        for d in range(1, self.head + 1):
            near = min(length - 1, d - 1)
            value = (u[d] if d < length else p) - np.dot(u[1:near + 1], f[d - 1:d - near - 1:-1])
            if d > length:
                value -= p * cumulative[d - length]
            f[d] = value
            cumulative[d] = cumulative[d - 1] + f[d]
        return f

    @staticmethod
    def _pole(u, p, f):
        """epsilon > 0 with epsilon C(1 + epsilon) = p (1 + epsilon)^L: the pole 1 + epsilon of
        the generating function nearest to 1, to which the terms' own ratio f(d) / f(d + 1)
        has come by `head`; Newton's method takes it to the last digit."""
        length, coefficients = len(u), u[::-1]
        slope = np.polyder(coefficients) if length > 1 else np.zeros(1)
        epsilon = (f[-2] - f[-1]) / f[-1]
        for _ in range(50):
            z = 1 + epsilon
            value = epsilon * np.polyval(coefficients, z) - p * z ** length
            change = value / (np.polyval(coefficients, z) + epsilon * np.polyval(slope, z)
                              - p * length * z ** (length - 1))
            epsilon -= change
            if abs(change) <= 1e-15 * epsilon:
                break
        return epsilon

    def at_least_of(self, d):
        """P(D >= d) for an array of distances."""
        d = np.asarray(d, np.float64)
        inside = self.at_least[np.clip(d, 0, self.head).astype(np.int64)]
        if not self.tail:
            return inside
        return np.where(d < self.head, inside,
                        self.tail * np.exp(np.maximum(d - self.head, 0) * self.log_decay))

    def share(self, edges):
        """The chance of each bin [edges[i], edges[i + 1])."""
        at_least = self.at_least_of(edges)
        return np.maximum(at_least[:-1] - at_least[1:], 0.0)

    def cutoff(self, beyond):
        """The shortest distance T that random placement exceeds with chance at most `beyond`."""
        if self.tail <= beyond:
            return int(np.argmax(self.at_least[1:] <= beyond))
        return self.head - 1 + math.ceil(math.log(beyond / self.tail) / self.log_decay)

    def within(self, longest):
        """(chance, mean, variance) of the distances of at most `longest` bases. Past `head` the
        sums are closed forms, whole to rounding where (longest - head)(1 - r) is not tiny: so
        at every cutoff, since a tail that starts near 1 decays to 1/1000 only after that."""
        top = min(longest, self.head - 1)
        d = np.arange(1, top + 1, dtype=np.float64)
        f = self.terms[1:top + 1]
        sums = [f.sum(), f @ d, f @ (d * d)]
        if longest >= self.head:
            sums = [a + b for a, b in zip(sums, self._tail_sums(longest - self.head))]
        chance, mean = sums[0], sums[1] / sums[0]
        return chance, mean, max(sums[2] / chance - mean * mean, 0.0)

    def capped(self, longest):
        """(chance of a longer distance, mean, variance) of the distances with those longer
        than `longest` counted as `longest`."""
        chance, mean, variance = self.within(longest)
        longer = max(1.0 - chance, 0.0)
        capped_mean = chance * mean + longer * longest
        squares = chance * (variance + mean * mean) + longer * longest * longest
        return longer, capped_mean, max(squares - capped_mean * capped_mean, 0.0)

    def _tail_sums(self, last):
        """Sums of P(D = d) d^m, m = 0, 1, 2, over d = head .. head + last, in closed form:
        P(D = head + x) = f(head) r^x, and sum x^m r^x to infinity is 1/(1-r), r/(1-r)^2,
        r(1+r)/(1-r)^3, from which the part beyond `last` is taken away."""
        r = math.exp(self.log_decay)
        gap = -math.expm1(self.log_decay)  # 1 - r without rounding
        full = [1 / gap, r / gap ** 2, r * (1 + r) / gap ** 3]
        m = last + 1
        rest = math.exp(m * self.log_decay)
        sums = [full[0] - rest * full[0], full[1] - rest * (full[1] + m * full[0]),
                full[2] - rest * (full[2] + 2 * m * full[1] + m * m * full[0])]
        start, scale = self.head, self.tail * gap  # f(head)
        return [scale * sums[0], scale * (start * sums[0] + sums[1]),
                scale * (start * start * sums[0] + 2 * start * sums[1] + sums[2])]
