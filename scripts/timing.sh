# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/test32.sh: the time each phase of a
# test run takes, gathered in one file across the scripts the run starts
# (also inside the 32-bit systems, which see this checkout at the same path)
# and printed once at the end by the script that began the run.
#   ze_times_begin_run           the first script of a run (ZE_TIMES_FILE unset)
#   ze_phase_begin LABEL ... ze_phase_end
#   ze_times_print               at the end of the first script only

ze_times_begin_run() {
  if [ -z "${ZE_TIMES_FILE:-}" ]; then
    export ZE_TIMES_FILE="$1/build/test-times.txt"
    # The process id survives the exec into a private mount namespace.
    export ZE_TIMES_OWNER_PID=$$
    ZE_TIMES_RUN_START="$(date +%s)"
    export ZE_TIMES_RUN_START
    mkdir -p "$1/build"
    : >"$ZE_TIMES_FILE"
  fi
}

ze_phase_begin() {
  ZE_PHASE_LABEL="$1"
  ZE_PHASE_START="$(date +%s)"
  echo "=== $1"
}

ze_phase_end() {
  local s=$(($(date +%s) - ZE_PHASE_START))
  printf '  %-44s %3dm%02ds\n' "$ZE_PHASE_LABEL" $((s / 60)) $((s % 60)) >>"$ZE_TIMES_FILE"
}

ze_times_print() {
  [ "${ZE_TIMES_OWNER_PID:-}" = $$ ] || return 0
  local s=$(($(date +%s) - ZE_TIMES_RUN_START))
  echo "=== times"
  cat "$ZE_TIMES_FILE"
  printf '  %-44s %3dm%02ds\n' "whole run" $((s / 60)) $((s % 60))
}
