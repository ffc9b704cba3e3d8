#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Safe to run again: apt-get skips what is already there, and nothing is fetched
# when every package is already installed.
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

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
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
