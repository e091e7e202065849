#!/usr/bin/env bash
# The end-to-end benchmark: builds the receiver, paint_bench and live_bench;
# then, in a network and mount namespace of its own, starts Xvfb and a
# wineserver, times decode and paint of the benchmark's own JPEGs with
# paint_bench, launches the receiver under Wine, runs live_bench against it
# and stops everything. Prints figures; asserts nothing.
#
#   bench/run-live-bench.sh [live_bench options]     e.g. --seconds 10 --sizes 1280x720
#
# Environment: LIVE_BENCH_MAX_LOAD=1.0 waits (up to LIVE_BENCH_LOAD_WAIT
# seconds, default 600) for the 1-minute load average to fall to that value
# before measuring: the machine has two cores and other work may be running.
# RECEIVER_EXE=/path/to/other.exe measures another build of the receiver.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A prefix of its own: no other run's wineserver writes to it meanwhile.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix-bench}"
source "$ROOT/scripts/common.sh"

LIVE="$BUILD/bench/bench/live/live_bench"
# RECEIVER_EXE: another build of the receiver to measure (an older one, say).
EXE="${RECEIVER_EXE:-$EXE}"
PAINT_BENCH="$BUILD/windows/bench/paint_bench.exe"

if [ "${RECEIVER_PRIVATE_NS:-}" != 1 ]; then
  PACKAGES+=(libx11-dev)  # live_bench reads the window's pixels with Xlib
  install_packages
  log "building the receiver and paint_bench (MinGW-w64) and live_bench (bench preset)"
  [ -f "$BUILD/windows/build.ninja" ] || cmake --preset windows -S "$ROOT" >/dev/null
  cmake --build --preset windows --target native_windows_receiver paint_bench >/dev/null
  cmake --preset bench -S "$ROOT" >/dev/null
  cmake --build --preset bench --target live_bench >/dev/null
  reexec_in_private_namespace "$@"
else
  enter_private_namespace
fi

XVFB_PID=""
RECEIVER_PID=""
SAMPLES=""
cleanup() {
  if [ -n "$RECEIVER_PID" ] && kill -0 "$RECEIVER_PID" 2>/dev/null; then
    kill "$RECEIVER_PID" 2>/dev/null || true
  fi
  [ -n "$SAMPLES" ] && rm -rf "$SAMPLES"
  stop_wine_session
}
trap cleanup EXIT

prepare_wineprefix

if [ -n "${LIVE_BENCH_MAX_LOAD:-}" ]; then
  waited=0
  limit="${LIVE_BENCH_LOAD_WAIT:-600}"
  until awk -v max="$LIVE_BENCH_MAX_LOAD" '{ exit !($1 <= max) }' /proc/loadavg || [ "$waited" -ge "$limit" ]; do
    sleep 10
    waited=$((waited + 10))
  done
  log "load average after waiting ${waited} s: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
log "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

start_wine_session
# Our wineserver is the one in this network namespace.
WINESERVER_PID=""
for p in $(pgrep -x 'wineserver(64)?' || true); do
  if [ "$(readlink "/proc/$p/ns/net")" = "$(readlink /proc/self/ns/net)" ]; then
    WINESERVER_PID="$p"
  fi
done

# The platform's limit, measured on the very JPEGs live_bench sends.
SAMPLES="$(mktemp -d)"
sizes=1280x720,1920x1080
prev=""
for a in "$@"; do
  [ "$prev" = "--sizes" ] && sizes="$a"
  prev="$a"
done
"$LIVE" --write-samples "$SAMPLES" --sizes "$sizes" >/dev/null
PLATFORM=()
for jpeg in "$SAMPLES"/live-*.jpg; do
  log "paint_bench on $(basename "$jpeg")  [load $(cut -d' ' -f1 /proc/loadavg)]"
  out="$(wine "$PAINT_BENCH" --jpeg "Z:$jpeg" 40 30)"
  printf '%s\n' "$out"
  line="$(grep '^platform ' <<<"$out" || true)"
  [ -n "$line" ] && PLATFORM+=(--platform "$line")
done

start_receiver

log "live_bench  [load $(cut -d' ' -f1 /proc/loadavg)]"
"$LIVE" "${PLATFORM[@]}" --receiver-pid "$RECEIVER_PID" --xvfb-pid "$XVFB_PID" \
  ${WINESERVER_PID:+--wineserver-pid "$WINESERVER_PID"} "$@"

close_receiver
