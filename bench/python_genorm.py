#!/usr/bin/env python3
"""geNorm k = 3 on 300 genes x 50 samples through Python and through the
command: the wall time of the whole call (the table in, the ten best out)
against the whole run of the program on the same table, runs alternated,
best of each.

    python bench/python_genorm.py [--binary build/normscan] [--threads 3] [--repeats 3]

Needs the package installed (pip install ./python) in the interpreter that
runs it. Figures depend on what else runs on the machine: the load average
is printed first.
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import pandas as pd

import normscan


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/normscan")
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(20020618)
    genes, samples = 300, 50
    values = 22 + 3 * rng.normal(size=(genes, 1)) + rng.normal(size=(genes, samples))
    frame = pd.DataFrame(values, index=[f"gene{i}" for i in range(genes)],
                         columns=[f"sample{j}" for j in range(samples)])
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"normscan {normscan.__version__}; geNorm k = 3, {genes} x {samples}, "
          f"{args.threads} threads; load {load}")

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.tsv")
        frame.to_csv(path, sep="\t", float_format="%.17g")
        command = [args.binary, "genorm", path, "-k", "3", "--threads", str(args.threads),
                   "--format", "json", "--quiet"]
        timings = {"command": [], "python (DataFrame)": [], "python (file)": []}
        outputs = {}
        for _ in range(args.repeats):
            start = time.perf_counter()
            outputs["command"] = subprocess.run(command, check=True, capture_output=True,
                                                text=True).stdout
            timings["command"].append(time.perf_counter() - start)
            start = time.perf_counter()
            normscan.genorm(frame, k=3, threads=args.threads)
            timings["python (DataFrame)"].append(time.perf_counter() - start)
            start = time.perf_counter()
            outputs["python"] = normscan.genorm(path, k=3, threads=args.threads).to_json()
            timings["python (file)"].append(time.perf_counter() - start)
        if outputs["command"] != outputs["python"]:
            raise SystemExit("the package's JSON differs from the command's")
    base = min(timings["command"])
    for name, times in timings.items():
        print(f"  {name:20s} {min(times):7.3f} s   {min(times) / base:5.3f} x the command")


if __name__ == "__main__":
    main()
