#!/usr/bin/env bash
# The README's run command as a user runs it, checked: `bash
# scripts/run-dev.sh` (which builds the service in build/release and starts
# it in development mode) on a fresh data root of its own; the service must
# answer a heartbeat (scripts/host-client.py, on the TCP port its log names:
# a port taken on the machine moves it up) and, at SIGINT sent to the
# process id it writes to TamrikService.pid, end with status 0 after its
# last line. Every wait is a bounded poll. The test command runs it as its
# run-dev stage; its console is build/run-dev.log.
#
#   JOBS=n                   parallel compile jobs, passed to run-dev.sh
#   RUN_DEV_START_SECONDS=s  how long the build and the start may take
#                            (default 1800: a first build is long)
set -euo pipefail
cd "$(dirname "$0")/.."
START_SECONDS="${RUN_DEV_START_SECONDS:-1800}"
STOP_SECONDS=60
log=build/run-dev.log
mkdir -p build
root=$(mktemp -d "${TMPDIR:-/tmp}/tamrik-run-dev.XXXXXX")
pid=""

fail() {
  tail -n 40 "$log" >&2 || true
  echo "check-run-dev: FAILED: $1 (console: $log)" >&2
  exit 1
}
cleanup() {
  # Only the process started here, by its id.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# run-dev.sh execs the service: the job's process id becomes the service's.
TAMRIK_ROOT="$root" bash scripts/run-dev.sh </dev/null >"$log" 2>&1 &
pid=$!

port=""
SECONDS=0
while [ -z "$port" ]; do
  kill -0 "$pid" 2>/dev/null || fail "run-dev.sh ended before the service listened"
  [ "$SECONDS" -lt "$START_SECONDS" ] || fail "no TCP server within $START_SECONDS s"
  if [ -f "$root/TamrikService.pid" ]; then
    port=$(grep -oE 'createTcpServer with port: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  fi
  [ -n "$port" ] || sleep 0.2
done
[ "$(cat "$root/TamrikService.pid")" = "$pid" ] || fail "TamrikService.pid does not name the process run-dev.sh became"

answered=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if python3 scripts/host-client.py --port "$port" --timeout 3 heartbeat; then
    answered=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || fail "the service ended before it answered a heartbeat"
  sleep 0.5
done
[ "$answered" -eq 1 ] || fail "no heartbeat answered on TCP $port"

kill -INT "$(cat "$root/TamrikService.pid")"
SECONDS=0
while kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$STOP_SECONDS" ] || fail "the service did not end within $STOP_SECONDS s of SIGINT"
  sleep 0.2
done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the service ended with status $status after SIGINT"
grep -q "TamrikService exited!" "$log" || fail "the service ended without its last line"
echo "check-run-dev: the service answered a heartbeat on TCP $port and ended cleanly at SIGINT"
