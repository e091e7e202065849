#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs it under Wine on your
# display (or on a virtual one, with a screenshot to look at). Ctrl-C stops it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages

# The Wine prefix is made while the exe builds: each takes a while the first
# time, and they need different things.
mkdir -p "$BUILD"
PREFIX_LOG="$BUILD/wineprefix-setup.log"
prepare_wineprefix >"$PREFIX_LOG" 2>&1 &
PREFIX_PID=$!
build_receiver
if ! wait "$PREFIX_PID"; then
  cat "$PREFIX_LOG" >&2
  exit 1
fi

XVFB_PID=""
SHOT_PID=""
WINE_PID=""
cleanup() {
  trap - INT TERM EXIT
  [ -n "$WINE_PID" ] && kill "$WINE_PID" 2>/dev/null || true
  [ -n "$SHOT_PID" ] && kill "$SHOT_PID" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  # The WM_STATE keeper goes before its display does, without a word.
  [ -n "${WM_STATE_PID:-}" ] && kill "$WM_STATE_PID" 2>/dev/null || true
  wait "${WM_STATE_PID:-}" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
# Stopped by Ctrl-C (or kill): the receiver did not exit on its own, so no
# exit code of its is reported.
trap 'log "stopping the receiver"; cleanup; exit 130' INT
trap 'log "stopping the receiver"; cleanup; exit 143' TERM
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  SHOT="$BUILD/receiver-screen.png"
  ( while sleep 2; do import -window root "$SHOT.tmp.png" 2>/dev/null && mv -f "$SHOT.tmp.png" "$SHOT"; done ) &
  SHOT_PID=$!
  log "no display: started a virtual one ($DISPLAY); the window is saved every 2 s to $SHOT"
fi

taken=0
if port_9595_listening; then
  taken=1
  log "port 9595 is already taken on this machine (another receiver?): the receiver's status line says so and it tries again every 2 s"
fi

log "starting the receiver"
wine "$EXE" &
WINE_PID=$!

# Says "listening" only once the port takes connections.
if [ "$taken" -eq 0 ]; then
  for _ in $(seq 1 600); do
    kill -0 "$WINE_PID" 2>/dev/null || break
    if port_9595_listening; then
      log "receiver listening on TCP port 9595 (Ctrl-C to stop)"
      break
    fi
    sleep 0.1
  done
  kill -0 "$WINE_PID" 2>/dev/null && ! port_9595_listening &&
    log "the receiver is not listening on port 9595 after a minute: its status line says why"
fi

set +e
wait "$WINE_PID"
status=$?
WINE_PID=""
log "receiver exited with code $status"
exit "$status"
