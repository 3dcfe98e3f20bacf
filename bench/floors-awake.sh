#!/bin/sh
# The store floors (bench_counter, bench_oracle) run in turn two ways: as
# the machine runs them, and with every processor kept awake by a busy loop
# of the lowest scheduling class (SCHED_IDLE: it runs only when nothing
# else wants the processor and gives way at once to any thread woken).
#
# On a virtual machine whose idle processors halt, waking a thread on a
# halted processor costs the hypervisor's wake-up, tens to hundreds of
# microseconds. A request through the server waits across more such
# wake-ups than its floor's tight loops do: the client sleeps through the
# whole call, the server's connection thread through each database round
# trip, while the floor's direct side keeps its client and the database
# busy with each other. With the processors kept awake that cost goes
# from every side alike, and what is left between the server and its floor
# is the server's own work.
#
#   bench/floors-awake.sh [BUILD_DIR] [ROUNDS]      (ROUNDS default 1)
# FILTER (default Floor) chooses the benchmarks.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-1}
FILTER=${FILTER:-Floor}

spinners=""
wake_all() {
  cpu=0
  while [ "$cpu" -lt "$(nproc)" ]; do
    chrt --idle 0 taskset -c "$cpu" sh -c 'while :; do :; done' &
    spinners="$spinners $!"
    cpu=$((cpu + 1))
  done
}
let_sleep() {
  [ -n "$spinners" ] && kill $spinners 2>/dev/null || true
  spinners=""
}
trap let_sleep EXIT INT TERM

cd "$BUILD"  # the benchmarks find the server's tools beside them
i=0
while [ "$i" -lt "$ROUNDS" ]; do
  i=$((i + 1))
  for mode in asleep awake; do
    [ "$mode" = awake ] && wake_all
    for b in bench_counter bench_oracle; do
      echo "== $mode $b (round $i)"
      "./bench/$b" --benchmark_filter="$FILTER" --benchmark_counters_tabular=true 2>&1 |
        grep -E '^BM_|^Benchmark|^bench_' || true
    done
    let_sleep
  done
done
