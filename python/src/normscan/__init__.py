"""normscan: the stability of reference genes and of their combinations.

Scores every gene, or every combination of k genes, of an expression table
(qPCR Ct values, RNA-seq or miRNA-seq counts) with the published stability
measures: geNorm, NormFinder, BestKeeper and the comparative delta-Ct
method, and ranks them; :func:`rank_all` runs all four and combines their
ranks. The scoring is the C++ library of the ``normscan`` command, with the
same numbers to the last digit.

Tables come as a pandas DataFrame (genes in rows, samples in columns, or
``samples_in_rows=True``), a NumPy 2-D array with ``genes=`` and
``samples=`` names, an AnnData object (observations are samples, variables
genes; ``layer=`` picks a layer), or a path to a table file read as
:func:`read` reads it. Each function returns a :class:`Result` whose parts
are DataFrames.

    >>> import normscan
    >>> ct, dropped = normscan.read("examples/reference_genes_ct.csv")
    >>> result = normscan.genorm(ct, k=(1, 3), top=5)
    >>> result.top(2)[["rank", "genes", "stability", "ranking"]]
"""

from __future__ import annotations

import errno
import os
import stat
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from . import _normscan
from ._result import Result, dropped_frame

__all__ = [
    "Result",
    "bestkeeper",
    "deltact",
    "genorm",
    "normfinder",
    "rank_all",
    "read",
]
__version__: str = _normscan.version()

PathLike = Union[str, "os.PathLike[str]"]
Sizes = Union[int, str, Tuple[int, int], range]
Groups = Union[None, str, Sequence[Any], "pd.Series"]

_SEPARATORS = {None: 0, "auto": 0, "tab": 9, "\t": 9, "comma": 44, ",": 44, "semicolon": 59, ";": 59}
_MAX_TOP = 10_000_000


def _read_bytes(path: PathLike) -> bytes:
    """The whole of a regular file; OSError with the command's message."""
    name = os.fspath(path)
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise OSError(e.errno, f"{name}: {e.strerror}") from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(errno.EINVAL, f"{name}: not a regular file")
    with os.fdopen(fd, "rb") as f:
        try:
            return f.read()
        except OSError as e:
            raise OSError(e.errno, f"{name}: {e.strerror}") from None


def _read_table(path: PathLike, sep: Optional[str], skip: int, id_column: bool,
                samples_in_rows: bool, decimal_comma: bool, scale: str) -> Any:
    if sep not in _SEPARATORS:
        raise ValueError(f"sep: tab, comma or semicolon (or None to detect it), not {sep!r}")
    if skip < 0:
        raise ValueError("skip: 0 or more")
    return _normscan.read_table(_read_bytes(path), os.fspath(path), _SEPARATORS[sep], skip,
                                id_column, samples_in_rows, decimal_comma, scale)


def read(path: PathLike, *, sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
         samples_in_rows: bool = False, decimal_comma: bool = False,
         scale: str = "ct") -> Tuple[pd.DataFrame, pd.DataFrame]:
    """Reads a table file as the commands read it.

    Parameters
    ----------
    path : str or path
        A tab-, comma- or semicolon-separated table: a header line of sample
        names, then one line per gene, its name first (R's, Excel's and the
        instruments' layouts).
    sep : {None, "tab", "comma", "semicolon"}
        The separator; None detects it from the header line (``--sep``).
    skip : int
        Lines skipped before anything else (``--skip``).
    id_column : bool
        The second column is an id to ignore (``--id-column``).
    samples_in_rows : bool
        One line per sample, one column per gene (``--samples-in-rows``).
    decimal_comma : bool
        Values written ``19,0020131`` (``--decimal-comma``).
    scale : {"ct", "linear"}
        Ct values (log2 already) or linear quantities: on the linear scale a
        value of 0 or below drops its gene (``--scale``).

    Returns
    -------
    (table, dropped)
        The genes kept (rows, in file order) by samples (columns) as a
        DataFrame of floats, and the genes left out: ``gene``, ``line``,
        ``reason`` (``"missing value"``, ``"not positive"``,
        ``"duplicate"``, ...) and ``duplicate_of``.

    Raises
    ------
    OSError
        The file cannot be read.
    ValueError
        The table cannot be read: ``FILE:LINE:COLUMN: what is wrong``.
    """
    table = _read_table(path, sep, skip, id_column, samples_in_rows, decimal_comma, scale)
    frame = pd.DataFrame(table.values, index=pd.Index(table.genes, name="gene"),
                         columns=pd.Index(table.samples, name="sample"))
    return frame, _dropped_of(table)


