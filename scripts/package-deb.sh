#!/usr/bin/env bash
# package-deb.sh [DIR [cmake options...]]: builds DIR (default build, reused
# as it is) and makes the Debian package in it: DIR/upgrade-tool_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
scripts/install-deps.sh
scripts/build.sh "$dir" "$@"
rm -f "$dir"/upgrade-tool_*.deb
(cd "$dir" && cpack -G DEB)
ls "$dir"/upgrade-tool_*.deb
