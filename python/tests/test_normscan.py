import csv
import inspect
import json
import subprocess
import threading
import time
import _thread

import numpy as np
import pandas as pd
import pytest

import normscan
from conftest import EXAMPLES, data_folder, same_bytes, same_study

CT = EXAMPLES / "reference_genes_ct.csv"
GROUPS = EXAMPLES / "reference_genes_groups.tsv"
FUNCTIONS = {
    "genorm": normscan.genorm,
    "normfinder": normscan.normfinder,
    "bestkeeper": normscan.bestkeeper,
    "deltact": normscan.deltact,
    "all": normscan.rank_all,
}


def group_labels():
    sheet = pd.read_csv(GROUPS, sep="\t", index_col=0)
    return sheet.iloc[:, 0]


# The command's JSON, byte for byte, on the bundled tables.
@pytest.mark.parametrize("measure", FUNCTIONS)
@pytest.mark.parametrize("k", ["1", "1-3", "2"])
def test_equals_the_command_on_examples(command, measure, k):
    arguments = [measure, CT, "-k", k, "--top", "4"]
    options = {"k": k, "top": 4}
    if measure in ("normfinder", "all"):
        arguments += ["--groups-file", GROUPS]
        options["groups"] = group_labels()
    same_bytes(FUNCTIONS[measure](str(CT), **options).to_json(), command(*arguments))


@pytest.mark.parametrize("options,arguments", [
    ({"estimator": "published"}, ["--estimator", "published"]),
    ({"fast": True, "k": 3}, ["--fast", "-k", "3"]),
    ({"scale": "linear"}, ["--scale", "linear"]),
    ({"v_cutoff": 0.04, "sd_limit": 0.7, "exclude_inconsistent": True},
     ["--v-cutoff", "0.04", "--sd-limit", "0.7", "--exclude-inconsistent"]),
    ({"bootstrap": 20, "seed": 9, "k": "1-2"}, ["--bootstrap", "20", "--seed", "9", "-k", "1-2"]),
    ({"jackknife": True}, ["--jackknife"]),
])
def test_options_pass_through(command, options, arguments):
    table = EXAMPLES / "plasma_mirna_cpm.tsv" if options.get("scale") == "linear" else CT
    groups = group_labels() if table == CT else None
    got = normscan.rank_all(str(table), groups=groups, **options).to_json()
    extra = ["--groups-file", GROUPS] if table == CT else []
    same_bytes(got, command("all", table, *arguments, *extra))


# Without groups the other measures' resamples are not stratified, as the
# command's are not.
@pytest.mark.parametrize("measure", ["genorm", "bestkeeper", "deltact"])
def test_resamples_without_groups_are_the_commands(command, measure):
    got = FUNCTIONS[measure](str(CT), bootstrap=10, seed=3).to_json()
    same_bytes(got, command(measure, CT, "--bootstrap", "10", "--seed", "3"))
    assert json.loads(got)["resampling"]["stratified"] is False


def shared_tables():
    listing = data_folder() / "datasets.tsv"
    if not listing.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="no shared data tables"))]
    with open(listing, newline="") as f:
        return [pytest.param(row, id=row["dataset"]) for row in csv.DictReader(f, delimiter="\t")]


# Every measure on the real public tables, read from where they are.
@pytest.mark.parametrize("row", shared_tables())
def test_equals_the_command_on_shared_tables(command, row):
    path = data_folder() / row["file"]
    scale = "ct" if row["method"] == "1" else "linear"
    for measure, function in FUNCTIONS.items():
        arguments = [measure, path, "--id-column", "--scale", scale, "-k", "1-2", "--top", "5"]
        options = {"id_column": True, "scale": scale, "k": "1-2", "top": 5}
        if measure in ("normfinder", "all"):
            arguments += ["--groups", row["groups"]]
            options["groups"] = row["groups"]
        try:
            expected = command(*arguments)
        except AssertionError:  # the command refuses it: so must the package
            with pytest.raises(ValueError):
                function(str(path), **options)
            continue
        same_bytes(function(str(path), **options).to_json(), expected)


def random_table(genes=14, samples=9, seed=7):
    rng = np.random.default_rng(seed)
    values = 20 + rng.normal(size=(genes, 1)) * 3 + rng.normal(size=(genes, samples))
    return pd.DataFrame(values, index=[f"g{i}" for i in range(genes)],
                        columns=[f"s{j}" for j in range(samples)])