def _dropped_of(table: Any) -> pd.DataFrame:
    return dropped_frame([
        {"gene": name, "reason": reason, "line": line, "duplicate_of": detail}
        for name, reason, line, detail in table.dropped
    ])


def _is_anndata(data: Any) -> bool:
    return type(data).__module__.startswith("anndata") and hasattr(data, "obs_names")


def _matrix(values: Any) -> np.ndarray:
    if hasattr(values, "toarray"):  # a sparse matrix
        values = values.toarray()
    try:
        return np.ascontiguousarray(np.asarray(values, dtype=np.float64))
    except (TypeError, ValueError):
        raise ValueError("the table's values must be numbers (NaN for a missing value)") from None


def _not_a_number(frame: pd.DataFrame) -> str:
    """What is wrong with a frame whose values are not all numbers."""
    for sample in frame.columns:
        numbers = pd.to_numeric(frame[sample], errors="coerce")
        bad = numbers.isna() & frame[sample].notna()
        if bad.any():
            gene = bad[bad].index[0]
            cell = frame[sample][gene]
            return (f"{str(cell)[:40]!r} (gene {gene!r}, sample {sample!r}) is not a number: a "
                    "missing value is NaN (na_values= of pandas.read_csv, or normscan.read, "
                    "which reads the table as the commands do), and the names belong in the "
                    "index (index_col=0)")
    return "the table's values must be numbers (NaN for a missing value)"


def _table(data: Any, samples_in_rows: bool, layer: Optional[str], genes: Optional[Sequence[str]],
           samples: Optional[Sequence[str]], scale: str, read_options: dict) -> Any:
    """The library's table of any input, and the samples in its order."""
    if isinstance(data, (str, os.PathLike)):
        return _read_table(data, samples_in_rows=samples_in_rows, scale=scale, **read_options)
    if read_options.get("sep") is not None or read_options.get("skip") or read_options.get(
            "id_column") or read_options.get("decimal_comma"):
        raise ValueError("sep, skip, id_column and decimal_comma are for a table file")
    if _is_anndata(data):
        values = data.layers[layer] if layer is not None else data.X
        if values is None:
            raise ValueError("the AnnData object holds no values" +
                             (f" in layer {layer!r}" if layer else " (X is None)"))
        # Observations are samples, variables genes.
        matrix = _matrix(values).T
        gene_names = [str(x) for x in data.var_names]
        sample_names = [str(x) for x in data.obs_names]
    elif layer is not None:
        raise ValueError("layer= is for an AnnData object")
    elif isinstance(data, pd.DataFrame):
        frame = data.T if samples_in_rows else data
        try:
            matrix = np.ascontiguousarray(frame.to_numpy(dtype=np.float64, na_value=np.nan))
        except (TypeError, ValueError):
            raise ValueError(_not_a_number(frame)) from None
        gene_names = [str(x) for x in frame.index]
        sample_names = [str(x) for x in frame.columns]
    else:
        matrix = _matrix(data)
        if matrix.ndim != 2:
            raise ValueError("a NumPy table must be 2-D")
        if samples_in_rows:
            matrix = np.ascontiguousarray(matrix.T)
        if genes is None or samples is None:
            raise ValueError("a NumPy table needs genes= and samples= (the names of its rows "
                             "and columns)")
        gene_names = [str(x) for x in genes]
        sample_names = [str(x) for x in samples]
    if genes is not None and not isinstance(data, np.ndarray):
        raise ValueError("genes= and samples= are for a NumPy table")
    if matrix.shape != (len(gene_names), len(sample_names)):
        raise ValueError(f"the table has {matrix.shape[0]} x {matrix.shape[1]} values for "
                         f"{len(gene_names)} genes and {len(sample_names)} samples")
    return _normscan.matrix_table(gene_names, sample_names, np.ascontiguousarray(matrix), scale)


