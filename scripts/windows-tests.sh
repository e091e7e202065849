#!/usr/bin/env bash
# Runs the Windows-side ctest suite with its own Xvfb and wineserver, and
# stops both at the end. Called by run-tests.sh, normally in a fresh network
# namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ip link set lo up 2>/dev/null || true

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
ctest --preset windows --test-dir "$BUILD/windows" "$@"
