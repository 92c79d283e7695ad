#!/usr/bin/env bash
# Runs one test case (or one suite's cases) from any checkout, a fresh clone
# too: installs what is missing, configures the developer tree build/test
# (clang, Debug, AddressSanitizer + UndefinedBehaviorSanitizer as the test
# command builds, one CTest test per case), builds only the test executable
# that holds the case (and the service binary when it starts one) and runs
# the case with ctest.
#
#   bash scripts/test-one.sh TcpServerTest.ReadsAFrameInPieces   a case
#   bash scripts/test-one.sh TcpServerTest                       its suite's cases
#   bash scripts/test-one.sh core.TcpServerTest.ReadsAFrameInPieces
#                                            the CTest name (<folder>.<Suite>.<Case>)
#   bash scripts/test-one.sh --build TARGET...   only build targets in build/test
#
#   JOBS=n   parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
JOBS="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$PWD"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

bash scripts/install-deps.sh
if [ ! -f build/test/build.ninja ]; then
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMRIK_SANITIZE=ON -DTAMRIK_TEST_PER_CASE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi

if [ "$1" = "--build" ]; then
  shift
  cmake --build build/test -j "$JOBS" --target "$@"
  exit 0
fi

# The test folder: named first in a CTest name, else the one whose sources
# define the suite.
name="$1"
first="${name%%.*}"
if [ "$first" != "$name" ] && [ -d "tests/$first" ] && [ "$first" != support ] && [ "$first" != golden ]; then
  folder="$first"
  name="${name#*.}"
else
  suite="${name%%.*}"
  folders=$({ grep -rlE "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*${suite}\s*," tests --include='*.cpp' || true; } |
    cut -d/ -f2 | sort -u)
  if [ -z "$folders" ]; then
    echo "test-one: no test folder defines the suite $suite" >&2
    exit 2
  fi
  if [ "$(echo "$folders" | wc -l)" -ne 1 ]; then
    echo "test-one: the suite $suite is in several folders ($(echo $folders)): name it as <folder>.$name" >&2
    exit 2
  fi
  folder="$folders"
fi

cmake --build build/test -j "$JOBS" --target "${folder}_tests"
# A parameterised case carries its instantiation before the suite and its
# parameter after the case; a suite alone selects all its cases.
escaped=$(printf '%s' "$name" | sed 's/[.[\*^$()+?{|]/\\&/g')
case "$name" in
  *.*) pattern="^${folder}\\.([^.]*/)?${escaped}(/[0-9]+)?\$" ;;
  *) pattern="^${folder}\\.([^.]*/)?${escaped}(/[0-9]+)?\\." ;;
esac
cd build/test
ctest -R "$pattern" --no-tests=error --output-on-failure -j "$JOBS"
