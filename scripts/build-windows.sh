#!/usr/bin/env bash
# build-windows.sh [DIR] [cmake options...]: cross-builds the engine,
# upgrade-cli and the unit tests for 64-bit Windows (default DIR
# build-windows). Debian has no liblzma or GoogleTest built for MinGW, so both
# are cross-built here from Debian's own sources (xz-utils' source package,
# /usr/src/googletest) into DIR/deps, once; later runs reuse them.
set -euo pipefail
dir=${1:-build-windows}; [ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
case $dir in /*) ;; *) dir=$root/$dir ;; esac
"$root/scripts/install-deps.sh" --windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
deps=$dir/deps
prefix=$deps/prefix
jobs=$(nproc)
mkdir -p "$deps"

cross_cmake() {  # source build-dir [options...]
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
}

if [ ! -f "$prefix/lib/liblzma.a" ]; then
  echo "== liblzma for Windows (xz-utils source package)"
  rm -rf "$deps/xz" && mkdir -p "$deps/xz"
  ( cd "$deps/xz"
    apt-get source --download-only xz-utils >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get source --download-only xz-utils >/dev/null; }
    dpkg-source --no-check -x xz-utils_*.dsc src >/dev/null )
  # Only the library: the xz programs are not needed.
  cross_cmake "$deps/xz/src" "$deps/xz/build" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$deps/xz/build" --target liblzma -j "$jobs"
  cmake --install "$deps/xz/build" --component liblzma_Development >/dev/null
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  echo "== GoogleTest for Windows (/usr/src/googletest)"
  cross_cmake /usr/src/googletest "$deps/googletest" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$deps/googletest" -j "$jobs"
  cmake --install "$deps/googletest" >/dev/null
fi

# Header-only libraries: their Debian CMake files place the headers relative
# to themselves, so a copy beside the headers serves the cross build without
# letting it see /usr/include.
for pkg in CLI11:CLI nlohmann_json:nlohmann; do
  name=${pkg%%:*} headers=${pkg#*:}
  if [ ! -d "$prefix/share/cmake/$name" ]; then
    mkdir -p "$prefix/share/cmake" "$prefix/include"
    cp -r "/usr/share/cmake/$name" "$prefix/share/cmake/"
    cp -r "/usr/include/$headers" "$prefix/include/"
  fi
done

if [ ! -f "$dir/build.ninja" ]; then
  # -O2 as the Linux build has it: gcc 12 at -O3 reports a false -Wrestrict
  # inside libstdc++'s string code, which -Werror turns into a failure.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DUPG_WINDOWS_PREFIX="$prefix" \
    -DUPG_BUILD_UI=OFF "$@"
fi
cmake --build "$dir" -j "$jobs"
