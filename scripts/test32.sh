#!/usr/bin/env bash
# Runs the test suite on the 32-bit targets, each in a Debian 12 system of its
# own, made once with debootstrap and kept outside the checkout:
#   i386   built and tested natively inside its system
#   armhf  cross-built on this host against its system (the sysroot), tested
#          inside it, where binfmt_misc runs every armhf program under qemu-user
# AddressSanitizer runs on i386 only. Under qemu-user an armhf process gets
# the whole 4 GB and is given mappings from the top down, while AddressSanitizer
# on 32-bit ARM keeps shadow memory for the lower 3 GB of a 3G/1G kernel only:
# a large allocation or a test with many thread stacks lands above it and
# aborts the run. The sanitized armhf run is UndefinedBehaviorSanitizer alone,
# which keeps what only ARM shows (alignment, unsigned char, saturating
# float-to-int conversion).
# usage: bash scripts/test32.sh [--prepare] CONFIG...
#   CONFIG: i386-release i386-asan armhf-release armhf-ubsan
#   --prepare  only find or make the systems those configurations need
# scripts/test.sh prepares the systems while the x86_64 configurations run,
# and runs this after them.
#
# Needs root (debootstrap, chroot, mount), an amd64 Debian 12 host with the
# packages of scripts/setup.sh, and the Debian mirror this host's apt uses.
# Every mount lives in a private mount namespace, so it goes with this script
# however it ends, and concurrent runs from other checkouts do not meet.
#
# ZE_TARGET32_CACHE  the cache folder (default /var/cache/ze-target32):
#   <arch>-<key>/root  a target system; <key> covers its package list
#                      (setup.sh --list), suite, mirrors and recipe, so the
#                      system is re-used while they are unchanged
#   debs/<arch>/       the packages downloaded for it, for making it again
#   ccache/            the compiler cache of the 32-bit builds
# ZE_TARGET32_MIRROR, ZE_TARGET32_SECURITY_MIRROR  override the mirrors read
#                      from the host's apt sources
# Build folders: build/i386/<release|asan>, build/armhf/<release|ubsan>.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
# shellcheck source=scripts/timing.sh
source "$ROOT/scripts/timing.sh"
CACHE="${ZE_TARGET32_CACHE:-/var/cache/ze-target32}"
JOBS="${ZE_JOBS:-$(nproc)}"
SUITE=bookworm
# Bumped whenever the way a system is made changes, so that older ones go.
RECIPE=2
# The systems of an architecture kept, the most recently used first; older
# ones are removed when no run uses them (another branch's package list).
KEEP_PER_ARCH=2

die() { echo "test32: $*" >&2; exit 1; }

in_namespace=0
prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --in-namespace) in_namespace=1; shift ;;
    --prepare) prepare_only=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "usage: test32.sh [--prepare] CONFIG... (i386-release i386-asan armhf-release armhf-ubsan)"
arches=()
for cfg in "$@"; do
  case "$cfg" in
    i386-release|i386-asan|armhf-release|armhf-ubsan)
      arch="${cfg%%-*}"
      [[ " ${arches[*]-} " == *" $arch "* ]] || arches+=("$arch") ;;
    *) die "unknown configuration $cfg" ;;
  esac
done

if [ "$in_namespace" -eq 0 ]; then
  [ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount)"
  [ "$(dpkg --print-architecture)" = amd64 ] || die "the build host must be amd64"
  bash "$ROOT/scripts/setup.sh"
  if [[ " ${arches[*]} " == *" armhf "* ]]; then
    # Machine-wide, so outside the private namespace: armhf programs, even
    # the ones debootstrap runs, start through binfmt_misc.
    if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    update-binfmts --enable qemu-arm >/dev/null 2>&1 || true
    grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-arm 2>/dev/null \
      || die "qemu-arm is not enabled in binfmt_misc (update-binfmts --enable qemu-arm)"
  fi
  ze_times_begin_run "$ROOT"
  options=(--in-namespace)
  [ "$prepare_only" -eq 0 ] || options+=(--prepare)
  exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" "${options[@]}" "$@"
fi

# --- mirrors --------------------------------------------------------------

# The first "deb" source of this host's apt for a suite, from one-line and
# deb822 source files alike.
host_mirror() {
  local suite="$1" uri=""
  if [ -f /etc/apt/sources.list ]; then
    uri="$(sed -E 's/\[[^]]*\]//' /etc/apt/sources.list \
      | awk -v s="$suite" '$1 == "deb" && $3 == s { print $2; exit }')"
  fi
  if [ -z "$uri" ] && compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri="$(cat /etc/apt/sources.list.d/*.sources | awk -v s="$suite" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/)  { types = " " substr($i, 7) " " }
          if ($i ~ /^URIs:/)   { uris = substr($i, 6) }
          if ($i ~ /^Suites:/) { suites = " " substr($i, 8) " " }
        }
        gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
        if (index(types, " deb ") && index(suites, " " s " ")) {
          split(uris, u, " "); print u[1]; exit
        }
      }')"
  fi
  printf '%s' "$uri"
}

