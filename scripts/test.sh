#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build (warnings are errors) and a second build under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
scripts/build.sh build -DUPG_WERROR=ON
ctest --test-dir build --output-on-failure -j 2 --timeout 300
scripts/build.sh build-asan -DUPG_WERROR=ON -DUPG_SANITIZE=ON -DUPG_BUILD_UI=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300
