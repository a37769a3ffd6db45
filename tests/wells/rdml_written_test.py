#!/usr/bin/env python3
"""RDML files written by an independent implementation (rdmlpython) read
back with their Cq values: the plate of long.csv written as an RDML file,
with a no-template control, an excluded reaction and amplification curves,
reads as the same table as long.csv; the plate's own RDML fixture passes
the RDML schema.

    python3 rdml_written_test.py NORMSCAN_BINARY

Exits 77 (skipped) when rdmlpython is not installed.
"""

import csv
import os
import subprocess
import sys
import tempfile

try:
    import rdmlpython
except ImportError:
    print("rdmlpython is not installed: skipped")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
PLATE = os.path.join(HERE, "plate")


def table(binary, path):
    run = subprocess.run([binary, "table", path, "-o", "-"], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"{path}: {run.stderr}")
    return run.stdout


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        # rdmlpython imports reactions from a tab-separated table: well,
        # sample, sample type, target, target type, dye, Cq, then one
        # column of fluorescence per cycle.
        cycles = 40
        lines = ["\t".join(["Well", "Sample", "Sample Type", "Target", "Target Type", "Dye", "Cq"] +
                           [str(c) for c in range(1, cycles + 1)])]
        wells = list(csv.DictReader(open(os.path.join(PLATE, "long.csv"))))
        extra = [{"Sample": "water", "Target": "GAPDH", "Cq": ""}]
        for i, row in enumerate(wells + extra, start=1):
            curve = [f"{0.01 * c:.2f}" for c in range(1, cycles + 1)]
            kind = "ntc" if row["Sample"] == "water" else "unkn"
            lines.append("\t".join([str(i), row["Sample"], kind, row["Target"], "ref", "SYBR",
                                    row["Cq"]] + curve))
        # A reaction later excluded: its Cq is far from its replicates'.
        excluded = len(lines)
        lines.append("\t".join([str(excluded), "S1", "unkn", "ACTB", "ref", "SYBR", "33.5"] +
                               ["0.1"] * cycles))
        tab = os.path.join(tmp, "plate.tsv")
        with open(tab, "w") as out:
            out.write("\n".join(lines) + "\n")
        rdml = rdmlpython.Rdml()
        rdml.new_experiment("plate")
        experiment = rdml.get_experiment(byid="plate")
        experiment.new_run("run 1")
        run = experiment.get_run(byid="run 1")
        run["pcrFormat_columns"] = "12"
        run["pcrFormat_rows"] = "8"
        run.import_table(rdml, tab, "amp")
        # The table import makes its elements without a namespace.
        for react in run._node.iter("react", "{http://www.rdml.org}react"):
            if react.get("id") == str(excluded):
                for data in react.iter("data", "{http://www.rdml.org}data"):
                    el = data.makeelement("excl", {})
                    el.text = "outlier"
                    # excl follows tar in the schema's order
                    data.insert(1, el)
        written = os.path.join(tmp, "plate.rdml")
        rdml.save(written)
        got = table(binary, written)
        expected = table(binary, os.path.join(PLATE, "long.csv"))
        if got != expected:
            raise AssertionError(f"rdmlpython's file reads as\n{got}\nnot as long.csv:\n{expected}")
        summary = subprocess.run([binary, "table", written, "-o", os.path.join(tmp, "out.tsv")],
                                 capture_output=True, text=True).stderr
        for words in ["1 controls and standards left out", "1 omitted"]:
            if words not in summary:
                raise AssertionError(f"the summary does not say {words!r}:\n{summary}")

    fixture = rdmlpython.Rdml()
    fixture.load(os.path.join(PLATE, "plate.rdml.xml"))
    verdict = fixture.validate()
    if "RDML file is valid." not in verdict:
        raise AssertionError(f"plate.rdml.xml does not pass the RDML schema:\n{verdict}")
    print("ok")


if __name__ == "__main__":
    main()
