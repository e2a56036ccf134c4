#!/usr/bin/env bash
# A throwaway PostgreSQL server for the record store tests, on a unix socket
# in a private folder under /tmp (no TCP port, nothing shared with a system
# server).
#   pg_server.sh start URLFILE   starts it, writes its URL into URLFILE
#   pg_server.sh stop URLFILE    stops it and removes its folder
# initdb and postgres refuse to run as root, and CI runs as root: there the
# server runs as the unprivileged "postgres" user of Debian's postgresql
# package (runuser), in a folder that user owns.
set -euo pipefail
cmd=${1:?start or stop}
urlfile=${2:?url file}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "pg_server.sh: PostgreSQL is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
as=()
if [ "$(id -u)" -eq 0 ]; then as=(runuser -u postgres --); fi

case "$cmd" in
  start)
    dir=$(mktemp -d /tmp/upg-pg-XXXXXX)
    chmod 0755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    echo "$dir" >"$urlfile.dir"
    "${as[@]}" "$bindir/initdb" -D "$dir/data" -A trust -U upg -E UTF8 --no-sync --no-instructions \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    # -F: no fsync; the data is thrown away with the folder.
    "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 120 \
      -o "-k $dir -c listen_addresses= -F -c max_connections=100" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    echo "postgresql:///postgres?host=$dir&user=upg" >"$urlfile"
    ;;
  stop)
    [ -f "$urlfile.dir" ] || exit 0
    dir=$(cat "$urlfile.dir")
    "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$urlfile" "$urlfile.dir"
    ;;
  *)
    echo "pg_server.sh: start or stop" >&2
    exit 2
    ;;
esac
