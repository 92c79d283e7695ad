#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzz target over
# its seed corpus for a short bounded time. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
JOBS="${JOBS:-$(nproc)}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMRIK_SANITIZE=ON >/dev/null
cmake --build build/test -j "$JOBS"
(cd build/test && ctest --output-on-failure -j "$JOBS")

if [ "${TAMRIK_SKIP_FUZZ:-0}" != "1" ] && command -v clang++ >/dev/null; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAMRIK_FUZZ=ON -DTAMRIK_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j "$JOBS"
  bash scripts/run-fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
fi
echo "all tests passed"
