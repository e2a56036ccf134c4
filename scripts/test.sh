#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build (warnings are errors) with its Debian package, a second build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross
# build tested under Wine.
#
# Most tests spend their time waiting on serial lines, so the sanitizer build
# and the Windows cross build run beside them in the background, at the
# lowest priority: a test never waits for the processor on their account.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-tool-test.XXXXXX")
declare -A bg_pid bg_start

# Each step says how long it took, so a slow CI run shows where the time went.
step() {
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "== step $name: $((SECONDS - start)) s (total $SECONDS s)"
}
# A step in the background, in its own process group, its output kept until
# it is finished.
start_bg() {
  local name=$1; shift
  bg_start[$name]=$SECONDS
  setsid nice -n 19 "$@" >"$logs/$name.log" 2>&1 &
  bg_pid[$name]=$!
}
finish_bg() {
  local name=$1 rc=0
  wait "${bg_pid[$name]}" || rc=$?
  unset "bg_pid[$name]"
  cat "$logs/$name.log"
  if ((rc != 0)); then
    echo "== step $name failed with status $rc"
    exit "$rc"
  fi
  echo "== step $name (background): done $((SECONDS - bg_start[$name])) s after it started (total $SECONDS s)"
}
# A failing step must not leave a build running behind it.
stop_bg() {
  local pid
  for pid in "${bg_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap stop_bg EXIT

# Everything apt has to do happens first: later the package test installs
# and removes the Debian package while builds run.
step install-deps scripts/install-deps.sh
step install-deps-windows scripts/install-deps.sh --windows
export QT_QPA_PLATFORM=offscreen
# Line tables are all a failing test's or a sanitizer's backtrace needs; full
# debug information makes the compiler take half as long again. (The
# packaged programs are stripped either way.)
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
step build scripts/build.sh build -DUPG_WERROR=ON "${lines_only[@]}"

# The sanitizer build stays at -O2 like the normal one: gcc warns by what its
# optimiser sees, and each level would need its own clean bill.
start_bg build-asan scripts/build.sh build-asan -DUPG_WERROR=ON -DUPG_SANITIZE=ON -DUPG_BUILD_UI=OFF \
  "${lines_only[@]}"

step ctest ctest --test-dir build --output-on-failure -j 2 --timeout 300
# The Debian package from the same build folder (no second build): lintian,
# installed with apt, the installed programs run against the installed
# box-sim, removed again.
step package-deb scripts/package-deb.sh build
step install-deb tests/package/install_deb.sh build

# The Windows cross build (its dependencies from Debian's sources, the
# engine, upgrade-cli and the unit tests); its tests run further down.
start_bg build-windows scripts/build-windows.sh build-windows -DUPG_WERROR=ON

# Fault soak, short form: upgrades and dumps through upgrade-cli against
# box-sim under injected faults, each without and with retries; any silent
# corruption, hang or retry after the burn fails.
step soak python3 tests/soak/fault_soak.py --build build --runs "${SOAK_RUNS:-10}"
# Every fuzz target for a bounded time under ASan/UBSan, after replaying the
# inputs that once broke a reader.
step fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" scripts/fuzz.sh

finish_bg build-asan
step ctest-asan env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300

# Windows: the unit tests and an end-to-end run under Wine, and the zip, at
# normal priority (the build is already there).
finish_bg build-windows
step windows scripts/test-windows.sh build
