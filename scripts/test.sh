#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in each build configuration below.
#   release  optimised build, every test
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, halting on the first report
#   tsan     ThreadSanitizer, the tests labelled "threaded"
# ZE_CONFIGS="release" bash scripts/test.sh runs a subset.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

CONFIGS="${ZE_CONFIGS:-release asan tsan}"
JOBS="${ZE_JOBS:-$(nproc)}"

bash "$ROOT/scripts/setup.sh"

# Lets a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure_args() {
  case "$1" in
    release) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    asan)    echo "-DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=address;undefined -DZE_BUILD_BENCHMARKS=OFF" ;;
    tsan)    echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZE_SANITIZE=thread -DZE_BUILD_BENCHMARKS=OFF" ;;
    *) echo "unknown configuration $1" >&2; return 1 ;;
  esac
}

ctest_args() {
  case "$1" in
    tsan) echo "-L threaded" ;;
    *) echo "" ;;
  esac
}

for cfg in $CONFIGS; do
  dir="$ROOT/build/$cfg"
  mkdir -p "$ROOT/build"
  echo "=== $cfg: configure"
  # shellcheck disable=SC2046
  cmake -S "$ROOT" -B "$dir" -G Ninja $(configure_args "$cfg") >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
  echo "=== $cfg: build"
  cmake --build "$dir" -j "$JOBS"
  echo "=== $cfg: test"
  # shellcheck disable=SC2046
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" $(ctest_args "$cfg")
done
echo "=== all configurations passed: $CONFIGS"
