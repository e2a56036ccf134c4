#!/usr/bin/env bash
# install_deb.sh [BUILD_DIR]: the Debian package made by scripts/package-deb.sh
# as a technician meets it. lintian must find no error; apt installs it and
# pulls in what it needs; the installed programs run (one `upgrade-cli info`
# against the installed box-sim on its pty); the desktop entry validates;
# then the package is removed again. Needs root: it changes the system's
# packages for the length of the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
export DEBIAN_FRONTEND=noninteractive

debs=("$dir"/upgrade-tool_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "install_deb.sh: expected exactly one upgrade-tool_*.deb in $dir" >&2
  exit 1
fi
deb=${debs[0]}
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-deb.XXXXXX")
. scripts/sim-session.sh
installed=0
# Whatever failed, the system is left without the package.
finish() {
  sim_session_cleanup || true
  rm -rf "$work"
  if [ "$installed" = 1 ]; then dpkg -r upgrade-tool >/dev/null || true; fi
}
trap finish EXIT

echo "== lintian $deb"
lintian --fail-on error "$deb" | tee "$work/lintian.txt"
# Only a warning to lintian, but on a fresh machine it is a program that
# does not start: every library a program needs must be a dependency.
if grep -q undeclared-elf-prerequisites "$work/lintian.txt"; then
  echo "the package does not depend on every library its programs need" >&2
  exit 1
fi

echo "== manual pages made from --help"
# Each page must carry options only that program's --help (or, for
# upgrade-cli, a subcommand's --help) names
# (groff writes its dashes as \-).
for page in upgrade-cli:parity upgrade-cli:backup box-sim:seed; do
  p=${page%%:*}
  text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$p.1.gz" | gzip -dc)
  grep -qF -- "\\-\\-${page#*:}" <<<"$text" || { echo "$p.1 does not list its options" >&2; exit 1; }
done

echo "== apt-get install ./$(basename "$deb")"
(cd "$dir" && apt-get install -y --no-install-recommends ./upgrade-tool_*.deb)
installed=1

for p in upgrade-tool upgrade-cli box-sim; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || { echo "$p is not in /usr/bin" >&2; exit 1; }
done
upgrade-cli --help >/dev/null
box-sim --help >/dev/null
# The wizard's libraries and Qt plugins load (it answers --help before any window).
QT_QPA_PLATFORM=offscreen upgrade-tool --help >/dev/null 2>&1
desktop-file-validate /usr/share/applications/upgrade-tool.desktop
[ -f /usr/share/icons/hicolor/scalable/apps/upgrade-tool.svg ]

echo "== upgrade-cli info against the installed box-sim"
sim_session_start /usr/bin/box-sim "$work" --protocol 3 --no-pacing
# A user without settings of their own: the defaults, nothing read from or
# written beside the programs.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="" upgrade-cli info --device "$dev" | tee "$work/info.txt"
grep -q "Protocol version: 3.0" "$work/info.txt"
[ ! -e /usr/bin/Upgrade.ini ]

echo "== dpkg -r upgrade-tool"
dpkg -r upgrade-tool
installed=0
[ ! -e /usr/bin/upgrade-cli ] || { echo "upgrade-cli still installed" >&2; exit 1; }
echo "Debian package: installed, ran and removed."
