#!/usr/bin/env bash
# wine-e2e.sh [LINUX_BUILD] [WINDOWS_BUILD]: upgrade-cli.exe under Wine
# against box-sim on a Linux pseudo-terminal, so the Win32 port layer runs
# over a real line: a COM port of a throwaway Wine prefix is linked to the
# box's pty. For each generation: sync, info, an upgrade with --verify and a
# dump of one chunk, compared with the file written.
#
# The line runs without parity: a pty keeps no parity bit, glibc's tcsetattr
# reports that as EINVAL, and Wine turns it into a failed SetCommState
# (IOCTL_SERIAL_SET_LINE_CONTROL) for any parity but none.
set -euo pipefail
cd "$(dirname "$0")/.."
lin=${1:-build}
win=${2:-build-windows}
sim=$PWD/$lin/sim/box-sim
exe=$PWD/$win/cli/upgrade-cli.exe
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-e2e.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
simpid=""
cleanup() {
  [ -n "$simpid" ] && { kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; }
  wineserver -k >/dev/null 2>&1 || /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine's own services inherit the standard handles; keep them off our pipes.
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
"$sim" make-fixtures "$work/fx" >/dev/null
: >"$work/Upgrade.ini"
win_path() { echo "Z:$1"; }

cli() {  # cli ARGS...: upgrade-cli.exe on COM12 (above 9: only the \\.\ form reaches it), output in $work/out
  echo "\$ upgrade-cli.exe $*"
  local rc=0
  "$wine" "$exe" "$@" --port 12 --baud 115200 --parity none --config "$(win_path "$work/Upgrade.ini")" \
    >"$work/out.raw" 2>"$work/err" </dev/null || rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"  # Windows line ends
  cat "$work/out"
  if [ "$rc" -ne 0 ]; then
    cat "$work/err" >&2
    echo "wine-e2e: upgrade-cli.exe $1 ended with $rc" >&2
    exit 1
  fi
}

for gen in 3 2; do
  echo "== protocol $gen"
  "$sim" --protocol "$gen" --parity none --flash-out "$work/flash-$gen.bin" >"$work/sim.out" 2>"$work/sim.log" &
  simpid=$!
  dev=""
  for _ in $(seq 100); do
    dev=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  [ -n "$dev" ] || { cat "$work/sim.log" >&2; exit 1; }
  ln -sfn "$dev" "$WINEPREFIX/dosdevices/com12"

  cli sync
  grep -qx "$gen.0" "$work/out" || { echo "wine-e2e: sync did not report $gen.0" >&2; exit 1; }
  cli info
  grep -q "Software" "$work/out"
  cli upgrade --chunk "Software=$(win_path "$work/fx/software.bin")" --verify
  # A protocol-3 box takes the data packed with the liblzma built for Windows.
  if [ "$gen" = 3 ]; then
    grep -E "Wrote [0-9]+ bytes \([0-9]+ packed\)" "$work/err" || { echo "wine-e2e: nothing was packed" >&2; exit 1; }
  fi
  rm -f "$work/dump.bin"
  cli dump --chunk "Software=$(win_path "$work/dump.bin")"
  size=$(stat -c %s "$work/fx/software.bin")
  cmp -n "$size" "$work/fx/software.bin" "$work/dump.bin"
  echo "protocol $gen: the dumped chunk starts with the $size bytes written"

  kill "$simpid"
  wait "$simpid" 2>/dev/null || true
  simpid=""
done
echo "wine-e2e: both generations passed"
