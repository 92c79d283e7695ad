#!/usr/bin/env bash
# Builds the optimised benchmarks (in build/release, the tree the test
# command builds too: scripts/configure-release.sh) and runs each of them
# with a time limit. Each prints the benchmark library's table of raw times,
# then its figures, one a line: the value, what it is measured against, and
# its target with "met" or "MISSED" where it has one (README.md,
# "Benchmarks"). Ends with each benchmark's time and the missed targets.
# Exits non-zero when the build fails or a benchmark fails or does not end
# within its limit, naming it; a missed target is not a failure.
#
#   JOBS=n                parallel compile jobs (default: all cores)
#   BENCH_TIME_LIMIT=s    seconds each benchmark may take (default 600)
#   BENCH_SHORT=1         the short run the test command makes: each
#                         benchmark once, briefly (Google Benchmark's
#                         shortest time, a window of a second or less for
#                         the others); it must end and print its figures
#                         line, and no figure is judged (limit 300 s each)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
JOBS="${JOBS:-$(nproc)}"
SHORT="${BENCH_SHORT:-0}"
if [ "$SHORT" = "1" ]; then
  LIMIT="${BENCH_TIME_LIMIT:-300}"
  # The load generators' windows, in seconds.
  export BENCH_CYCLING_SECONDS=1 BENCH_HTTP_SECONDS=0.2 BENCH_IDLE_SECONDS=1
  args=(--benchmark_min_time=0.01)
else
  LIMIT="${BENCH_TIME_LIMIT:-600}"
  args=()
fi
bash scripts/configure-release.sh
cmake --build build/release -j "$JOBS" --target benchmarks

results=build/release/bench/results.txt
: >"$results"
failed=()
times=()
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  out=$(mktemp)
  start=$(date +%s)
  status=0
  # timeout signals the benchmark and what it started (a service); ten seconds
  # later, whatever still runs is killed.
  timeout -k 10 "$LIMIT" "$b" "${args[@]}" 2>&1 | tee "$out" || status=$?
  cat "$out" >>"$results"
  took=$(($(date +%s) - start))
  times+=("$(printf '%-16s %4ss' "$name" "$took")")
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    failed+=("$name: did not end within $LIMIT s (a hang)")
  elif [ "$status" -ne 0 ]; then
    failed+=("$name: exit status $status")
  elif ! grep -qE "^$name: [0-9]+ figures" "$out"; then
    failed+=("$name: ended without its figures line")
  fi
  rm -f "$out"
done

echo "benchmark times:"
for t in "${times[@]}"; do echo "  $t"; done
if [ "$SHORT" != "1" ]; then
  missed=$(grep -F '[MISSED]' "$results" || true)
  if [ -n "$missed" ]; then
    echo "targets missed (reported, not a failure; figures move with the machine's load):"
    echo "$missed"
  elif grep -qF '[met]' "$results"; then
    echo "every target met"
  fi
fi
if [ ${#failed[@]} -ne 0 ]; then
  for f in "${failed[@]}"; do echo "bench.sh: FAILED $f" >&2; done
  exit 1
fi
echo "all benchmarks ran to their end"
