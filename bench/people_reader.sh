#!/usr/bin/env bash
# The people's reader on a 20,000 x 200 table: whole runs of the commands
# (BestKeeper's single genes, the same work after the reading in both) of
# NEW (A) against BASE (B), with wall time and peak memory, on quiet cores
# and on the same cores loaded by another job, the ratios in the same run;
# then the readers alone (bench/table_read, built beside NEW: the service
# interface's reader and the people's reader in turn).
#
#   bash bench/people_reader.sh NEW BASE [CORES] [TABLE_READ]
#
# CORES (default 3) as in idle_threads.sh; TABLE_READ the table_read
# program (default: bench/table_read of NEW's build folder, when there is
# one). Needs python3.
set -euo pipefail
new=$(realpath "$1")
base=$(realpath "$2")
cores=${3:-3}
here=$(dirname "$(realpath "$0")")
reader=${4:-$(dirname "$new")/bench/table_read}
source "$here/whole_runs.sh"
data=$(mktemp -d)
trap 'stop_load; rm -rf "$data"' EXIT
python3 "$here/make_table.py" 20000 200 "$data/t20000x200.tsv"
cases() {
  local args="bestkeeper $data/t20000x200.tsv --threads $cores --quiet -o /dev/null"
  compare "$1: whole run, BestKeeper k = 1, 20,000 x 200" "$new $args" "$base $args"
  if [ -x "$reader" ]; then
    printf '%s: readers alone, load %s: ' "$1" "$(cut -d' ' -f1 /proc/loadavg)"
    taskset -c "$(cpus)" "$reader" 20000 200 9 2>&1 | grep '^median'
  fi
}
quiet_then_loaded
