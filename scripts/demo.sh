#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated box and runs the
# main job against it: connect, upgrade a chunk, dump it back and verify.
# Works without a terminal too (plain progress lines instead of bars).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

cli=build/cli/upgrade-cli
sim=build/sim/box-sim
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-demo.XXXXXX")
. scripts/sim-session.sh
trap 'exit 130' INT TERM

step() { printf '\n==== %s\n' "$*"; }

step "Sample files, made by the simulator's own fixture command"
"$sim" make-fixtures "$work/fixtures" >/dev/null
ls -l "$work/fixtures"

step "Starting a simulated protocol-3 box (paced like a real line at 115200 baud)"
sim_session_start "$sim" "$work" --protocol 3 --flash-out "$work/flash-after.bin"
echo "The box listens on $dev"

# An empty settings file: the demo neither reads nor changes the user's own.
config="$work/Upgrade.ini"
: >"$config"
run() {
  echo "\$ upgrade-cli $*"
  "$cli" "$@" --device "$dev" --config "$config"
}

step "1. Connect: sync with the box and read its chunk table"
run info

step "2. Upgrade the Software chunk with a sample file, then read it back and verify"
run upgrade --chunk "Software=$work/fixtures/software.bin" --verify

step "3. Dump the Software chunk into a file"
run dump --chunk "Software=$work/software-dump.bin"

step "4. Result"
size=$(stat -c %s "$work/fixtures/software.bin")
if cmp -s -n "$size" "$work/fixtures/software.bin" "$work/software-dump.bin"; then
  echo "The dump starts with the $size bytes of the sample file; the rest of the chunk is 0xFF fill:"
  od -A x -t x1z -N 64 "$work/software-dump.bin"
  echo "Demo finished: the box now holds the new software."
else
  echo "The dump does not hold the sample file." >&2
  exit 1
fi