def _group_labels(groups: Groups, data: Any, samples: List[str]) -> Optional[List[str]]:
    """One label per sample of the table, in its order."""
    if groups is None:
        return None
    if isinstance(groups, str) and _is_anndata(data) and groups in data.obs.columns:
        groups = data.obs[groups]
    if isinstance(groups, pd.Series):
        index = [str(x) for x in groups.index]
        if set(samples) <= set(index) and len(set(index)) == len(index):
            by_sample = dict(zip(index, groups.tolist()))
            return [str(by_sample[s]) for s in samples]
        missing = [s for s in samples if s not in set(index)]
        raise ValueError(f"groups: the Series has no label for sample {missing[0]!r}"
                         if missing else "groups: the Series' index repeats a sample")
    if isinstance(groups, str):
        return list(groups)  # "00001111": one character per sample
    return [str(x) for x in groups]


def _sizes(k: Sizes) -> Tuple[int, int]:
    if isinstance(k, range):
        if k.step != 1 or len(k) == 0:
            raise ValueError("k: a range of step 1 that is not empty")
        return k.start, k.stop - 1
    if isinstance(k, str):
        low, _, high = k.partition("-")
        try:
            return int(low), int(high or low)
        except ValueError:
            raise ValueError(f"k: N or N-M, not {k!r}") from None
    if isinstance(k, tuple):
        if len(k) != 2:
            raise ValueError("k: (smallest, largest)")
        return int(k[0]), int(k[1])
    return int(k), int(k)


class _Bars:
    """tqdm bars of the scoring passes, one per size."""

    def __init__(self, label: str) -> None:
        from tqdm.auto import tqdm

        self._tqdm = tqdm
        self._label = label
        self._bar: Any = None
        self._k = 0

    def __call__(self, k: int, scored: int, total: int) -> None:
        if self._bar is None or k != self._k:
            self.close()
            self._k = k
            self._bar = self._tqdm(total=total, desc=f"{self._label} k = {k}", unit=" comb",
                                   unit_scale=True, leave=False)
        self._bar.update(scored - self._bar.n)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None


def _progress(progress: bool, label: str) -> Optional[_Bars]:
    if not progress:
        return None
    try:
        return _Bars(label)
    except ImportError:
        return None


def _study(measure: str, all_measures: bool, data: Any, *, k: Sizes, top: int, scale: str,
           groups: Groups, samples_in_rows: bool, layer: Optional[str],
           genes: Optional[Sequence[str]], samples: Optional[Sequence[str]],
           estimator: Optional[str], fast: bool, threads: int, memory: float, v_cutoff: float,
           sd_limit: float, exclude_inconsistent: bool, progress: bool, bootstrap: int,
           jackknife: bool, seed: Optional[int], read_options: dict, call: str) -> Result:
    import warnings

    k_min, k_max = _sizes(k)
    if k_min < 1 or k_max < k_min:
        raise ValueError(f"k: {k_min}-{k_max} is no range of sizes (1 or more, smallest first)")
    if not 1 <= top <= _MAX_TOP:
        raise ValueError(f"top: {top} not in range 1 to {_MAX_TOP}")
    if threads < 0:
        raise ValueError("threads: 0 (every core) or more")
    if bootstrap < 0:
        raise ValueError("bootstrap: 0 (none) or more resamples")
    if seed is not None and not 0 <= seed < 2**63:
        raise ValueError("seed: a whole number from 0 to 2**63 - 1")
    if estimator == "default":
        warnings.warn('estimator="default" is the old name of "service"', DeprecationWarning,
                      stacklevel=3)
    estimator = estimator or ""
    table = _table(data, samples_in_rows, layer, genes, samples, scale, read_options)
    for warning in table.warnings:
        warnings.warn(warning, stacklevel=3)
    labels = (_group_labels(groups, data, table.samples)
              if measure == "normfinder" or all_measures else None)

    def run(analyse_singles: bool) -> Any:
        bars = _progress(progress, "all" if all_measures else measure)
        try:
            return _normscan.run(table, labels, measure, all_measures, scale, k_min, k_max, top,
                                 fast, estimator, v_cutoff, sd_limit, exclude_inconsistent,
                                 threads, memory, analyse_singles, bootstrap, jackknife,
                                 _normscan.default_seed if seed is None else seed, bars)
        finally:
            if bars is not None:
                bars.close()

    study = run(False)
    for warning in study.warnings:
        warnings.warn(warning, stacklevel=3)
    return Result(study, k_min == 1, lambda: run(True), call)


def _call(name: str, data: Any, options: dict) -> str:
    """How the study was asked for, for the report."""
    what = repr(os.fspath(data)) if isinstance(data, (str, os.PathLike)) else type(data).__name__
    shown = ", ".join(f"{key}={value!r}" for key, value in options.items())
    return f"normscan.{name}({what}{', ' + shown if shown else ''})"


