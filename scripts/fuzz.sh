#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan), writes their seed
# corpora with our own encoders, replays every saved regression input, then
# fuzzes each target for a bounded time. Any crash, sanitizer report, time-out
# or broken promise fails the script; the input is left in DIR/findings/.
#   FUZZ_SECONDS   time per target (default 12)
#   FUZZ_BUILD_DIR build directory (default build-fuzz)
#   FUZZ_TARGETS   space-separated subset (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-12}
targets=${FUZZ_TARGETS:-"frame_receiver chunk_list image_chain dump_p2 version_reply ini"}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DUPG_BUILD_FUZZ=ON -DUPG_BUILD_UI=OFF -DUPG_BUILD_TESTS=ON -DUPG_WERROR=ON
fi
ninja -C "$build" fuzz_all

work="$build/fuzz-work"
findings="$work/findings"
mkdir -p "$findings"
"$build/fuzz/fuzz_make_corpus" "$work/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# One target fuzzes on each core; a target whose regression inputs break it
# again is not fuzzed at all.
fuzz_one() {
  local t=$1 bin="$build/fuzz/fuzz_$1"
  mkdir -p "$work/corpus/$t"
  if ! "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
       -artifact_prefix="$findings/$t-" "$work/corpus/$t" "$work/seeds/$t" >"$work/$t.log" 2>&1; then
    { tail -40 "$work/$t.log"
      echo "FAIL $t: finding saved under $findings/ (add it to fuzz/regressions/$t/ once fixed)"; } >"$work/$t.result"
    return 1
  fi
  echo "== $t: fuzzed for ${seconds}s: $(grep -E "^stat::number_of_executed_units|DONE" "$work/$t.log" | tr '\n' ' ')" \
    >"$work/$t.result"
}
cores=$(nproc)
running=0
fuzzed=()
for t in $targets; do
  bin="$build/fuzz/fuzz_$t"
  # Inputs that once broke a reader run first: they must stay harmless.
  regressions=(fuzz/regressions/"$t"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $t: replaying ${#regressions[@]} regression input(s)"
    if ! "$bin" -runs=1 "${regressions[@]}" >"$work/$t-replay.log" 2>&1; then
      tail -40 "$work/$t-replay.log"
      echo "FAIL $t: a regression input breaks it again"
      status=1
      continue
    fi
  fi
  if ((running >= cores)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
  fuzzed+=("$t")
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
for t in "${fuzzed[@]}"; do
  cat "$work/$t.result"
done
exit $status
