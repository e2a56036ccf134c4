#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only
# when one is missing (a fresh Debian 12 machine, as root).
#   --windows  also what the Windows cross build needs: the MinGW-w64
#              compiler, Wine to run the results, zip for the package, and a
#              deb-src entry so that `apt-get source` can fetch liblzma's source.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config git
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      liblzma-dev libssl-dev libcli11-dev nlohmann-json3-dev
      libsqlite3-dev libpq-dev postgresql
      qt6-base-dev qt6-svg-dev libgl-dev
      clang libclang-rt-14-dev python3
      help2man file lintian desktop-file-utils)
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  pkgs=(cmake ninja-build pkg-config googletest libcli11-dev nlohmann-json3-dev
        g++-mingw-w64-x86-64-posix wine64 zip unzip dpkg-dev xz-utils)
fi
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The source entries mirror the binary ones apt already uses (same archive,
# suites and keys), in the form this machine has: deb822 .sources files
# (Debian 12) or one-line sources.list. Written once, to a file of our own.
add_source_entries() {
  local d=/etc/apt/sources.list.d
  if grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list $d/*.list $d/*.sources; then
    return 1
  fi
  local f
  for f in $d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" | $SUDO tee "$d/upgrade-tool-src.sources" >/dev/null
    return 0
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb[[:space:]]' /etc/apt/sources.list; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^deb/deb-src/' |
      $SUDO tee "$d/upgrade-tool-src.list" >/dev/null
    return 0
  fi
  echo "install-deps: no apt source to mirror for deb-src" >&2
  return 1
}

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_update=0
((${#missing[@]})) && need_update=1
if ((windows)) && add_source_entries; then
  need_update=1
fi
if ((need_update)); then
  $SUDO apt-get update
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
