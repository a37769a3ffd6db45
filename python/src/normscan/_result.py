"""The result of a study as pandas DataFrames, made from its JSON and its
tab-separated rendering (the very texts the commands write)."""

from __future__ import annotations

import io
import json
import os
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

_MEASURES = ["genorm", "normfinder", "bestkeeper", "deltact"]


def _number(x: Any) -> float:
    return np.nan if x is None else float(x)


def _names(x: Any) -> Tuple[str, ...]:
    return (x,) if isinstance(x, str) else tuple(x)


def dropped_frame(dropped: List[Dict[str, Any]]) -> pd.DataFrame:
    """The genes left out of a table: name, line (or row), reason and the
    earlier gene a duplicate repeats."""
    rows = [
        {
            "gene": d["gene"],
            "line": int(d["line"]),
            "reason": d["reason"],
            "duplicate_of": d.get("duplicate_of", ""),
        }
        for d in dropped
    ]
    return pd.DataFrame(rows, columns=["gene", "line", "reason", "duplicate_of"])


class Result:
    """What a study gives, as DataFrames.

    Attributes
    ----------
    best : DataFrame
        The N best genes or combinations of every size ``k``, best first:
        ``k``, ``rank``, ``genes`` (a tuple of names, in table order),
        ``stability``, ``ranking`` (k > 1) and every column of the
        measure's text output (geNorm's ``M``, NormFinder's components,
        BestKeeper's statistics; with :func:`rank_all` the combined rank and
        each measure's rank), and ``note``. ``top(k)`` picks one size.
    genorm : DataFrame or None
        geNorm's elimination: per step ``genes_left``, ``mean_m``,
        ``removed`` (a tuple of names: two on the last step) and ``v``,
        V(n-1/n) (NaN on the last step). ``genorm_optimal`` is the
        number of genes at which V first falls below ``v_cutoff`` (None when
        it never does).
    normfinder : DataFrame or None
        NormFinder's components per gene (index): ``stability``,
        ``intragroup`` and ``intergroup[LABEL]`` per group.
    bestkeeper : DataFrame or None
        BestKeeper's descriptive statistics per gene (index) and its
        correlation with the index; ``bestkeeper_index_genes`` lists the
        genes the index is made of.
    deltact : DataFrame or None
        The comparative delta-Ct method's mean deviation per gene (index).
    combined : DataFrame or None
        With :func:`rank_all`: each gene's or combination's rank under every
        measure and their geometric mean, best first.
    agreement : DataFrame or None
        With :func:`rank_all`: Spearman's rho of every two measures'
        rankings, a 4 x 4 matrix per size (index ``(k, measure)``).
    resampling : DataFrame or None
        With ``bootstrap=`` or ``jackknife=True``: per size ``k`` every gene
        and every combination that reached the N best of the run or of a
        resample, with its ``rank`` in the run (NaN beyond its N best),
        ``first_share``, ``top_share``, ``median_rank`` and the 95 % interval
        ``rank_low`` to ``rank_high`` (a combination's rank beyond the N best
        of a resample counts as N + 1). ``resampling_info`` holds the method,
        the number of resamples, the seed and, for geNorm, the share of
        resamples with the run's optimal number of genes.
    dropped : DataFrame
        The genes left out of the table and why.
    combinations : dict
        The number of genes or combinations of each size.
    """

    def __init__(
        self, study: Any, complete: bool, rerun: Callable[[], Any], command: str
    ) -> None:
        self._study = study
        self._complete = complete
        self._rerun = rerun
        self._command = command
        self._json = study.json()
        doc = json.loads(self._json)
        self.raw: Dict[str, Any] = doc
        self.measure: str = doc["command"]
        self.scale: str = doc["scale"]
        self.genes_read: int = doc["table"]["genes_read"]
        self.samples: List[str] = list(doc["table"]["samples"])
        self.dropped = dropped_frame(doc["table"]["dropped"])
        self.combinations: Dict[int, int] = {c["k"]: c["count"] for c in doc["combinations"]}
        self.groups: Optional[Dict[str, int]] = (
            {g["label"]: g["samples"] for g in doc["groups"]} if "groups" in doc else None
        )
        self.best = self._best(doc)
        self.genorm: Optional[pd.DataFrame] = None
        self.genorm_optimal: Optional[int] = None
        self.v_cutoff: Optional[float] = None
        if "genorm" in doc:
            g = doc["genorm"]
            self.genorm = pd.DataFrame(
                {
                    "genes_left": [s["genes_left"] for s in g["steps"]],
                    "mean_m": [_number(s["mean_m"]) for s in g["steps"]],
                    "removed": [_names(s["removed"]) for s in g["steps"]],
                    "v": [_number(s["v"]) for s in g["steps"]],
                }
            )
            self.genorm_optimal = g["optimal_number"]
            self.v_cutoff = g["v_cutoff"]
        self.normfinder: Optional[pd.DataFrame] = None
        self.normfinder_estimator: Optional[str] = None
        if "normfinder" in doc:
            n = doc["normfinder"]
            labels = [g["label"] for g in doc.get("groups", [])]
            frame = pd.DataFrame(
                {
                    "stability": [_number(x["stability"]) for x in n["genes"]],
                    "intragroup": [_number(x["intragroup"]) for x in n["genes"]],
                },
                index=pd.Index([x["gene"] for x in n["genes"]], name="gene"),
            )
            for i, label in enumerate(labels):
                frame[f"intergroup[{label}]"] = [_number(x["intergroup"][i]) for x in n["genes"]]
            self.normfinder = frame
            self.normfinder_estimator = n["estimator"]
        self.bestkeeper: Optional[pd.DataFrame] = None
        self.bestkeeper_index_genes: Optional[List[str]] = None
        if "bestkeeper" in doc:
            b = doc["bestkeeper"]
            frame = pd.DataFrame(b["genes"]).set_index("gene")
            for column in frame.columns:
                if column not in ("n", "inconsistent"):
                    frame[column] = [_number(x) for x in frame[column]]
            self.bestkeeper = frame
            self.bestkeeper_index_genes = list(b["index_genes"])
        self.deltact: Optional[pd.DataFrame] = None
        if "deltact" in doc:
            d = doc["deltact"]["genes"]
            self.deltact = pd.DataFrame(
                {"mean_sd": [_number(x["mean_sd"]) for x in d]},
                index=pd.Index([x["gene"] for x in d], name="gene"),
            )
        self.resampling: Optional[pd.DataFrame] = None
        self.resampling_info: Optional[Dict[str, Any]] = None
        if "resampling" in doc:
            r = doc["resampling"]
            columns = ["k", "genes", "rank", "first_share", "top_share", "median_rank",
                       "rank_low", "rank_high"]
            self.resampling = pd.DataFrame(
                [{**x, "genes": tuple(x["genes"]),
                  "rank": float("nan") if x["rank"] is None else x["rank"]} for x in r["rows"]],
                columns=columns,
            )
            self.resampling_info = {key: value for key, value in r.items() if key != "rows"}
        self.combined: Optional[pd.DataFrame] = None
        self.agreement: Optional[pd.DataFrame] = None
        if "combined" in doc:
            c = doc["combined"]
            rows = []
            for x in c["genes"]:
                row = {"k": x["k"], "genes": _names(x["gene"] if "gene" in x else x["genes"])}
                row.update({m: _number(x["ranks"].get(m)) for m in _MEASURES})
                row["combined"] = _number(x["combined"])
                rows.append(row)
            self.combined = pd.DataFrame(rows, columns=["k", "genes", *_MEASURES, "combined"])
            blocks = []
            for k in sorted({a["k"] for a in c["agreement"]}):
                matrix = pd.DataFrame(np.eye(len(_MEASURES)), index=_MEASURES, columns=_MEASURES)
                for a in c["agreement"]:
                    if a["k"] == k:
                        x, y = a["measures"]
                        matrix.loc[x, y] = matrix.loc[y, x] = _number(a["rho"])
                matrix.index = pd.MultiIndex.from_product([[k], _MEASURES], names=["k", "measure"])
                blocks.append(matrix)
            self.agreement = pd.concat(blocks) if blocks else None

    def _best(self, doc: Dict[str, Any]) -> pd.DataFrame:
        text = self._study.text("tsv")
        frame = pd.read_csv(
            io.StringIO(text), sep="\t", keep_default_na=False, na_values=["NA"], dtype=str
        )
        # Combinations that reached the N best of a resample only follow each
        # size's rows without a rank of the run: they belong to `resampling`.
        if "rank" in frame:
            frame = frame[frame["rank"].notna()].reset_index(drop=True)
        results = doc["results"]
        if len(frame) != len(results):  # the two renderings list the same rows
            raise RuntimeError("the rows of the text and the JSON disagree")
        frame = frame.drop(columns=[c for c in ("k", "rank", "gene", "genes") if c in frame])
        for column in frame.columns:
            if column in ("note", "inconsistent"):
                frame[column] = frame[column].fillna("")
            else:
                frame[column] = pd.to_numeric(frame[column])
        # The names from the JSON (a name may hold anything, " + " too).
        frame.insert(0, "k", [r["k"] for r in results])
        frame.insert(1, "rank", [r["rank"] for r in results])
        frame.insert(2, "genes", [tuple(r["genes"]) for r in results])
        return frame

    def top(self, k: int) -> pd.DataFrame:
        """The N best of size ``k``, indexed by rank order."""
        return self.best[self.best["k"] == k].reset_index(drop=True)

    def to_json(self) -> str:
        """The study as JSON, as the command's ``--format json`` writes it."""
        return self._json

    def to_text(self, format: str = "tsv") -> str:
        """The N best as the command writes them: ``"tsv"``, ``"csv"`` or
        ``"table"`` (the terminal's aligned table)."""
        return self._study.text(format)

    def report(self, path: "str | os.PathLike[str]") -> None:
        """Writes the HTML report (one self-contained page with the plots),
        as the command's ``--report`` does. A study of sizes without k = 1
        runs once more with every gene analysed, as the report needs them."""
        study = self._study if self._complete else self._rerun()
        html = study.report(self._command)
        folder = os.path.dirname(os.fspath(path)) or "."
        temporary = os.path.join(folder, "." + os.path.basename(os.fspath(path)) + ".part")
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            out.write(html)
        os.replace(temporary, path)

    def __repr__(self) -> str:
        head = self.best.head(10).to_string(index=False)
        return f"<normscan {self.measure}: {len(self.best)} rows>\n{head}"
