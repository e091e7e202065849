#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs it under Wine on your
# display (or on a virtual one, with a screenshot to look at). Ctrl-C stops it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_windows
prepare_wineprefix

XVFB_PID=""
SHOT_PID=""
WINE_PID=""
cleanup() {
  trap - INT TERM EXIT
  [ -n "$WINE_PID" ] && kill "$WINE_PID" 2>/dev/null || true
  [ -n "$SHOT_PID" ] && kill "$SHOT_PID" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  SHOT="$BUILD/receiver-screen.png"
  ( while sleep 2; do import -window root "$SHOT.tmp.png" 2>/dev/null && mv -f "$SHOT.tmp.png" "$SHOT"; done ) &
  SHOT_PID=$!
  log "no display: started a virtual one ($DISPLAY); the window is saved every 2 s to $SHOT"
fi

log "receiver listening on TCP port 9595 (Ctrl-C to stop)"
wine "$EXE" &
WINE_PID=$!
set +e
wait "$WINE_PID"
status=$?
WINE_PID=""
log "receiver exited with code $status"
exit "$status"
