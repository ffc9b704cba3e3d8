#!/usr/bin/env bash
# The demonstration: the stand-alone service on the synthetic town of the
# test support, fed a drive round the town by a sensor service on this
# machine, and what came back held against the drive's truth.
#
#   bash scripts/run-demo.sh
#
# As root on a fresh Debian 12 machine it first installs the packages
# (scripts/setup.sh), then builds in build/release only what it runs, writes
# the map and the drive into build/release/demo, starts the service
# (ve_duz with ve_duz/etc/ve_duz.ini and ve_duz/etc/deploy.json), replays the
# drive into it while a client takes its "eventPosResult", stops it with
# SIGTERM and prints the figures. The published track and the truth are left
# in build/release/demo/demo.geojson.
#
#   ZE_JOBS     parallel build jobs (default: the processors)
#   ZE_DEMO_SPEED  how many times faster than driven the drive is played (20)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
BUILD="$ROOT/build/release"
WORK="$BUILD/demo"
JOBS="${ZE_JOBS:-$(nproc)}"
SPEED="${ZE_DEMO_SPEED:-20}"
began=$(date +%s)

bash "$ROOT/scripts/setup.sh"

# Lets a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD.configure.log" 2>&1 \
  || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" --target ve_duz_main ze_demo_drive funit_positioning_make_tile_db

rm -rf "$WORK"
mkdir -p "$WORK/store"
"$BUILD/funit/positioning/test/funit_positioning_make_tile_db" "$WORK/map.db"
"$BUILD/testsupport/ze_demo_drive" write "$WORK"

# Two ports nobody listens on.
read -r sensor_port result_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

"$BUILD/ve_duz/ve_duz" --config="$ROOT/ve_duz/etc/ve_duz.ini" \
  --Positioning.deploy="$ROOT/ve_duz/etc/deploy.json" \
  --Positioning.localmap_database="$WORK/map.db" \
  --main.PersistencyPath="$WORK/store" \
  --PositioningServer.port="$result_port" --SensorClient.port="$sensor_port" \
  "--DLT.Logger=file $WORK/ve_duz.dlt" >"$WORK/ve_duz.out" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

echo "=== the service (pid $service) takes the drive at ${SPEED}x"
status=0
"$BUILD/testsupport/ze_demo_drive" replay "$WORK" --sensor-port "$sensor_port" --result-port "$result_port" \
  --speed "$SPEED" --geojson "$WORK/demo.geojson" || status=$?

kill -TERM "$service"
stopped=0
wait "$service" || stopped=$?
trap - EXIT
if [ "$stopped" -ne 0 ]; then
  echo "the service ended with $stopped (its output: $WORK/ve_duz.out)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "the replay failed (the service's output: $WORK/ve_duz.out)" >&2
  exit 1
fi
echo "service stopped:   exit 0, its states saved in $WORK/store"
echo "all of it took:    $(( $(date +%s) - began )) s"
