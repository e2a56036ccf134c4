#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build (warnings are errors) with its Debian package, a second build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross
# build tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took, so a slow CI run shows where the time went.
step() {
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "== step $name: $((SECONDS - start)) s (total $SECONDS s)"
}
step install-deps scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
step build scripts/build.sh build -DUPG_WERROR=ON
step ctest ctest --test-dir build --output-on-failure -j 2 --timeout 300
# The Debian package from the same build folder (no second build): lintian,
# installed with apt, the installed programs run against the installed
# box-sim, removed again.
step package-deb scripts/package-deb.sh build
step install-deb tests/package/install_deb.sh build
# Fault soak, short form: upgrades and dumps through upgrade-cli against
# box-sim under injected faults, each without and with retries; any silent
# corruption, hang or retry after the burn fails.
step soak python3 tests/soak/fault_soak.py --build build --runs "${SOAK_RUNS:-10}"
# Windows: the cross build, its unit tests and an end-to-end run under Wine,
# and the zip.
step windows scripts/test-windows.sh build
# Every fuzz target for a bounded time under ASan/UBSan, after replaying the
# inputs that once broke a reader.
step fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" scripts/fuzz.sh
step build-asan scripts/build.sh build-asan -DUPG_WERROR=ON -DUPG_SANITIZE=ON -DUPG_BUILD_UI=OFF
step ctest-asan env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300
