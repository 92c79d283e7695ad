#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS [JOBS]: runs every fuzz target over its seed
# corpus, then fuzzes it for SECONDS; up to JOBS targets at a time (default 1).
# No input may take a target more than 20 s.
# Fails when any target crashes or a sanitizer reports, showing its log.
set -euo pipefail
build="$1"; seconds="$2"; jobs="${3:-1}"
cd "$(dirname "$0")/.."
shopt -s nullglob

run_one() {
  local bin="$1" name seeds work status=0
  name=$(basename "$bin")
  seeds="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzz: $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$work.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work.log"
    echo "fuzz: $name FAILED"
    touch "$failures/$name"
  fi
  rm -rf "$work" "$work.log"
  return "$status"
}

failures=$(mktemp -d)
count=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$bin" &
  count=$((count + 1))
done
wait
failed=$(ls "$failures" | wc -l)
rm -rf "$failures"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: $failed target(s) failed"
  exit 1
fi
echo "fuzz: $count targets ran clean"
