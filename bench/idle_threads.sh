#!/usr/bin/env bash
# Idle threads that sleep: whole runs of the binary against a baseline
# binary, on a quiet set of cores and on the same cores loaded by another
# job that keeps every one of them busy, the ratios taken in the same run.
#
#   bash bench/idle_threads.sh NEW BASE [CORES]
#
# NEW and BASE are two normscan binaries (say build/normscan and the
# binary of the main branch); CORES the number of cores both runs and the
# load are confined to (taskset, default 3), and the threads of each run.
# A baseline that is the same binary is run with GOMP_SPINCOUNT=300000, GNU
# OpenMP's own default, which the binary leaves alone. Needs farm-bench
# (PATH) and python3; the tables are written to a temporary folder.
set -euo pipefail
new=$(realpath "$1")
base=$(realpath "$2")
cores=${3:-3}
here=$(dirname "$(realpath "$0")")
data=$(mktemp -d)
load_pids=()
cleanup() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT
python3 "$here/make_table.py" 300 50 "$data/t300x50.tsv"
python3 "$here/make_table.py" 700 100 "$data/t700x100.tsv"
cpus=0-$((cores - 1))
pin() { echo taskset -c "$cpus" "$@"; }
run() {  # label, arguments of normscan
  local label=$1
  shift
  local args="$* --threads $cores --quiet -o /dev/null"
  local b="$base"
  [ "$base" = "$new" ] && b="env GOMP_SPINCOUNT=300000 $base"
  printf '%-44s load %s  ' "$label" "$(cut -d' ' -f1 /proc/loadavg)"
  farm-bench -n 9 --timeout 600 --vs "$(pin $b $args)" -- $(pin "$new" $args) 2>&1 |
    awk '/^A wall s/ {a=$5} /^B wall s/ {b=$5} /^A\/B wall/ {r=$4}
         END {printf "new %s s, base %s s, new/base %s\n", a, b, r}'
}
cases() {  # quiet or loaded
  run "$1: NormFinder --fast -k 3, 300 x 50" normfinder "$data/t300x50.tsv" --fast -k 3
  run "$1: geNorm --fast -k 3 --top 100, 700 x 100" genorm "$data/t700x100.tsv" --fast -k 3 --top 100
  run "$1: BestKeeper -k 3, 700 x 100" bestkeeper "$data/t700x100.tsv" -k 3
}
echo "cores $cpus; machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
cases quiet
# The other job: one busy loop per core, on the same cores.
for ((c = 0; c < cores; ++c)); do
  taskset -c "$c" sh -c 'while :; do :; done' &
  load_pids+=($!)
done
cases loaded
