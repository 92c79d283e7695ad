#!/usr/bin/env bash
# The test command. Installs what is missing; builds everything once with
# clang, AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage hooks (build/asan: the test suites, the service and the fuzz
# targets; the product at -O1) and runs every test
# (in-process suites in shards, each shard in a shuffled order whose seed it
# prints; the service scenarios one process each). While those tests run,
# it builds in the background, at the same priority as the tests, the
# optimised tree (build/release, with GCC, the compiler the product ships
# with: every test suite, every benchmark and the service binary), then the
# threaded suites (core, util, model, monitor, params, protocol, jobs, service and
# the service binary they start) with ThreadSanitizer, then every header of
# src/ alone. Once the optimised tree is built it runs every optimised
# suite and the README's run command (scripts/run-dev.sh, from the same
# optimised tree: it must start, answer a heartbeat and stop cleanly at
# SIGINT) while the ThreadSanitizer tree builds; then the ThreadSanitizer
# suites with every benchmark once in its short mode beside them (it must
# end and print its figures; none is judged) while the header check
# builds; then each fuzz target over its seed corpus for a short bounded
# time, the targets side by side. Exits non-zero on any failure and prints
# the time each stage took (a *-rest stage is what a background build
# still needed when the tests before it were done).
#
# No build runs at a lowered priority: on a machine with other CPU-bound
# work a build at the lowest priority gets almost nothing and never ends.
# One chain of JOBS compile jobs shares the cores with the sanitizer tree's
# tests, which mostly wait on the services they start and judge no time.
#
#   JOBS=n               parallel compile jobs (default: all cores); tests
#                        run 2 x JOBS at a time (4 x JOBS under
#                        ThreadSanitizer), as the service scenarios spend
#                        most of their time waiting on the service
#   TAMRIK_SKIP_RELEASE=1  leave out the optimised suites, the run of
#                        run-dev.sh and the benchmarks
#   TAMRIK_SKIP_TSAN=1   leave out the ThreadSanitizer stage
#   TAMRIK_SKIP_FUZZ=1   leave out the fuzzing stage
#   FUZZ_SECONDS=n       fuzzing time per target (default: a fuzzing stage of
#                        about FUZZ_STAGE_SECONDS=50 shared by the targets,
#                        5 to 50 s each)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
export CCACHE_BASEDIR="$ROOT"
JOBS="${JOBS:-$(nproc)}"
TEST_JOBS=$((JOBS * 2))
# The ThreadSanitizer stage's tests mostly wait on the services they start
# (its shards and scenarios leave the cores about half idle at TEST_JOBS):
# twice as many at a time halve the stage.
WAIT_TEST_JOBS=$((JOBS * 4))

stage_times=()
stage_start=0
stage() {
  stage_end
  stage_name="$1"
  stage_start=$(date +%s)
  echo "== $stage_name"
}
stage_end() {
  if [ "$stage_start" -ne 0 ]; then
    stage_times+=("$(printf '%-16s %4ss' "$stage_name" $(($(date +%s) - stage_start)))")
  fi
  stage_start=0
}
report_times() {
  stage_end
  echo "stage times:"
  for t in "${stage_times[@]}"; do echo "  $t"; done
}
# A benchmark run still going in the background when a stage fails ends
# with the script.
bench_pid=""
on_exit() {
  if [ -n "$bench_pid" ]; then kill -- "-$bench_pid" 2>/dev/null || true; fi
  report_times
}
trap on_exit EXIT

stage install
bash scripts/install-deps.sh

# The builds' compilers take their heap in huge pages where the kernel
# gives them on request (transparent huge pages in "madvise" mode; nothing
# changes where it is "never" or "always"): clang's compiles took a sixth
# less CPU, fewer TLB misses and page faults. Only the builds: the tests
# keep the allocator as the service has it.
build_tree() {
  GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" cmake --build "$@"
}

# A tree configured by another compiler is configured afresh.
fresh_tree() {
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++" "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}

