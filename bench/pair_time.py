#!/usr/bin/env python3
"""Time two whole commands in turn: A B A B ...

usage: pair_time.py RUNS 'COMMAND A' 'COMMAND B'

Each command is split as a shell splits words and run without a shell, its
output thrown away. One warm-up run of each is not counted. A run's wall
time is a monotonic clock around the child; its peak memory is the kernel's
maximum resident set of that child (wait4). The ratio A/B is taken pair by
pair, so a machine whose speed drifts during the call still gives a fair
ratio. Prints the medians: "A S s M MiB, B S s M MiB, A/B R".
"""
import os
import shlex
import statistics
import subprocess
import sys
import time


def run(argv):
    start = time.monotonic()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"pair_time: {shlex.join(argv)} exited with {child.returncode}")
    return wall, usage.ru_maxrss / 1024.0


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    runs = int(sys.argv[1])
    a, b = shlex.split(sys.argv[2]), shlex.split(sys.argv[3])
    run(a)
    run(b)
    times = {"a": [], "b": [], "ratio": []}
    peaks = {"a": [], "b": []}
    for _ in range(runs):
        ta, pa = run(a)
        tb, pb = run(b)
        times["a"].append(ta)
        times["b"].append(tb)
        times["ratio"].append(ta / tb)
        peaks["a"].append(pa)
        peaks["b"].append(pb)
    med = statistics.median
    print(f"A {med(times['a']):.3f} s {med(peaks['a']):.0f} MiB, "
          f"B {med(times['b']):.3f} s {med(peaks['b']):.0f} MiB, "
          f"A/B {med(times['ratio']):.3f}")


if __name__ == "__main__":
    main()
