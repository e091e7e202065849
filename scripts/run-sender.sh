#!/usr/bin/env bash
# Builds (optimised) and runs orvessa-sender, the command-line sender, with the
# arguments given: for example `./scripts/run-sender.sh --demo`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
cmake --preset bench -S "$ROOT" >/dev/null
cmake --build --preset bench --target orvessa-sender >/dev/null
exec "$BUILD/bench/tools/orvessa-sender" "$@"