stage build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fresh_tree build/asan
# Its product in unity batches of 32 files (cmake/Modules.cmake): a tree
# built once takes a sixth less CPU than at the default 8. The product is
# optimised (-O1; the test code stays -O0): its compile costs about 200 CPU
# seconds more, its ctest run about 370 less, and the fuzzers try more
# inputs in their time.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMRIK_SANITIZE=ON -DTAMRIK_FUZZ=ON \
  -DTAMRIK_TEST_PER_CASE=OFF -DTAMRIK_UNITY_BATCH=32 -DTAMRIK_SANITIZE_PRODUCT_OPT=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
build_tree build/asan -j "$JOBS" --target all

# The optimised tree (every suite, every benchmark and the service binary,
# GCC) and the ThreadSanitizer tree (the threaded suites and their service
# binary) build one after the other in the background, at normal priority,
# while the sanitizer tree's tests wait on their services: their stages
# then wait only for what is left. No test judges a time, so the load they
# add cannot fail one.
later_builds_log=build/later-builds.log
# Written when the chain ends, however it ends (a sibling cannot wait for
# it, and its process id stays alive as a zombie until this shell waits).
later_builds_done=build/later-builds.done
# Written once the optimised tree is built: its suites start then, while
# the ThreadSanitizer tree still builds beside them.
release_built=build/release-built.done
rm -f "$later_builds_done" "$release_built"
(
  set -e
  trap 'touch "$later_builds_done"' EXIT
  if [ "${TAMRIK_SKIP_RELEASE:-0}" != "1" ]; then
    echo "== build-release"
    # The source checks (layers, installed programs) ran in the first tree.
    bash scripts/configure-release.sh -DTAMRIK_SOURCE_CHECKS=OFF
    build_tree build/release -j "$JOBS" --target all
    touch "$release_built"
  fi
  if [ "${TAMRIK_SKIP_TSAN:-0}" != "1" ]; then
    # Only the threaded suites and the binary they start; -O1 keeps the
    # instrumented run fast enough.
    echo "== build-tsan"
    fresh_tree build/tsan
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAMRIK_TEST_PER_CASE=OFF -DTAMRIK_SOURCE_CHECKS=OFF \
      -DTAMRIK_UNITY_BATCH=32 -DTAMRIK_TSAN=ON -DTAMRIK_TEST_SUITES="core;util;model;monitor;params;protocol;jobs;service" >/dev/null
    build_tree build/tsan -j "$JOBS" --target core_tests util_tests model_tests monitor_tests params_tests \
      protocol_tests jobs_tests service_tests TamrikService
  fi
) >"$later_builds_log" 2>&1 &
later_builds_pid=$!

# Every header of src/ compiled alone (syntax only): unity batches would
# hide a header's missing include behind the files before it. It comes after
# the builds above in the same background chain (never more than JOBS
# compile jobs beside the tests), at normal priority too; the last stage
# collects its result.
header_check_log=build/asan/header_check.log
(
  while [ ! -e "$later_builds_done" ]; do sleep 2; done
  build_tree build/asan -j "$JOBS" --target header_check
) >"$header_check_log" 2>&1 &
header_check_pid=$!

stage test-asan
(cd build/asan && ctest --output-on-failure -j "$TEST_JOBS")

# Waits for the background chain to end, and fails the command if it failed.
later_builds_status=""
wait_later_builds() {
  if [ -z "$later_builds_status" ]; then
    later_builds_status=0
    wait "$later_builds_pid" || later_builds_status=$?
  fi
  if [ "$later_builds_status" -ne 0 ]; then
    tail -n 80 "$later_builds_log"
    echo "the optimised or ThreadSanitizer build FAILED (full log: $later_builds_log)"
    exit 1
  fi
}

if [ "${TAMRIK_SKIP_RELEASE:-0}" != "1" ]; then
  # The optimised tree alone: the ThreadSanitizer tree's compile then fills
  # the cores its suites leave idle while their scenarios wait on their
  # services (a quarter of two cores when they ran alone).
  stage build-release-rest
  while [ ! -e "$release_built" ] && [ ! -e "$later_builds_done" ]; do sleep 2; done
  [ -e "$release_built" ] || wait_later_builds
fi

