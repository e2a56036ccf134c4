#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only
# when one is missing (a fresh Debian 12 machine, as root).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config git
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      liblzma-dev libssl-dev libcli11-dev nlohmann-json3-dev
      libsqlite3-dev libpq-dev postgresql
      qt6-base-dev qt6-svg-dev libgl-dev
      clang libclang-rt-14-dev python3
      help2man file lintian desktop-file-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
