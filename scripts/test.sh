#!/usr/bin/env bash
# The one test command: installs what is missing, then configures, builds and
# runs every test in each build configuration below.
#   release        optimised build, every test
#   asan           AddressSanitizer + UndefinedBehaviorSanitizer, halting on the first report
#   ubsan          UndefinedBehaviorSanitizer alone (the sanitized run on armhf)
#   tsan           ThreadSanitizer, the tests labelled "threaded"
#   i386-release, i386-asan     the same on 32-bit x86, built and run natively
#                               in an i386 Debian system
#   armhf-release, armhf-ubsan  the same on 32-bit ARM, cross-built and run
#                               under qemu-user in an armhf Debian system
# The 32-bit ones (scripts/test32.sh) run after the others.
# ZE_CONFIGS="release" bash scripts/test.sh runs a subset; "release asan tsan"
# leaves the 32-bit runs out.
#
# scripts/test32.sh also drives this script, with these settings:
#   ZE_BUILD_DIR   where the build/<configuration> folders go (default build/)
#   ZE_CMAKE_ARGS  more configure arguments (the cross toolchain)
#   ZE_PHASES      "build" (configure and build), "test" or both (the default)
#   ZE_CONFIG_PREFIX  put before the configuration's name in the phase times
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$ROOT"
# shellcheck source=scripts/timing.sh
source "$ROOT/scripts/timing.sh"

CONFIGS="${ZE_CONFIGS:-release asan tsan i386-release i386-asan armhf-release armhf-ubsan}"
JOBS="${ZE_JOBS:-$(nproc)}"
BUILD="${ZE_BUILD_DIR:-$ROOT/build}"
PHASES=" ${ZE_PHASES:-build test} "

native_configs=()
target32_configs=()
for cfg in $CONFIGS; do
  case "$cfg" in
    release|asan|ubsan|tsan) native_configs+=("$cfg") ;;
    i386-release|i386-asan|armhf-release|armhf-ubsan) target32_configs+=("$cfg") ;;
    *) echo "unknown configuration $cfg" >&2; exit 2 ;;
  esac
done

ze_times_begin_run "$ROOT"
bash "$ROOT/scripts/setup.sh"

# Lets a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"

configure_args() {
  case "$1" in
    release) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    asan)    echo "-DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=address;undefined -DZE_BUILD_BENCHMARKS=OFF" ;;
    ubsan)   echo "-DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=undefined -DZE_BUILD_BENCHMARKS=OFF" ;;
    tsan)    echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZE_SANITIZE=thread -DZE_BUILD_BENCHMARKS=OFF" ;;
  esac
}

ctest_args() {
  case "$1" in
    tsan) echo "-L threaded" ;;
    *) echo "" ;;
  esac
}

# Making the 32-bit systems mostly waits for the network and for emulated
# package scripts, so it goes on beside the x86_64 builds.
prepare_pid=""
if [ ${#target32_configs[@]} -gt 0 ] && [ ${#native_configs[@]} -gt 0 ]; then
  mkdir -p "$ROOT/build"
  # A session of its own, so that a failure here ends all of it.
  setsid bash "$ROOT/scripts/test32.sh" --prepare "${target32_configs[@]}" \
    >"$ROOT/build/test32-prepare.log" 2>&1 &
  prepare_pid=$!
  trap '[ -z "$prepare_pid" ] || kill -- "-$prepare_pid" 2>/dev/null || true' EXIT
fi

for cfg in ${native_configs[@]+"${native_configs[@]}"}; do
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
if [ ${#native_configs[@]} -gt 0 ]; then
  echo "=== configurations passed: ${native_configs[*]}"
fi

if [ -n "$prepare_pid" ]; then
  pid="$prepare_pid"
  prepare_pid=""
  if ! wait "$pid"; then
    tail -n 40 "$ROOT/build/test32-prepare.log"
    echo "preparing the 32-bit systems failed (build/test32-prepare.log)" >&2
    exit 1
  fi
fi
if [ ${#target32_configs[@]} -gt 0 ]; then
  bash "$ROOT/scripts/test32.sh" "${target32_configs[@]}"
fi
ze_times_print