if [ "${TAMRIK_SKIP_RELEASE:-0}" != "1" ]; then
  # Every suite again, optimised by the compiler the product ships with:
  # pacing and deadlines that a sanitizer build is too slow to miss, and
  # what only an optimiser makes of undefined code.
  # Its service scenarios wait on the service most of the time (a quarter
  # of two cores stood idle at TEST_JOBS), as under ThreadSanitizer.
  stage test-release
  (cd build/release && env -u ASAN_OPTIONS -u UBSAN_OPTIONS ctest --output-on-failure -j "$WAIT_TEST_JOBS")

  # The README's run command as a user types it, on a data root of its own:
  # nothing is left to build (build/release is its tree); the service must
  # answer a heartbeat and end cleanly at SIGINT.
  stage run-dev
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS JOBS="$JOBS" bash scripts/check-run-dev.sh
fi

# Every benchmark once, briefly: it builds, ends and prints its figures
# (none is judged; scripts/bench.sh runs them at length). The short runs
# mostly wait for the services they start to get ready, so they run beside
# the ThreadSanitizer suites, whose waits leave the cores a fifth idle, not
# beside the ThreadSanitizer tree's compile, which has none to spare; their
# output is printed when they end.
bench_log=build/bench-short.log
start_bench_short() {
  [ "${TAMRIK_SKIP_RELEASE:-0}" != "1" ] || return 0
  # A session of its own, so that a failed stage ends it whole (the
  # benchmark and the service it started).
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS BENCH_SHORT=1 JOBS="$JOBS" setsid bash scripts/bench.sh >"$bench_log" 2>&1 &
  bench_pid=$!
}

if [ "${TAMRIK_SKIP_TSAN:-0}" != "1" ]; then
  stage build-tsan-rest
  wait_later_builds
  start_bench_short
  # The header check builds beside these suites (started once the chain
  # ended), filling what their waits leave idle.
  stage test-tsan+bench
  # Every entry of the suppressions file names the fault it stands for.
  (cd build/tsan && env -u ASAN_OPTIONS \
    TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --output-on-failure -j "$WAIT_TEST_JOBS")
fi

if [ "${TAMRIK_SKIP_TSAN:-0}" = "1" ]; then
  start_bench_short
fi
if [ -n "$bench_pid" ]; then
  [ "${TAMRIK_SKIP_TSAN:-0}" != "1" ] || stage bench-short
  bench_status=0
  wait "$bench_pid" || bench_status=$?
  bench_pid=""
  cat "$bench_log"
  if [ "$bench_status" -ne 0 ]; then
    echo "the benchmarks' short run FAILED (its output above; also in $bench_log)"
    exit 1
  fi
fi

wait_later_builds

# The fuzzers' runs are bounded by time, not by work: the header check,
# if still going, shares the cores with them.
if [ "${TAMRIK_SKIP_FUZZ:-0}" != "1" ]; then
  stage fuzz+headers
  if [ -z "${FUZZ_SECONDS:-}" ]; then
    targets=$(find build/asan/fuzz -maxdepth 1 -name 'fuzz_*' -type l | wc -l)
    FUZZ_SECONDS=$(( ${FUZZ_STAGE_SECONDS:-50} * JOBS / (targets > 0 ? targets : 1) ))
    FUZZ_SECONDS=$(( FUZZ_SECONDS < 5 ? 5 : (FUZZ_SECONDS > 50 ? 50 : FUZZ_SECONDS) ))
  fi
  fuzz_status=0
  bash scripts/run-fuzz.sh build/asan "$FUZZ_SECONDS" "$JOBS" || fuzz_status=$?
  header_status=0
  wait "$header_check_pid" || header_status=$?
else
  stage headers
  header_status=0
  wait "$header_check_pid" || header_status=$?
  fuzz_status=0
fi
if [ "$header_status" -ne 0 ]; then
  grep -E -A 12 '^FAILED' "$header_check_log" | head -n 80
  echo "header check FAILED (a header does not compile alone; full log: $header_check_log)"
  exit 1
fi
echo "header check: every header compiles alone (the standard headers of cmake/Modules.cmake's list precompiled before it)"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
stage_end
echo "all tests passed"