def test_random_table_equals_the_command(command, tmp_path):
    frame = random_table()
    path = tmp_path / "random.tsv"
    frame.to_csv(path, sep="\t", float_format="%.17g")
    labels = ["a"] * 4 + ["b"] * 5
    for measure, function in FUNCTIONS.items():
        options = {"k": "1-3", "top": 6}
        arguments = [measure, path, "-k", "1-3", "--top", "6"]
        if measure in ("normfinder", "all"):
            options["groups"] = labels
            arguments += ["--groups", "aaaabbbbb"]
        same_study(function(frame, **options).to_json(), command(*arguments))


# DataFrame, NumPy, AnnData and a file give the same study.
def test_inputs_agree():
    anndata = pytest.importorskip("anndata")
    frame, dropped = normscan.read(CT)
    assert list(dropped["gene"]) == ["HMBS"] and list(dropped["reason"]) == ["missing value"]
    labels = group_labels()
    adata = anndata.AnnData(X=frame.T.to_numpy(), obs=pd.DataFrame({"condition": labels},
                                                                   index=frame.columns),
                            var=pd.DataFrame(index=frame.index))
    adata.layers["ct"] = adata.X.copy()
    adata.X = np.zeros_like(adata.X)
    inputs = [
        (frame, {"groups": labels}),
        (frame.T, {"groups": list(labels[frame.columns]), "samples_in_rows": True}),
        (frame.to_numpy(), {"genes": list(frame.index), "samples": list(frame.columns),
                            "groups": labels.to_numpy()}),
        (adata, {"layer": "ct", "groups": "condition"}),
    ]
    expected = normscan.rank_all(frame, groups=labels, k="1-2").to_json()
    for data, options in inputs:
        same_study(normscan.rank_all(data, k="1-2", **options).to_json(), expected)
    # The file itself: the same scores; only its dropped gene is told too.
    from_file = json.loads(normscan.rank_all(str(CT), groups=labels, k="1-2").to_json())
    from_frame = json.loads(expected)
    for key in ("results", "genorm", "normfinder", "bestkeeper", "deltact", "combined"):
        assert from_file[key] == from_frame[key]


def test_resampling_frame():
    result = normscan.deltact(str(CT), k="1-2", top=3, bootstrap=15)
    frame = result.resampling
    assert set(frame["k"]) == {1, 2}
    assert frame[frame["k"] == 1]["genes"].map(len).eq(1).all()
    assert ((frame["rank_low"] <= frame["median_rank"])
            & (frame["median_rank"] <= frame["rank_high"])).all()
    assert result.resampling_info["resamples"] == 15
    assert result.resampling_info["seed"] == normscan._normscan.default_seed
    assert "top_share" in result.best


def test_frames_of_the_result():
    result = normscan.rank_all(str(CT), groups=group_labels(), k="1-2", top=3)
    doc = json.loads(result.to_json())
    assert list(result.best["k"]) == [1, 1, 1, 2, 2, 2]
    assert list(result.best["genes"]) == [tuple(r["genes"]) for r in doc["results"]]
    assert result.top(2)["rank"].tolist() == [1, 2, 3]
    assert result.genorm["v"].iloc[-1] != result.genorm["v"].iloc[-1]  # NaN on the last step
    assert result.genorm_optimal == doc["genorm"]["optimal_number"]
    assert list(result.normfinder.columns) == ["stability", "intragroup",
                                               "intergroup[control]", "intergroup[treated]"]
    assert result.bestkeeper.loc["ACTB", "n"] == 12
    assert result.deltact.index.tolist() == [g["gene"] for g in doc["deltact"]["genes"]]
    matrix = result.agreement.loc[1]
    assert (np.diag(matrix) == 1).all() and (matrix.to_numpy() == matrix.to_numpy().T).all()
    assert result.dropped["gene"].tolist() == ["HMBS"]
    single = normscan.bestkeeper(str(CT))
    assert {"gm", "sd", "r", "p", "inconsistent"} <= set(single.best.columns)


