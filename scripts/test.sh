#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in each build configuration below.
#   release        optimised build, every test
#   asan           AddressSanitizer + UndefinedBehaviorSanitizer, halting on the first report
#   tsan           ThreadSanitizer, the tests labelled "threaded"
#   i386-release   release and asan on the 32-bit targets, in Debian systems of
#   i386-asan      their own (scripts/test32.sh): i386 natively, armhf
#   armhf-release  cross-built and run under qemu-user; they run after the
#   armhf-asan     x86_64 configurations
# ZE_CONFIGS="release" bash scripts/test.sh runs a subset (here: no 32-bit run).
#
# scripts/test32.sh also drives this script, with these settings:
#   ZE_BUILD_DIR   where the build/<configuration> folders go (default build/)
#   ZE_CMAKE_ARGS  more configure arguments (the cross toolchain)
#   ZE_PHASES      "build" (configure and build), "test" or both (the default)
#   ZE_SANITIZER_OPTIONS_EXTRA  appended to ASAN_OPTIONS (later options win)
#   ZE_CONFIG_PREFIX  put before the configuration's name in the phase times
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$ROOT"
# shellcheck source=scripts/timing.sh
source "$ROOT/scripts/timing.sh"

CONFIGS="${ZE_CONFIGS:-release asan tsan i386-release i386-asan armhf-release armhf-asan}"
JOBS="${ZE_JOBS:-$(nproc)}"
BUILD="${ZE_BUILD_DIR:-$ROOT/build}"
PHASES=" ${ZE_PHASES:-build test} "

host_configs=()
target32_configs=()
for cfg in $CONFIGS; do
  case "$cfg" in
    release|asan|tsan) host_configs+=("$cfg") ;;
    i386-release|i386-asan|armhf-release|armhf-asan) target32_configs+=("$cfg") ;;
    *) echo "unknown configuration $cfg" >&2; exit 2 ;;
  esac
done

ze_times_begin_run "$ROOT"
bash "$ROOT/scripts/setup.sh"

# Lets a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1${ZE_SANITIZER_OPTIONS_EXTRA:+:$ZE_SANITIZER_OPTIONS_EXTRA}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure_args() {
  case "$1" in
    release) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    asan)    echo "-DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=address;undefined -DZE_BUILD_BENCHMARKS=OFF" ;;
    tsan)    echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZE_SANITIZE=thread -DZE_BUILD_BENCHMARKS=OFF" ;;
  esac
}

ctest_args() {
  case "$1" in
    tsan) echo "-L threaded" ;;
    *) echo "" ;;
  esac
}

for cfg in ${host_configs[@]+"${host_configs[@]}"}; do
  dir="$BUILD/$cfg"
  label="${ZE_CONFIG_PREFIX:-}$cfg"
  mkdir -p "$BUILD"
  if [[ "$PHASES" == *" build "* ]]; then
    ze_phase_begin "$label: configure and build"
    # shellcheck disable=SC2046,SC2086
    cmake -S "$ROOT" -B "$dir" -G Ninja $(configure_args "$cfg") ${ZE_CMAKE_ARGS:-} >"$dir.configure.log" 2>&1 \
      || { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS"
    ze_phase_end
  fi
  if [[ "$PHASES" == *" test "* ]]; then
    ze_phase_begin "$label: test"
    # shellcheck disable=SC2046
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" $(ctest_args "$cfg")
    ze_phase_end
  fi
done
if [ ${#host_configs[@]} -gt 0 ]; then
  echo "=== configurations passed: ${host_configs[*]}"
fi

if [ ${#target32_configs[@]} -gt 0 ]; then
  bash "$ROOT/scripts/test32.sh" "${target32_configs[@]}"
fi
ze_times_print
