#!/usr/bin/env bash
# Idle threads that sleep: whole runs of the binary (A) against a baseline
# binary (B), on quiet cores and on the same cores loaded by another job
# that keeps every one of them busy, the ratios taken in the same run.
#
#   bash bench/idle_threads.sh NEW BASE [CORES]
#
# NEW and BASE are two normscan binaries (say build/normscan and the
# binary of the main branch); CORES the number of cores the runs and the
# load are confined to (taskset, default 3), and the threads of each run.
# A baseline that is the same binary runs with GOMP_SPINCOUNT=300000, GNU
# OpenMP's own default, which the binary leaves alone. Needs python3;
# the tables go to a temporary folder.
set -euo pipefail
new=$(realpath "$1")
base=$(realpath "$2")
cores=${3:-3}
here=$(dirname "$(realpath "$0")")
source "$here/whole_runs.sh"
data=$(mktemp -d)
trap 'stop_load; rm -rf "$data"' EXIT
python3 "$here/make_table.py" 300 50 "$data/t300x50.tsv"
python3 "$here/make_table.py" 700 100 "$data/t700x100.tsv"
b="$base"
[ "$base" = "$new" ] && b="env GOMP_SPINCOUNT=300000 $base"
run() {  # label, arguments of normscan
  local label=$1
  shift
  local args="$* --threads $cores --quiet -o /dev/null"
  compare "$label" "$new $args" "$b $args"
}
cases() {
  run "$1: NormFinder --fast -k 3, 300 x 50" normfinder "$data/t300x50.tsv" --fast -k 3
  run "$1: geNorm --fast -k 3 --top 100, 700 x 100" genorm "$data/t700x100.tsv" --fast -k 3 --top 100
  run "$1: BestKeeper -k 3, 700 x 100" bestkeeper "$data/t700x100.tsv" -k 3
}
quiet_then_loaded
