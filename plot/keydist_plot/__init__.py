"""keydist-plot: a keydist report drawn as a picture (distances between neighbouring occurrences,
occurrences per window along the genome) and, if asked, written as a table. The report is read
once as a stream in fixed memory; report.py, body.py and lines.py read it, key.py and tallies.py
reduce it, summary.py ties them together, draw.py and table.py write the results."""
