#!/usr/bin/env bash
# Renews docs/screenshots/: runs the real wizard under Xvfb against a
# simulated box and lets it walk connect -> select -> upgrade, saving a picture
# of each page. The walker is a program of its own (upgrade-tool-screenshots,
# the wizard's pages with an unattended driver), built here only.
# Usage: scripts/screenshots.sh [BUILD_DIR]  (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots

scripts/install-deps.sh
command -v xvfb-run >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y xvfb xauth
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake -S . -B "$build" -DUPG_SCREENSHOTS=ON >/dev/null
cmake --build "$build" --target upgrade-tool-screenshots box-sim

tool=$build/ui/upgrade-tool-screenshots
sim=$build/sim/box-sim
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-shots.XXXXXX")
. scripts/sim-session.sh

"$sim" make-fixtures "$work/fixtures" >/dev/null
# Paced like a real line, so the log shows what a technician would see.
sim_session_start "$sim" "$work" --protocol 3

mkdir -p "$out"
: >"$work/Upgrade.ini"
# Two USB adapters as /sys describes them, for the Port list's picture: the
# machine that makes the pictures has none plugged in.
usb_adapter() {  # NAME PRODUCT VENDOR PRODUCT_ID
  local dev="$work/sys/devices/usb1/$1"
  mkdir -p "$dev/1.0" "$work/sys/class/tty/$1"
  echo "$2" >"$dev/product"; echo "$3" >"$dev/idVendor"; echo "$4" >"$dev/idProduct"
  ln -s "$dev/1.0" "$work/sys/class/tty/$1/device"
}
usb_adapter ttyUSB0 "FT232R USB UART" 0403 6001
usb_adapter ttyACM0 "CP2102N USB to UART Bridge Controller" 10c4 ea60
UPGRADE_TOOL_SCREENSHOT_DIR="$work/shots" \
UPGRADE_TOOL_SCREENSHOT_FILE="$work/fixtures/software.bin" \
UPGRADE_TOOL_SCREENSHOT_TTY_CLASS="$work/sys/class/tty" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$tool" --device "$dev" --config "$work/Upgrade.ini"
for page in ports connect select process; do
  cp "$work/shots/$page.png" "$out/$page.png"
done
echo "Screenshots written to $out/"
