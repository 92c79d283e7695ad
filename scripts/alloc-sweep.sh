#!/usr/bin/env bash
# Runs the allocation sweeps in full: every allocation of each swept piece of
# work failing in turn (the test command samples every k-th N where a full
# sweep would be slow), in the developer tree build/test (clang, ASan +
# UBSan, so a leak or a use after free fails the sweep too). Prints, per
# work, the N tried and how many of those runs failed an allocation, then
# the sweep tests that failed (a crash, an abort, a half-written file, a
# next run that did not succeed), if any.
#
#   bash scripts/alloc-sweep.sh          JOBS=n   parallel compile jobs
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
export JOBS
bash scripts/test-one.sh --build util_tests monitor_tests upgrade_tests params_tests media_tests commands_tests
export TAMRIK_FULL_SWEEP=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir build/test -R 'EachAllocationOf' -V -j "$JOBS" --timeout 3600 >"$log" 2>&1 || status=$?
echo "work: N tried, runs whose allocation failed"
grep -o 'alloc sweep .*' "$log" | sed 's/^alloc sweep //' | sort
grep -E 'tests passed|\*\*\*Failed|Exception:|\(Failed\)|\(Timeout\)' "$log" || true
exit "$status"
