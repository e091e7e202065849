#!/usr/bin/env bash
# The browser sender page's figures: builds the receiver (MinGW-w64) and
# orvessa-sender (bench preset); then, in a network and mount namespace of its
# own, starts Xvfb, a wineserver and the receiver, and runs
# bench/browser_sender_bench.py: the page's test pattern at 30 fps straight to
# the receiver beside `orvessa-sender --demo --fps 30` of the same size, and
# the page offered 120 fps over a relay that passes 10 frames a second.
# Prints figures; asserts nothing.
#
#   bench/browser-sender-bench.sh [--seconds 20]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A prefix of its own: no other run's wineserver writes to it meanwhile.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix-bench}"
source "$ROOT/scripts/common.sh"

SENDER="$BUILD/bench/tools/orvessa-sender"

if [ "${RECEIVER_PRIVATE_NS:-}" != 1 ]; then
  install_packages
  log "building the receiver (MinGW-w64) and orvessa-sender (bench preset)"
  [ -f "$BUILD/windows/build.ninja" ] || cmake --preset windows -S "$ROOT" >/dev/null
  cmake --build --preset windows --target native_windows_receiver >/dev/null
  cmake --preset bench -S "$ROOT" >/dev/null
  cmake --build --preset bench --target orvessa-sender >/dev/null
  prepare_wineprefix
  reexec_in_private_namespace "$@"
else
  enter_private_namespace
fi

XVFB_PID=""
RECEIVER_PID=""
cleanup() {
  if [ -n "$RECEIVER_PID" ] && kill -0 "$RECEIVER_PID" 2>/dev/null; then
    kill "$RECEIVER_PID" 2>/dev/null || true
  fi
  stop_wine_session
}
trap cleanup EXIT

log "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
start_wine_session

start_receiver

PYTHONDONTWRITEBYTECODE=1 python3 "$ROOT/bench/browser_sender_bench.py" --sender "$SENDER" "$@"

close_receiver
