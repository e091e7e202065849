#!/usr/bin/env bash
# Builds paint_bench and runs it under Wine on a virtual display of its own,
# with a persistent wineserver as the tests use; stops both at the end.
# Arguments go to paint_bench: [paints] [decodes].
#
# To keep clear of another run's X server and wineserver, as root:
#   RECEIVER_PRIVATE_NS=1 unshare -n -m bash bench/run-paint-bench.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

if [ "${RECEIVER_PRIVATE_NS:-}" = 1 ]; then
  ip link set lo up
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs tmpfs /tmp/.X11-unix
  mkdir -p "/tmp/.wine-$(id -u)"
  mount -t tmpfs tmpfs "/tmp/.wine-$(id -u)"
else
  install_packages  # no network inside the private namespace
fi
[ -f "$BUILD/windows/build.ninja" ] || cmake --preset windows -S "$ROOT" >/dev/null
cmake --build --preset windows --target paint_bench >/dev/null
prepare_wineprefix

XVFB_PID=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb
wineserver -p
wineboot >/dev/null 2>&1 </dev/null
wine "$BUILD/windows/bench/paint_bench.exe" "$@"
