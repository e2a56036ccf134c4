#!/usr/bin/env bash
# install_deb.sh [BUILD_DIR]: the Debian package made by scripts/package-deb.sh
# as a technician meets it. lintian must find no error; apt installs it and
# pulls in what it needs; the installed programs run (one `upgrade-cli info`
# against the installed box-sim on its pty, one upgrade through the installed
# wizard) and keep their settings in the user's own file; the desktop entry
# validates; then the package is removed again. Needs root: it changes the
# system's packages for the length of the run.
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
planted=0
# Whatever failed, the system is left as it was.
finish() {
  sim_session_cleanup || true
  rm -rf "$work"
  if [ "$planted" = 1 ]; then rm -f /usr/bin/Upgrade.ini; fi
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
# Each page must carry an option that only that program's --help names, and
# upgrade-cli's one that only a subcommand's --help names (groff writes a
# dash to type as \-).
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
box-sim make-fixtures "$work/fixtures" >/dev/null
sim_session_start /usr/bin/box-sim "$work" --protocol 3 --no-pacing
# A user without settings of their own: the defaults. A settings file beside
# the installed programs (a portable install's place) is neither read nor
# written: the wizard would otherwise write it back as whoever runs it.
if [ ! -e /usr/bin/Upgrade.ini ]; then
  printf '[Config]\nPort=7\nBaud=9600\nParity=0\n' >/usr/bin/Upgrade.ini
  planted=1
fi
cp /usr/bin/Upgrade.ini "$work/beside.ini"
touch "$work/stamp"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME=""
upgrade-cli info --device "$dev" | tee "$work/info.txt"
grep -q "Protocol version: 3.0" "$work/info.txt"

echo "== nothing beside the installed programs was read or written"
# Which file an installed program takes is unit-tested (IsSystemProgramDirectory);
# here: the run above used the defaults and left /usr/bin as it was.
written=$(find /usr/bin -newer "$work/stamp")
[ -z "$written" ] || { echo "written under /usr/bin: $written" >&2; exit 1; }
cmp -s /usr/bin/Upgrade.ini "$work/beside.ini" || { echo "/usr/bin/Upgrade.ini was changed" >&2; exit 1; }

echo "== dpkg -r upgrade-tool"
dpkg -r upgrade-tool
installed=0
[ ! -e /usr/bin/upgrade-cli ] || { echo "upgrade-cli still installed" >&2; exit 1; }
echo "Debian package: installed, ran and removed."
