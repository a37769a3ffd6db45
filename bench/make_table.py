#!/usr/bin/env python3
"""Writes a table of qPCR-like Ct values for the benchmarks of whole runs.

Usage: make_table.py GENES SAMPLES OUTPUT [SEED]

A header line (Gene, then S1 .. Sn) and one line per gene (gene1 ..), the
values uniform in 15 to 35 with four decimals; the same seed gives the same
bytes. Every 70th gene has an empty cell and every 90th an NA, so the
reader's filter drops a few rows. The tables are large: write them outside
the repository (the benchmarks take a folder such as /tmp).
"""
import random
import sys


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__.strip().splitlines()[2])
    genes, samples, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 20261225)
    with open(path, "w", newline="\n") as out:
        out.write("Gene\t" + "\t".join(f"S{s}" for s in range(1, samples + 1)) + "\n")
        for g in range(genes):
            cells = [f"{rng.uniform(15.0, 35.0):.4f}" for _ in range(samples)]
            if g % 70 == 69:
                cells[samples // 2] = ""
            if g % 90 == 89:
                cells[-1] = "NA"
            out.write(f"gene{g + 1}\t" + "\t".join(cells) + "\n")


if __name__ == "__main__":
    main()
