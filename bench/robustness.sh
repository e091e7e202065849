#!/usr/bin/env bash
# Robustness figures that take too long for the test suite: silent and
# stalled connections ahead of a sender, a port scan, a soak of 1,000
# connections and of 10,000 frames, vanished senders, phones back on a new
# connection, and closing the window idle, with a silent connection and
# mid-stream, 20 times each. Builds the receiver and its probe, then, in a
# network and mount namespace of its own, starts Xvfb and a wineserver and
# runs bench/robustness.py. Prints figures; exits non-zero only if a run broke a
# behaviour bound (see robustness.py).
#
#   bench/robustness.sh [section...]    sections: flood soak dead reconnect shutdown (default: all)
#   RECEIVER_EXE=/path/to/other.exe bench/robustness.sh flood shutdown
#
# The vanished-sender and reconnect sections need root (iptables in the
# private namespace).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix-robust}"
source "$ROOT/scripts/common.sh"

if [ "${RECEIVER_PRIVATE_NS:-}" != 1 ]; then
  install_packages
  log "building the receiver and the process probe (MinGW-w64)"
  [ -f "$BUILD/windows/build.ninja" ] || cmake --preset windows -S "$ROOT" >/dev/null
  cmake --build --preset windows --target native_windows_receiver e2e_process_probe >/dev/null
  prepare_wineprefix
  # The namespace also keeps the packet filter rules off the machine.
  reexec_in_private_namespace "$@"
else
  enter_private_namespace
fi

XVFB_PID=""
trap stop_wine_session EXIT

log "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
start_wine_session

# RECEIVER_EXE: another build of the receiver to measure (an older one, say).
export RECEIVER_EXE="${RECEIVER_EXE:-$EXE}"
export PROCESS_PROBE_EXE="$BUILD/windows/tests/e2e/e2e_process_probe.exe"
export PYTHONDONTWRITEBYTECODE=1
python3 "$ROOT/bench/robustness.py" "$@"
