#!/usr/bin/env bash
# Runs the Windows-side ctest suite with its own Xvfb and wineserver, and
# stops both at the end. Called by run-tests.sh, normally in a fresh network
# namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ "${RECEIVER_PRIVATE_NS:-}" = 1 ] && enter_private_namespace

XVFB_PID=""
trap stop_wine_session EXIT
start_wine_session
run_ctest --preset windows --test-dir "$BUILD/windows" "$@"
