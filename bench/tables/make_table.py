#!/usr/bin/env python3
"""Writes a random expression table for the benchmarks of large tables.

Usage: make_table.py GENES SAMPLES OUT.tsv [SEED]

Ct-like values: a level per gene, an effect per sample and noise of a
spread per gene, three decimals. The file is generated, never committed.
"""
import random
import sys


def main() -> None:
    genes, samples, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    effect = [rng.gauss(0.0, 1.0) for _ in range(samples)]
    with open(path, "w") as out:
        out.write("Gene\t" + "\t".join(f"S{s + 1}" for s in range(samples)) + "\n")
        for g in range(genes):
            level, spread = rng.uniform(15.0, 35.0), rng.uniform(0.1, 2.0)
            row = (f"{level + e + spread * rng.gauss(0.0, 1.0):.3f}" for e in effect)
            out.write(f"G{g + 1}\t" + "\t".join(row) + "\n")


if __name__ == "__main__":
    main()
