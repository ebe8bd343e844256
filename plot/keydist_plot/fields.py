"""Numbers of the report's fixed columns, read many rows at a time.

A report number is right-aligned in ten characters (spaces, then digits). These helpers take the
bytes of such fields as little-endian integers gathered by numpy and turn them into values, or
tell which of them are well formed, eight characters per 64-bit word and without a Python loop.
"""
import numpy as np

_ONES = 0x0101010101010101
_LOW_NIBBLES = np.uint64(0x0F * _ONES)
_TOP_THREE_BITS = np.uint64(0xE0 * _ONES)
_SPACES = np.uint64(0x20 * _ONES)


def eight_digits(words):
    """Values of eight-character fields (uint64 words, first character in the low byte).

    Spaces count as 0, so a right-aligned field reads as its number. Pairs of digits, then pairs
    of pairs, are combined in place; no lane can carry into the next (99, 9999, 99999999)."""
    x = words & _LOW_NIBBLES
    x = (x * np.uint64(10) + (x >> np.uint64(8))) & np.uint64(0x00FF00FF00FF00FF)
    x = (x * np.uint64(100) + (x >> np.uint64(16))) & np.uint64(0x0000FFFF0000FFFF)
    x = (x * np.uint64(10000) + (x >> np.uint64(32))) & np.uint64(0xFFFFFFFF)
    return x.astype(np.int64)


def two_digits(halves):
    """Values of two-character fields (uint16, first character in the low byte)."""
    first = (halves & np.uint16(0x0F)).astype(np.int64)
    second = ((halves >> np.uint16(8)) & np.uint16(0x0F)).astype(np.int64)
    return first * 10 + second


def ten_digits(halves, words):
    """Values of ten-character fields split as their first two and last eight characters."""
    return two_digits(halves) * 100_000_000 + eight_digits(words)


def field_ok(halves, words):
    """True where a ten-character field (two plus eight bytes) looks like a right-aligned
    number: every byte between 0x20 and 0x3F (spaces, digits and a few signs no report line
    holds there) and the last a digit. Rows must also chain, which catches what this lets by."""
    last = (words >> np.uint64(56)).astype(np.uint8)
    return (((halves & np.uint16(0xE0E0)) == np.uint16(0x2020))
            & ((words & _TOP_THREE_BITS) == _SPACES) & (last >= 0x30) & (last <= 0x39))