_DATA_DOC = """
    data : DataFrame, ndarray, AnnData or path
        The table. A DataFrame holds genes in rows and samples in columns
        (names in the index and the columns; ``samples_in_rows=True`` for
        the other way round); a NumPy 2-D array the same, with ``genes=``
        and ``samples=``; an AnnData object samples as observations and genes
        as variables (``X``, or ``layer=``); a path a table file, read as
        :func:`read` reads it (``sep=``, ``skip=``, ``id_column=``,
        ``decimal_comma=``). A missing value (NaN) drops its gene, as does a
        value of 0 or below on the linear scale and a row that repeats an
        earlier gene's values (see ``Result.dropped``).
"""

_OPTIONS_DOC = """
    k : int, "N-M", (N, M) or range
        The size of the combinations scored, or a range of sizes: every
        combination of k genes is scored and the N best are kept. 1 scores
        single genes.
    top : int
        N, the best genes or combinations kept of each size (default 10).
    scale : {"ct", "linear"}
        Ct (Cq) values, log2 already; or linear quantities (counts, relative
        quantities), taken to log2 first.
    fast : bool
        Scores from second moments computed once per run, in double
        precision, without going through the samples again for each
        combination: far faster on large tables, and as accurate as the
        default (the README's "Fast scoring" tells how).
    threads : int
        Threads that score (0: every core, or ``OMP_NUM_THREADS``). The
        results are the same whatever the number.
    memory : float
        The memory one batch may use, in MB (0: the memory available).
    progress : bool
        A tqdm progress bar of each size's scoring (when tqdm is installed).
    bootstrap : int
        Resamples of the samples, drawn with replacement (within each group
        where there are groups), each scored as the run itself:
        ``Result.resampling`` tells how often each gene and combination is
        first and among the N best, and the spread of its rank; the columns
        ``first_share``, ``top_share``, ``median_rank``, ``rank_low`` and
        ``rank_high`` stand in ``best`` too (the README's "How sure is the
        ranking?").
    jackknife : bool
        Resample by leaving out one sample at a time instead.
    seed : int or None
        The seed of the bootstrap's draws (None: the commands' default).
    samples_in_rows, layer, genes, samples
        How the table is laid out (see ``data``).

    Returns
    -------
    Result
        DataFrames of the N best of every size (``best``, ``top(k)``), the
        measure's single-gene analysis, the dropped genes; ``to_json()``
        (the command's JSON) and ``report(path)`` (its HTML report).

    Raises
    ------
    ValueError
        The table or the request cannot run (the command's message).
    MemoryError
        The study does not fit in the memory allowed.
    OSError
        A table file cannot be read.
    KeyboardInterrupt
        Ctrl-C stops the scoring within a fraction of a second.
"""


def _documented(intro: str):
    def wrap(function):
        function.__doc__ = (intro + "\n    Parameters\n    ----------" + _DATA_DOC.rstrip("\n") +
                            function.__doc__ + _OPTIONS_DOC)
        return function

    return wrap


@_documented("""geNorm: the pairwise variation of genes.

    A gene's M is the mean standard deviation over the samples of its log2
    ratios to every other gene: the smaller, the more stable. A combination
    of k genes is scored as one extra gene whose value in each sample is
    the mean of its members' values: ``stability`` is the mean working M of
    the set at the step where it leaves the stepwise elimination run on the
    single genes plus the combination, ``ranking`` how late it leaves (r /
    n; smaller is more stable). The single-gene analysis is
    geNorm's stepwise elimination of the least stable gene, with the
    pairwise variation V(n-1/n) of the normalisation factors of successive
    steps and the optimal number of genes, the first n whose V falls below
    ``v_cutoff`` (``Result.genorm``, ``Result.genorm_optimal``).
""")
def genorm(data: Any, *, k: Sizes = 1, top: int = 10, scale: str = "ct",
           v_cutoff: float = 0.15, fast: bool = False, threads: int = 0, memory: float = 0.0,
           progress: bool = False, bootstrap: int = 0,
           jackknife: bool = False, seed: Optional[int] = None, samples_in_rows: bool = False, layer: Optional[str] = None,
           genes: Optional[Sequence[str]] = None, samples: Optional[Sequence[str]] = None,
           sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
           decimal_comma: bool = False) -> Result:
    """
    v_cutoff : float
        V below it: that number of genes is enough (default 0.15)."""
    return _study("genorm", False, data, k=k, top=top, scale=scale, groups=None,
                  samples_in_rows=samples_in_rows, layer=layer, genes=genes, samples=samples,
                  estimator="", fast=fast, threads=threads, memory=memory,
                  v_cutoff=v_cutoff, sd_limit=1.0, exclude_inconsistent=False, progress=progress, bootstrap=bootstrap,
                  jackknife=jackknife, seed=seed,
                  read_options=dict(sep=sep, skip=skip, id_column=id_column,
                                    decimal_comma=decimal_comma),
                  call=_call("genorm", data, dict(k=k, top=top, scale=scale)))


