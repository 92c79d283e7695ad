#!/usr/bin/env bash
# Configures the optimised tree build/release, the one tree that both the
# test command (its core suite and the short run of every benchmark) and
# scripts/bench.sh build, so that neither builds the product a second time:
# clang, -O2 with line tables only (for the reports), the core suite's
# tests, the benchmarks and the service binary the idle benchmark starts.
# A tree configured by another compiler is configured afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f build/release/CMakeCache.txt ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++" build/release/CMakeCache.txt; then
  rm -rf build/release
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAMRIK_TEST_PER_CASE=OFF \
  -DTAMRIK_TEST_SUITES=core -DTAMRIK_BENCH=ON >/dev/null
