#!/usr/bin/env bash
# Runs the Windows-side ctest suite with its own Xvfb and wineserver, and
# stops both at the end. Called by run-tests.sh, normally in a fresh network
# namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "${RECEIVER_PRIVATE_NS:-}" = 1 ]; then
  ip link set lo up
  # X's socket files are shared through /tmp: a private folder keeps another
  # run's X server out of reach.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs tmpfs /tmp/.X11-unix
  # Likewise the wineserver's socket folder, so this run gets a wineserver of
  # its own (whose sockets live in this namespace).
  mkdir -p "/tmp/.wine-$(id -u)"
  mount -t tmpfs tmpfs "/tmp/.wine-$(id -u)"
fi

XVFB_PID=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb
# One persistent wineserver: each Wine process then starts in well under a second.
wineserver -p
# Start Wine's own services now, detached from ctest's output pipes: started by
# the first test they would hold those pipes open and ctest would wait forever.
wineboot >/dev/null 2>&1 </dev/null
ctest --preset windows --test-dir "$BUILD/windows" "$@"
