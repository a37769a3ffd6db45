# Helpers of the whole-run benchmarks (sourced): timing of two commands by
# pair_time.py, pair by pair, on a set of cores quiet and then loaded by
# another job that keeps every one of them busy.
#
# The caller sets cores (how many cores, from 0) and defines cases (its
# argument is "quiet" or "loaded"), then calls quiet_then_loaded.
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
cpus() { echo "0-$((cores - 1))"; }
# compare LABEL 'COMMAND A' 'COMMAND B': the medians of 9 runs of each, on
# the cores, and of their ratio.
compare() {
  printf '%-52s load %5s  ' "$1" "$(cut -d' ' -f1 /proc/loadavg)"
  python3 "$(dirname "${BASH_SOURCE[0]}")/pair_time.py" 9 "taskset -c $(cpus) $2" "taskset -c $(cpus) $3"
}
quiet_then_loaded() {
  echo "cores $(cpus); machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
  cases quiet
  for ((c = 0; c < cores; ++c)); do
    taskset -c "$c" sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
  cases loaded
  stop_load
}
