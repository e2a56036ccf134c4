# Sourced by the demo and the screenshot scripts: a box-sim in the background
# for the length of the script.
#   sim_session_start SIM WORKDIR [box-sim options...]
# sets $dev (the box's pty) and $simpid; the EXIT trap stops the box and
# removes WORKDIR.
simpid=""
sim_work=""
sim_session_cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  [ -n "$sim_work" ] && rm -rf "$sim_work"
}
trap sim_session_cleanup EXIT

sim_session_start() {
  local sim=$1
  sim_work=$2
  shift 2
  "$sim" "$@" >"$sim_work/sim.out" 2>"$sim_work/sim.log" &
  simpid=$!
  dev=""
  for _ in $(seq 100); do
    dev=$(head -n 1 "$sim_work/sim.out" 2>/dev/null || true)
    [ -n "$dev" ] && return 0
    sleep 0.1
  done
  echo "box-sim did not start:" >&2
  cat "$sim_work/sim.log" >&2
  return 1
}
