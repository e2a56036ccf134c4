#!/usr/bin/env bash
# test-windows.sh [LINUX_BUILD]: the Windows part of the test suite. Cross-
# builds the engine, upgrade-cli and the unit tests for 64-bit Windows
# (warnings are errors), runs the unit tests under Wine, runs upgrade-cli.exe
# under Wine against box-sim (from LINUX_BUILD, default build) over a pty,
# makes the zip and runs the zipped upgrade-cli.exe in a Wine prefix that has
# nothing else in it.
set -euo pipefail
cd "$(dirname "$0")/.."
lin=${1:-build}
win=build-windows
scripts/build-windows.sh "$win" -DUPG_WERROR=ON

work=$(mktemp -d "${TMPDIR:-/tmp}/test-windows.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
cleanup() {
  for prefix in "$work"/prefix-*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== unit tests under Wine"
export WINEPREFIX=$work/prefix-tests
# Wine's own services inherit the standard handles; keep them off our pipes.
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
ctest --test-dir "$win" --output-on-failure -j 2 --timeout 600

echo "== upgrade-cli.exe under Wine against box-sim"
scripts/wine-e2e.sh "$lin" "$win"

echo "== the Windows zip"
(cd "$win" && rm -f upgrade-cli-*-win64.zip && cpack >/dev/null)
zip=$(ls "$win"/upgrade-cli-*-win64.zip)
unzip -l "$zip"
unzip -q "$zip" -d "$work/unpacked"
export WINEPREFIX=$work/prefix-zip
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
"$wine" "$work"/unpacked/upgrade-cli-*-win64/upgrade-cli.exe --help </dev/null >"$work/help.txt"
tr -d '\r' <"$work/help.txt" | head -n 3
grep -q "Subcommands:" "$work/help.txt"
"$wine" "$work"/unpacked/upgrade-cli-*-win64/upgrade-cli.exe ports </dev/null | tr -d '\r'
echo "test-windows: passed"
