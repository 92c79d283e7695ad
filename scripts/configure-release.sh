#!/usr/bin/env bash
# Configures the optimised tree build/release, the one tree that the test
# command (every unit suite, the short run of every benchmark, the service
# it starts), scripts/bench.sh and scripts/run-dev.sh build, so that none
# builds the product a second time: GCC (the machine's default compiler,
# the one the product ships with), -O2 with line tables only (-g1, for the
# reports), every test suite, the benchmarks and the service binary. The
# product compiles in unity batches of 32 files (cmake/Modules.cmake): built
# once, as these builds are, that takes a sixth less CPU than 8.
# A tree configured by another compiler is configured afresh. Arguments are
# passed to cmake (the test command's -DTAMRIK_SOURCE_CHECKS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f build/release/CMakeCache.txt ] && grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang" build/release/CMakeCache.txt; then
  rm -rf build/release
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTAMRIK_TEST_PER_CASE=OFF \
  -DTAMRIK_UNITY_BATCH=32 -DTAMRIK_TEST_SUITES= -DTAMRIK_BENCH=ON -DTAMRIK_TEST_CODE_O0=ON "$@" >/dev/null
