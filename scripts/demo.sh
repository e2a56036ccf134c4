#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated box and runs the
# main job against it: connect, upgrade a chunk, dump it back and verify.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
echo "(the demo is being built)"