@_documented("""NormFinder: a model of the variation within and between groups.

    Each gene's stability combines its variation within the sample groups
    (``intragroup``) with the shift of its mean in each group
    (``intergroup``), estimated from the model of every gene: the smaller,
    the more stable. A combination of k genes is scored as one extra gene
    whose value in each sample is the mean of its members' values, against
    the model of the whole table; ``ranking`` is the share of single genes
    more stable than it. Without groups every sample is in one group.
    ``Result.normfinder`` holds the components.
""")
def normfinder(data: Any, *, groups: Groups = None, k: Sizes = 1, top: int = 10,
               scale: str = "ct", estimator: Optional[str] = None, fast: bool = False,
               threads: int = 0, memory: float = 0.0, progress: bool = False, bootstrap: int = 0,
           jackknife: bool = False, seed: Optional[int] = None,
               samples_in_rows: bool = False, layer: Optional[str] = None,
               genes: Optional[Sequence[str]] = None, samples: Optional[Sequence[str]] = None,
               sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
               decimal_comma: bool = False) -> Result:
    """
    groups : sequence, Series, str or None
        The group of every sample: a sequence of labels in the table's
        sample order (a string like ``"00001111"`` gives one character per
        sample), a pandas Series indexed by sample name, or the name of a
        column of ``adata.obs``. None: one group.
    estimator : {None, "published", "service"}
        The model. None (the default): the published, bias-corrected
        estimator in double precision for single genes and pairs, the
        service interface's single-precision model for larger sizes and,
        with a warning, where a table is too small for the published one.
        ``"published"``: the published estimator, an error where it cannot
        run. ``"service"``: the service interface's model for every size
        (``"default"`` is its old name, deprecated)."""
    return _study("normfinder", False, data, k=k, top=top, scale=scale, groups=groups,
                  samples_in_rows=samples_in_rows, layer=layer, genes=genes, samples=samples,
                  estimator=estimator, fast=fast, threads=threads, memory=memory, v_cutoff=0.15,
                  sd_limit=1.0, exclude_inconsistent=False, progress=progress, bootstrap=bootstrap,
                  jackknife=jackknife, seed=seed,
                  read_options=dict(sep=sep, skip=skip, id_column=id_column,
                                    decimal_comma=decimal_comma),
                  call=_call("normfinder", data, dict(k=k, top=top, scale=scale,
                                                      estimator=estimator)))


@_documented("""BestKeeper: correlation with an index of the candidate genes.

    Each gene's descriptive statistics (geometric and arithmetic mean,
    minimum, maximum, standard deviation as the mean absolute deviation,
    coefficient of variation, fold changes) and its Pearson correlation
    with the BestKeeper index, the geometric mean of the consistent genes
    (SD at most ``sd_limit``). The score is 1 - r of a gene, or of a
    combination's mean profile, against the index: lower is more stable.
    ``Result.bestkeeper`` holds the statistics.
""")
def bestkeeper(data: Any, *, k: Sizes = 1, top: int = 10, scale: str = "ct",
               sd_limit: float = 1.0, exclude_inconsistent: bool = False, fast: bool = False,
               threads: int = 0, memory: float = 0.0, progress: bool = False, bootstrap: int = 0,
           jackknife: bool = False, seed: Optional[int] = None,
               samples_in_rows: bool = False, layer: Optional[str] = None,
               genes: Optional[Sequence[str]] = None, samples: Optional[Sequence[str]] = None,
               sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
               decimal_comma: bool = False) -> Result:
    """
    sd_limit : float
        A gene whose SD is above it is inconsistent (default 1).
    exclude_inconsistent : bool
        Leave the inconsistent genes out of the index."""
    return _study("bestkeeper", False, data, k=k, top=top, scale=scale, groups=None,
                  samples_in_rows=samples_in_rows, layer=layer, genes=genes, samples=samples,
                  estimator="", fast=fast, threads=threads, memory=memory, v_cutoff=0.15,
                  sd_limit=sd_limit, exclude_inconsistent=exclude_inconsistent,
                  progress=progress, bootstrap=bootstrap,
                  jackknife=jackknife, seed=seed,
                  read_options=dict(sep=sep, skip=skip, id_column=id_column,
                                    decimal_comma=decimal_comma),
                  call=_call("bestkeeper", data, dict(k=k, top=top, scale=scale)))


