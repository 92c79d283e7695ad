#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them; each prints its figures as
# ratios against a reference measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMRIK_BENCH=ON -DTAMRIK_TESTS=OFF >/dev/null
cmake --build build/bench
for b in build/bench/bench/bench_*; do [ -x "$b" ] && "$b"; done
