#!/usr/bin/env bash
# Builds the optimised benchmarks (build/bench, Release, the system
# compiler) and runs each of them with a time limit. Each prints the
# benchmark library's table of raw times, then its figures, one a line:
# the value, what it is measured against, and its target with "met" or
# "MISSED" where it has one (README.md, "Benchmarks"). Ends with each
# benchmark's time and the missed targets. Exits non-zero when the build
# fails or a benchmark fails or does not end within its limit, naming it; a
# missed target is not a failure.
#
#   JOBS=n                parallel compile jobs (default: all cores)
#   BENCH_TIME_LIMIT=s    seconds each benchmark may take (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
JOBS="${JOBS:-$(nproc)}"
LIMIT="${BENCH_TIME_LIMIT:-600}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMRIK_BENCH=ON -DTAMRIK_TESTS=OFF >/dev/null
cmake --build build/bench -j "$JOBS"

results=build/bench/results.txt
: >"$results"
failed=()
times=()
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  start=$(date +%s)
  status=0
  # timeout signals the benchmark and what it started (a service); ten seconds
  # later, whatever still runs is killed.
  timeout -k 10 "$LIMIT" "$b" 2>&1 | tee -a "$results" || status=$?
  took=$(($(date +%s) - start))
  times+=("$(printf '%-16s %4ss' "$name" "$took")")
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    failed+=("$name: did not end within $LIMIT s (a hang)")
  elif [ "$status" -ne 0 ]; then
    failed+=("$name: exit status $status")
  fi
done

echo "benchmark times:"
for t in "${times[@]}"; do echo "  $t"; done
missed=$(grep -F '[MISSED]' "$results" || true)
if [ -n "$missed" ]; then
  echo "targets missed (reported, not a failure; figures move with the machine's load):"
  echo "$missed"
elif grep -qF '[met]' "$results"; then
  echo "every target met"
fi
if [ ${#failed[@]} -ne 0 ]; then
  for f in "${failed[@]}"; do echo "bench.sh: FAILED $f" >&2; done
  exit 1
fi
echo "all benchmarks ran to their end"
