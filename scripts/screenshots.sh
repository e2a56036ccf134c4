#!/usr/bin/env bash
# Renews docs/screenshots/: runs the real wizard under Xvfb against a
# simulated box and lets it walk connect -> select -> upgrade, saving a picture
# of each page. Usage: scripts/screenshots.sh [BUILD_DIR]  (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target upgrade-tool box-sim

tool=$build/ui/upgrade-tool
sim=$build/sim/box-sim
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-shots.XXXXXX")
simpid=""
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" make-fixtures "$work/fixtures" >/dev/null
# Paced like a real line, so the log shows what a technician would see.
"$sim" --protocol 3 >"$work/sim.out" 2>"$work/sim.log" &
simpid=$!
dev=""
for _ in $(seq 100); do
  dev=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$dev" ] && break
  sleep 0.1
done
if [ -z "$dev" ]; then
  echo "box-sim did not start:" >&2
  cat "$work/sim.log" >&2
  exit 1
fi

mkdir -p "$out"
: >"$work/Upgrade.ini"
UPGRADE_TOOL_SCREENSHOT_DIR="$work/shots" \
UPGRADE_TOOL_SCREENSHOT_FILE="$work/fixtures/software.bin" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$tool" --device "$dev" --config "$work/Upgrade.ini"
for page in connect select process; do
  cp "$work/shots/$page.png" "$out/$page.png"
done
echo "Screenshots written to $out/"
