"""keydist-plot: a keydist report drawn as a picture (distances between neighbouring occurrences,
occurrences per window along the genome) and, if asked, written as a table. The report is read
once as a stream in fixed memory, through packed.py when compressed; report.py, body.py and
lines.py read it, key.py and tallies.py reduce it, genome.py reads the genome file if one is
given, chance.py says what random placement would give, summary.py ties them together, draw.py,
overlay.py and table.py write the results in the words of words.py."""