@_documented("""The comparative delta-Ct method.

    Each gene's mean, over the other genes, of the standard deviation of
    their Ct differences across the samples: the smaller, the more stable.
    A combination of k genes is its members' mean, compared with the genes
    that are not among its members. ``Result.deltact`` holds every gene's
    value.
""")
def deltact(data: Any, *, k: Sizes = 1, top: int = 10, scale: str = "ct", fast: bool = False,
            threads: int = 0, memory: float = 0.0, progress: bool = False, bootstrap: int = 0,
           jackknife: bool = False, seed: Optional[int] = None,
            samples_in_rows: bool = False, layer: Optional[str] = None,
            genes: Optional[Sequence[str]] = None, samples: Optional[Sequence[str]] = None,
            sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
            decimal_comma: bool = False) -> Result:
    """"""
    return _study("deltact", False, data, k=k, top=top, scale=scale, groups=None,
                  samples_in_rows=samples_in_rows, layer=layer, genes=genes, samples=samples,
                  estimator="", fast=fast, threads=threads, memory=memory, v_cutoff=0.15,
                  sd_limit=1.0, exclude_inconsistent=False, progress=progress, bootstrap=bootstrap,
                  jackknife=jackknife, seed=seed,
                  read_options=dict(sep=sep, skip=skip, id_column=id_column,
                                    decimal_comma=decimal_comma),
                  call=_call("deltact", data, dict(k=k, top=top, scale=scale)))


@_documented("""Every measure and their combined ranking.

    geNorm, NormFinder, BestKeeper and delta-Ct on every gene or
    combination; each item's rank under each measure (ties averaged) and
    their geometric mean, the combined rank (``Result.best``,
    ``Result.combined``), and Spearman's rho of every two measures'
    rankings (``Result.agreement``). Every measure's single-gene analysis
    is in the result too.
""")
def rank_all(data: Any, *, groups: Groups = None, k: Sizes = 1, top: int = 10,
             scale: str = "ct", estimator: Optional[str] = None, v_cutoff: float = 0.15,
             sd_limit: float = 1.0, exclude_inconsistent: bool = False, fast: bool = False,
             threads: int = 0, memory: float = 0.0, progress: bool = False, bootstrap: int = 0,
           jackknife: bool = False, seed: Optional[int] = None,
             samples_in_rows: bool = False, layer: Optional[str] = None,
             genes: Optional[Sequence[str]] = None, samples: Optional[Sequence[str]] = None,
             sep: Optional[str] = None, skip: int = 0, id_column: bool = False,
             decimal_comma: bool = False) -> Result:
    """
    groups : sequence, Series, str or None
        NormFinder's sample groups (see :func:`normfinder`).
    estimator : {None, "published", "service"}
        NormFinder's model (see :func:`normfinder`).
    v_cutoff : float
        geNorm's cut-off of V (see :func:`genorm`).
    sd_limit, exclude_inconsistent
        BestKeeper's consistency (see :func:`bestkeeper`)."""
    return _study("genorm", True, data, k=k, top=top, scale=scale, groups=groups,
                  samples_in_rows=samples_in_rows, layer=layer, genes=genes, samples=samples,
                  estimator=estimator, fast=fast, threads=threads, memory=memory,
                  v_cutoff=v_cutoff, sd_limit=sd_limit,
                  exclude_inconsistent=exclude_inconsistent, progress=progress, bootstrap=bootstrap,
                  jackknife=jackknife, seed=seed,
                  read_options=dict(sep=sep, skip=skip, id_column=id_column,
                                    decimal_comma=decimal_comma),
                  call=_call("rank_all", data, dict(k=k, top=top, scale=scale)))
