#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds with Ninja.
set -euo pipefail
dir=${1:?build dir}; shift
cd "$(dirname "$0")/.."
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$dir" -j "$(nproc)"
