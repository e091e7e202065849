#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test: native unit
# tests and corpus replays, then the Windows tests and the end-to-end tests
# under Wine and a virtual X display. Exits non-zero if anything failed.
set -euo pipefail
# A prefix of the tests' own (windows-tests.sh inherits it): a receiver started
# by run-receiver.sh keeps its wineserver on build/wineprefix, and two
# wineservers must not share a prefix.
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix-tests}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_native
build_windows
prepare_wineprefix

failed=0
log "native tests"
run_ctest --preset native --test-dir "$BUILD/native" || failed=1

# Port 9595 is fixed: give the Windows side a network namespace of its own
# (when we may), so a receiver already running on this machine can't interfere.
log "Windows and end-to-end tests (Wine, Xvfb)"
if [ "$(id -u)" -eq 0 ] && unshare -n -m true 2>/dev/null; then
  RECEIVER_PRIVATE_NS=1 unshare -n -m bash "$ROOT/scripts/windows-tests.sh" || failed=1
else
  log "no private network namespace (it needs root): the tests that cut or add network interfaces will skip, and the run fails"
  bash "$ROOT/scripts/windows-tests.sh" || failed=1
fi

if [ "$failed" -ne 0 ]; then
  log "FAILED"
  exit 1
fi
log "all tests passed"
