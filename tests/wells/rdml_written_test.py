#!/usr/bin/env python3
"""RDML files written by an independent implementation (rdmlpython) read
back with their Cq values: the plate of long.csv written as an RDML file,
with a no-template control, an excluded reaction, amplification curves and
each sample's group as an annotation, in every version rdmlpython writes
(1.3, and migrated to 1.2 and 1.1; it writes no 1.0), reads as the same
table as long.csv, and NormFinder with --group-column scores it as it
scores long.csv by its group column (1.1 has no annotations: an error that
says so); the RDML fixtures pass the RDML schema of their versions.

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


def normfinder(binary, path):
    return subprocess.run([binary, "normfinder", path, "--group-column", "Group", "-k", "1-2",
                           "--quiet", "-o", "-"], capture_output=True, text=True)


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
        groups = {row["Sample"]: row["Group"] for row in wells}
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
        # Each sample's group as an annotation, before its type (the
        # schema's order), in the namespace of the sample's element.
        for sample in rdml._node:
            if not sample.tag.endswith("sample") or sample.get("id") not in groups:
                continue
            ns = sample.tag[:sample.tag.index("}") + 1] if sample.tag.startswith("{") else ""
            annotation = sample.makeelement(ns + "annotation", {})
            for name, text in (("property", "Group"), ("value", groups[sample.get("id")])):
                child = annotation.makeelement(ns + name, {})
                child.text = text
                annotation.append(child)
            kind = next(child for child in sample if child.tag == ns + "type")
            kind.addprevious(annotation)
        long_csv = os.path.join(PLATE, "long.csv")
        expected = table(binary, long_csv)
        scored = normfinder(binary, long_csv)
        if scored.returncode != 0:
            raise AssertionError(f"long.csv: {scored.stderr}")
        for version, migrate in (("1.3", None), ("1.2", rdml.migrate_version_1_3_to_1_2),
                                 ("1.1", rdml.migrate_version_1_2_to_1_1)):
            if migrate is not None:
                migrate()
            written = os.path.join(tmp, f"plate-{version}.rdml")
            rdml.save(written)
            got = table(binary, written)
            if got != expected:
                raise AssertionError(f"rdmlpython's {version} file reads as\n{got}\n"
                                     f"not as long.csv:\n{expected}")
            summary = subprocess.run([binary, "table", written, "-o", os.path.join(tmp, "o.tsv")],
                                     capture_output=True, text=True).stderr
            for words in [f"(RDML {version})", "1 controls and standards left out", "1 omitted",
                          "targets   reference (ref) GAPDH, ACTB, B2M, RPL13A"]:
                if words not in summary:
                    raise AssertionError(f"the {version} summary does not say {words!r}:\n"
                                         f"{summary}")
            grouped = normfinder(binary, written)
            if version == "1.1":
                if grouped.returncode == 0 or "its samples have no annotations" not in grouped.stderr:
                    raise AssertionError(f"--group-column on RDML 1.1: {grouped.stderr}")
            elif grouped.returncode != 0 or grouped.stdout != scored.stdout:
                raise AssertionError(f"NormFinder by the {version} file's annotations:\n"
                                     f"{grouped.stdout}{grouped.stderr}\nby long.csv's groups:\n"
                                     f"{scored.stdout}")

    fixtures = [os.path.join(PLATE, "plate.rdml.xml")] + [
        os.path.join(HERE, "rdml", f"v1_{v}.xml") for v in "013"]
    for path in fixtures:
        fixture = rdmlpython.Rdml()
        fixture.load(path)
        verdict = fixture.validate()
        if "RDML file is valid." not in verdict:
            raise AssertionError(f"{path} does not pass the RDML schema:\n{verdict}")
    print("ok")


if __name__ == "__main__":
    main()