def test_report_is_the_commands(program, tmp_path):
    ours, theirs = tmp_path / "ours.html", tmp_path / "theirs.html"
    normscan.genorm(str(CT), k="2-3").report(ours)
    subprocess.run([program, "genorm", CT, "-k", "2-3", "--report", theirs, "--quiet",
                    "-o", "/dev/null"], check=True)
    # The same page but for how the study was asked for (and the version,
    # when the program was built from another checkout).
    ours, theirs = ours.read_text().splitlines(), theirs.read_text().splitlines()
    assert len(ours) == len(theirs)
    differ = [a for a, b in zip(ours, theirs) if a != b]
    assert any("command line" in a for a in differ)
    assert all("command line" in a or "normscan " + normscan.__version__ in a for a in differ)


@pytest.mark.parametrize("call,error,message", [
    (lambda: normscan.genorm("/nonexistent/t.tsv"), OSError,
     "/nonexistent/t.tsv: No such file or directory"),
    (lambda: normscan.read(EXAMPLES), OSError, "not a regular file"),
    (lambda: normscan.genorm(random_table(), k=20), ValueError, "-k 20"),
    (lambda: normscan.genorm(random_table(), top=0), ValueError, "top"),
    (lambda: normscan.normfinder(random_table(), groups="ab"), ValueError, "groups"),
    (lambda: normscan.genorm(random_table(), scale="log"), ValueError, "scale"),
    (lambda: normscan.genorm(pd.DataFrame({"a": ["x", "1"], "b": [1.0, 2.0]}, index=["g", "h"])),
     ValueError, "is not a number"),
    (lambda: normscan.genorm(np.zeros((3, 3))), ValueError, "genes="),
    (lambda: normscan.rank_all(random_table(60, 9), k=4, memory=1), MemoryError,
     "memory allowed"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert message in str(raised.value)


def test_cell_error_names_the_file(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("gene,a,b\nX,1,2\nY,3,x19\n")
    with pytest.raises(ValueError, match=r"t\.csv:3:3: "):
        normscan.read(path)


def test_threads_do_not_change_the_result():
    frame = random_table(30, 12, seed=3)
    one = normscan.genorm(frame, k=3, threads=1, top=20).to_json()
    assert normscan.genorm(frame, k=3, threads=3, top=20).to_json() == one


class Stop(Exception):
    pass


def test_scoring_releases_the_gil(monkeypatch):
    # A study of minutes, watched from the main thread and then stopped by
    # its progress callback raising.
    stop, calls, raised = threading.Event(), [], []

    class Progress:
        def __call__(self, k, scored, total):
            calls.append((k, scored, total))
            if stop.is_set():
                raise Stop

        def close(self):
            pass

    monkeypatch.setattr(normscan, "_progress", lambda wanted, label: Progress())

    def score():
        try:
            normscan.genorm(random_table(300, 20, seed=9), k=4, threads=1, progress=True)
        except Stop:
            raised.append(True)

    worker = threading.Thread(target=score)
    worker.start()
    deadline = time.perf_counter() + 0.5
    while time.perf_counter() < deadline:  # Python runs here while the worker scores
        pass
    assert worker.is_alive()
    stop.set()
    worker.join()
    assert raised and calls and all(k == 4 and total == 330791175 for k, _, total in calls)


@pytest.mark.parametrize("k", [(1, 3), range(1, 4), "1-3"])
def test_sizes_as_a_tuple_a_range_or_text(k):
    frame = random_table()
    assert normscan.deltact(frame, k=k).to_json() == normscan.deltact(frame, k="1-3").to_json()


def test_interrupt_stops_the_run_and_leaves_the_interpreter_usable():
    frame = random_table(300, 20, seed=5)  # C(300, 4): minutes of scoring
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        normscan.genorm(frame, k=4, threads=2)
    timer.join()
    assert len(normscan.genorm(frame.iloc[:10], k=2).best) == 10


def test_progress_bar():
    pytest.importorskip("tqdm")
    result = normscan.genorm(random_table(40, 10), k=3, progress=True)
    assert len(result.best) == 10


@pytest.mark.parametrize("function", [normscan.genorm, normscan.normfinder,
                                      normscan.bestkeeper, normscan.deltact, normscan.rank_all,
                                      normscan.read])
def test_every_argument_is_documented(function):
    doc = inspect.getdoc(function)
    for name in inspect.signature(function).parameters:
        assert name in doc, name
