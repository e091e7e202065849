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
  enter_private_namespace
else
  install_packages  # no network inside the private namespace
fi
[ -f "$BUILD/windows/build.ninja" ] || cmake --preset windows -S "$ROOT" >/dev/null
cmake --build --preset windows --target paint_bench >/dev/null
prepare_wineprefix

XVFB_PID=""
trap stop_wine_session EXIT
start_wine_session
wine "$BUILD/windows/bench/paint_bench.exe" "$@"
