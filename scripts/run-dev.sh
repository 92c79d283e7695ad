#!/usr/bin/env bash
# Installs what is missing, builds the service and starts it in development
# mode: data root ./var (override with TAMRIK_ROOT), simulated FPGA, serial
# lines under the data root. Extra arguments go to TamrikService (UDP port).
# The service is built in the optimised tree build/release
# (scripts/configure-release.sh: the machine's default compiler GCC, -O2),
# the tree the test command tests and runs this script from: after a test
# run nothing is left to build.
#
#   JOBS=n   parallel compile jobs (default: all cores), as every script takes
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
JOBS="${JOBS:-$(nproc)}"
bash scripts/configure-release.sh
cmake --build build/release -j "$JOBS" --target TamrikService
export TAMRIK_ROOT="${TAMRIK_ROOT:-$PWD/var}"
mkdir -p "$TAMRIK_ROOT"
echo "data root: $TAMRIK_ROOT (log: $TAMRIK_ROOT/data/local/videoProcessor/logs/rotating.log)"
# exec keeps this shell's process id: the service's own, written where
# `kill -INT "$(cat "$TAMRIK_ROOT/TamrikService.pid")"` stops this service
# and no other on the machine.
echo "$$" >"$TAMRIK_ROOT/TamrikService.pid"
echo "process id: $$ (in $TAMRIK_ROOT/TamrikService.pid)"
exec build/release/TamrikService "$@"