MIRROR="${ZE_TARGET32_MIRROR:-$(host_mirror "$SUITE")}"
SECURITY_MIRROR="${ZE_TARGET32_SECURITY_MIRROR:-$(host_mirror "$SUITE-security")}"
if [ -z "$MIRROR" ] || [ -z "$SECURITY_MIRROR" ]; then
  die "no $SUITE and $SUITE-security sources in this host's apt; set ZE_TARGET32_MIRROR and ZE_TARGET32_SECURITY_MIRROR"
fi
# A snapshot mirror's Release files have expired; the host's apt says so.
VALID_UNTIL="$(apt-config dump Acquire::Check-Valid-Until | sed -nE 's/^Acquire::Check-Valid-Until "(.*)";$/\1/p')"

# --- target systems -------------------------------------------------------

mkdir -p "$CACHE/locks" "$CACHE/ccache" "$CACHE/tmp"
[ -f "$CACHE/ccache/ccache.conf" ] || echo "max_size = 10G" >"$CACHE/ccache/ccache.conf"

system_key() {
  {
    echo "recipe $RECIPE suite $SUITE mirror $MIRROR security $SECURITY_MIRROR valid-until $VALID_UNTIL"
    bash "$ROOT/scripts/setup.sh" --list "$1" | sort
  } | sha256sum | cut -c1-16
}

# Nothing may be mounted below a folder that is removed: a bound /dev would go too.
remove_tree() {
  if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    die "refusing to remove $1: something is mounted below it"
  fi
  rm -rf --one-file-system "$1"
}

declare -A MOUNTED=()
# The folder bound at each entered system's /tmp.
declare -A RUN_TMP=()
cleanup() {
  local root t
  for root in "${!RUN_TMP[@]}"; do
    t="${RUN_TMP[$root]}"
    # A checkout or cache below /tmp is bound inside the run's /tmp, on the
    # same file system: unmounted first, it cannot be removed with it.
    umount -R "$root/tmp" 2>/dev/null || true
    if awk -v d="$root/tmp/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
      echo "test32: leaving $t: something is still mounted in $root/tmp" >&2
      continue
    fi
    rm -rf --one-file-system "$t"
  done
}
trap cleanup EXIT

# Mounts what a system needs to run builds and tests, once per run: the
# kernel's file systems, a /tmp of its own for this run, and this checkout
# and the compiler cache at the same paths as here. The private /tmp goes
# first: a checkout or cache below /tmp is then mounted inside it instead of
# being hidden by it.
enter_system() {
  local root="$1" tmp
  [ -z "${MOUNTED[$root]-}" ] || return 0
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  tmp="$(mktemp -d "$CACHE/tmp/run.XXXXXX")"
  RUN_TMP[$root]="$tmp"
  chmod 1777 "$tmp"
  mount --bind "$tmp" "$root/tmp"
  mkdir -p "$root$ROOT" "$root$CACHE/ccache"
  mount --bind "$ROOT" "$root$ROOT"
  mount --bind "$CACHE/ccache" "$root$CACHE/ccache"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  MOUNTED[$root]=1
}

