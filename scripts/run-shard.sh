#!/usr/bin/env bash
# Runs one test shard (a GoogleTest executable and its arguments) and, when
# it fails, starts its output with what failed: the failed cases, the first
# failures' lines, a sanitizer's report, the case running when the process
# ended, then the whole output as it came. A CI log that keeps only the head
# of a failing shard's output then still names the fault.
#
# The shard is stopped at TAMRIK_SHARD_SECONDS (default 840), under ctest's
# own time-out, so that a hang is reported with the case it hung in rather
# than killed with its output unread.
set -u
limit=${TAMRIK_SHARD_SECONDS:-840}
out=$(mktemp "${TMPDIR:-/tmp}/tamrik-shard.XXXXXX")
trap 'rm -f "$out"' EXIT

timeout -k 10 "$limit" "$@" >"$out" 2>&1
status=$?

if [ "$status" -ne 0 ]; then
  echo "== the shard FAILED (exit status $status$([ "$status" -eq 124 ] && echo ", stopped after $limit s")): the summary, then the whole output"
  grep -E '^\[  FAILED  \] [A-Za-z]' "$out" | sed -E 's/ \([0-9]+ ms\)$//' | sort -u | head -n 12
  # The case that was running when the process ended, if it never finished.
  last_run=$(grep -E '^\[ RUN      \]' "$out" | tail -n 1 | sed 's/^\[ RUN      \] //')
  if [ -n "$last_run" ] && ! grep -qE "^\[ +(OK|FAILED|SKIPPED) +\] ${last_run//./\\.}( |$)" "$out"; then
    echo "ended inside: $last_run"
  fi
  grep -n -m 4 -A 8 -E ': Failure$' "$out" | cut -c1-300
  grep -n -m 1 -A 30 -E '^WARNING: ThreadSanitizer|^==[0-9]+==ERROR: |^SUMMARY: |Assertion .* failed|^terminate called|runtime error: ' "$out" | cut -c1-300
  echo "== the last lines"
  tail -n 15 "$out" | cut -c1-300
  echo "== the whole output"
fi
cat "$out"
exit "$status"
