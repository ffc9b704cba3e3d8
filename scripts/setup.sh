#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with,
# on the build host and inside the 32-bit target systems (scripts/test32.sh
# runs this same script there).
# Safe to run again: apt-get skips what is already there, and nothing is fetched
# when every package is already installed.
#   setup.sh              install what this machine misses
#   setup.sh --list ARCH  print the packages a machine of Debian architecture
#                         ARCH needs, one a line (nothing is installed)
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  libboost-dev libboost-system-dev libboost-thread-dev libboost-regex-dev
  libboost-filesystem-dev libboost-chrono-dev libboost-iostreams-dev
  libprotobuf-dev protobuf-compiler libsqlite3-dev libjsoncpp-dev libarmadillo-dev
  zlib1g-dev libtinyxml-dev libdlt-dev libwebsocketpp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # real peers and independent references used by the tests
  dlt-daemon dlt-tools python3 python3-protobuf libgeographiclib-dev geographiclib-tools
  sqlite3 libeigen3-dev libgeos-dev
)

# The amd64 build host only: it makes the i386 and armhf systems, runs armhf
# programs under emulation and cross-builds for armhf. Nothing of i386 or
# armhf is installed here: their libraries live in those systems.
BUILD_HOST_PACKAGES=(
  debootstrap qemu-user-static binfmt-support g++-arm-linux-gnueabihf
)

packages_for() {
  printf '%s\n' "${PACKAGES[@]}"
  if [ "$1" = amd64 ]; then
    printf '%s\n' "${BUILD_HOST_PACKAGES[@]}"
  fi
}

if [ "${1:-}" = --list ]; then
  [ $# -eq 2 ] || { echo "usage: setup.sh --list ARCH" >&2; exit 2; }
  packages_for "$2"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: setup.sh [--list ARCH]" >&2; exit 2; }

mapfile -t wanted < <(packages_for "$(dpkg --print-architecture)")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#wanted[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