# Runs a command inside the system of an architecture with a clean
# environment; NAME=value arguments before the command are passed on.
run_in() {
  local arch="$1" root="$2" personality=()
  shift 2
  # The i386 system sees an i686 machine, as on a 32-bit kernel.
  [ "$arch" != i386 ] || personality=(setarch i686)
  "${personality[@]}" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The cross tools read the armhf system from outside, where an absolute
# link (a library's development link, the alternatives of BLAS and LAPACK)
# would point into this host; relative ones mean the same inside and out.
make_links_relative() {
  local root="$1" link target
  while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done < <(find "$root/usr/lib" "$root/usr/include" "$root/etc/alternatives" -type l -lname '/*' -print0)
}

make_system() {
  local arch="$1" dir="$2" root="$2/root"
  remove_tree "$dir"
  mkdir -p "$dir" "$CACHE/debs/$arch"
  if [ "$prepare_only" -eq 1 ]; then
    ze_phase_begin "$arch: make the system (beside the x86_64 runs)"
  else
    ze_phase_begin "$arch: make the system"
  fi
  echo "$arch: making $dir (log in $dir/*.log)"
  if [ "$arch" = armhf ]; then
    debootstrap --arch="$arch" --variant=minbase --foreign --cache-dir="$CACHE/debs/$arch" \
      "$SUITE" "$root" "$MIRROR" >"$dir/debootstrap.log" 2>&1 \
      || { tail -n 30 "$dir/debootstrap.log"; die "debootstrap $arch failed"; }
    chroot "$root" /debootstrap/debootstrap --second-stage >>"$dir/debootstrap.log" 2>&1 \
      || { tail -n 30 "$dir/debootstrap.log"; die "debootstrap $arch second stage failed"; }
  else
    debootstrap --arch="$arch" --variant=minbase --cache-dir="$CACHE/debs/$arch" \
      "$SUITE" "$root" "$MIRROR" >"$dir/debootstrap.log" 2>&1 \
      || { tail -n 30 "$dir/debootstrap.log"; die "debootstrap $arch failed"; }
  fi
  # Packages (dlt-daemon) start no service inside.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY_MIRROR $SUITE-security main
SOURCES
  if [ -n "$VALID_UNTIL" ]; then
    echo "Acquire::Check-Valid-Until \"$VALID_UNTIL\";" >"$root/etc/apt/apt.conf.d/99ze-target32"
  fi
  enter_system "$root"
  mount --bind "$CACHE/debs/$arch" "$root/var/cache/apt/archives"
  run_in "$arch" "$root" bash "$ROOT/scripts/setup.sh" >"$dir/setup.log" 2>&1 \
    || { tail -n 30 "$dir/setup.log"; die "installing the packages into the $arch system failed"; }
  umount "$root/var/cache/apt/archives"
  [ "$arch" != armhf ] || make_links_relative "$root"
  bash "$ROOT/scripts/setup.sh" --list "$arch" | sort >"$dir/packages"
  touch "$dir/complete"
  ze_phase_end
}

# Removes the systems of an architecture that the newest ones replaced and
# that no run uses now.
prune_systems() {
  local arch="$1" d n=0 fd
  while IFS= read -r d; do
    n=$((n + 1))
    [ "$n" -gt "$KEEP_PER_ARCH" ] || continue
    exec {fd}>"$CACHE/locks/$(basename "$d").lock"
    if flock -n -x "$fd"; then
      echo "=== $arch: removing the unused system $d"
      remove_tree "$d"
    fi
    exec {fd}>&-
  done < <(find "$CACHE" -mindepth 1 -maxdepth 1 -type d -name "$arch-*" -printf '%T@ %p\n' | sort -rn | cut -d' ' -f2-)
}

# Finds or makes the system of an architecture; the shared lock taken here
# keeps it from being pruned while this run uses it.
declare -A SYSTEM=()
use_system() {
  local arch="$1" key dir fd make_fd
  key="$(system_key "$arch")"
  dir="$CACHE/$arch-$key"
  exec {fd}>"$CACHE/locks/$arch-$key.lock"
  flock -s "$fd"
  if [ ! -f "$dir/complete" ]; then
    flock -x "$fd"
    exec {make_fd}>"$CACHE/locks/$arch.make.lock"
    flock -x "$make_fd"
    [ -f "$dir/complete" ] || make_system "$arch" "$dir"
    exec {make_fd}>&-
    flock -s "$fd"
  fi
  # Newest first for pruning: the modification time says when it was last used.
  touch "$dir"
  prune_systems "$arch"
  SYSTEM[$arch]="$dir/root"
}

if [ "$prepare_only" -eq 1 ]; then
  for arch in "${arches[@]}"; do
    use_system "$arch"
  done
  echo "=== 32-bit systems ready: ${arches[*]}"
  exit 0
fi

# --- the runs -------------------------------------------------------------

# The armhf build sees its system at one fixed path, whichever system that
# is, so that the compiler cache and the build folder outlive a new system.
SYSROOT="$CACHE/sysroot-armhf"

for arch in "${arches[@]}"; do
  use_system "$arch"
  enter_system "${SYSTEM[$arch]}"
  if [ "$arch" = armhf ]; then
    mkdir -p "$SYSROOT"
    mount --bind "${SYSTEM[$arch]}" "$SYSROOT"
  fi
done

for cfg in "$@"; do
  arch="${cfg%%-*}"
  kind="${cfg#*-}"
  root="${SYSTEM[$arch]}"
  case "$arch" in
    i386)
      run_in i386 "$root" ZE_CONFIGS="$kind" ZE_JOBS="$JOBS" ZE_BUILD_DIR="$ROOT/build/i386" \
        ZE_CONFIG_PREFIX=i386- ZE_TIMES_FILE="$ZE_TIMES_FILE" CCACHE_DIR="$CACHE/ccache" \
        bash "$ROOT/scripts/test.sh"
      ;;
    armhf)
      ZE_CONFIGS="$kind" ZE_BUILD_DIR="$ROOT/build/armhf" ZE_PHASES=build ZE_CONFIG_PREFIX=armhf- \
        CCACHE_DIR="$CACHE/ccache" \
        ZE_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/armhf-toolchain.cmake -DCMAKE_SYSROOT=$SYSROOT" \
        bash "$ROOT/scripts/test.sh"
      run_in armhf "$root" ZE_CONFIGS="$kind" ZE_JOBS="$JOBS" ZE_BUILD_DIR="$ROOT/build/armhf" ZE_PHASES=test \
        ZE_CONFIG_PREFIX=armhf- ZE_TIMES_FILE="$ZE_TIMES_FILE" \
        bash "$ROOT/scripts/test.sh"
      ;;
  esac
done

echo "=== 32-bit configurations passed: $*"
ze_times_print
