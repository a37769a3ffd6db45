#!/usr/bin/env bash
# --fast against the exact path where --fast used to lose: single genes of
# 20,000 x 200 (k = 1) and pairs of 2,000 x 200 (k = 2), NormFinder (its
# service estimator: the published one, the default, scores single genes
# and pairs alike with or without --fast) and BestKeeper, whole runs with
# wall time and peak memory, on quiet cores and
# on the same cores loaded by another job, the ratios in the same run: NEW
# --fast (A) against NEW's exact path (B), and against BASE --fast (B).
#
#   bash bench/fast_paths.sh NEW BASE [CORES]
#
# CORES (default 3) as in idle_threads.sh. Needs python3.
set -euo pipefail
new=$(realpath "$1")
base=$(realpath "$2")
cores=${3:-3}
here=$(dirname "$(realpath "$0")")
source "$here/whole_runs.sh"
data=$(mktemp -d)
trap 'stop_load; rm -rf "$data"' EXIT
python3 "$here/make_table.py" 20000 200 "$data/t20000x200.tsv"
python3 "$here/make_table.py" 2000 200 "$data/t2000x200.tsv"
cases() {
  local m k table
  for m in "normfinder --estimator service" bestkeeper; do
    for k in 1 2; do
      table=$data/t20000x200.tsv
      [ "$k" = 2 ] && table=$data/t2000x200.tsv
      local args="$m $table -k $k --threads $cores --quiet -o /dev/null"
      compare "$1: $m k = $k, --fast / exact" "$new $args --fast" "$new $args"
      compare "$1: $m k = $k, --fast / base --fast" "$new $args --fast" "$base $args --fast"
    done
  done
}
quiet_then_loaded
