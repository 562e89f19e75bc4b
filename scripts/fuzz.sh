#!/usr/bin/env bash
# Builds every libFuzzer target that fuzz/ defines (clang-14, ASan+UBSan, in build-fuzz/),
# checks that the lane still catches what it must, and runs the targets in parallel for a
# bounded time each.
#
#   scripts/fuzz.sh [seconds-per-target]     (default 30)
#
# The sanitizers' options are the lane's own, appended to whatever ASAN_OPTIONS and
# UBSAN_OPTIONS the caller exported (the later value of an option wins): leaks checked
# after every input, a quarantine of 16 MB. Memory is bounded three ways: one allocation
# of 256 MB or more stops a target (-malloc_limit_mb), so does the heap its inputs keep
# from one to the next once it passes 16 MB (fuzz/fuzz_check.h), and an RSS of 1 GB is a
# backstop only (RSS counts the sanitizer's quarantine and caches, not only the program).
#
# Before the targets, fuzz_planted_faults runs with the same options and limits, once
# with a leak, once with an allocation of 1 GiB and once with reachable growth; each must
# stop in its own way, or the script stops there: its options no longer catch them.
#
# Each target's output goes to build-fuzz/fuzz-logs/<target>.log, new inputs to
# build-fuzz/fuzz-corpus/<target>/ (the checked-in seeds in fuzz/corpus/<target>/ are
# only read), and a crashing input to build-fuzz/fuzz-artifacts/. Prints one summary
# line per target (runs, runs a second, peak RSS, heap its inputs kept); exits non-zero
# when any target crashed, leaked, hit a sanitizer report, timed out on an input, ran out
# of memory, kept heap past the bound, made libFuzzer turn its per-input leak check off,
# or ran no input at all.
set -euo pipefail

seconds=${1:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
logs="$build/fuzz-logs"
work="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"

# --- tools -------------------------------------------------------------------------
# shellcheck source=lib/packages.sh
source "$root/scripts/lib/packages.sh"
install_missing_packages fuzz.sh "${replay_demo_packages[@]}" clang-14 libclang-rt-14-dev

# --- build -------------------------------------------------------------------------
mkdir -p "$build"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# The preset fuzz of CMakePresets.json.
(cd "$root" && cmake --preset fuzz "${generator[@]}") >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
(cd "$root" && cmake --build --preset fuzz -j"$(nproc)")

list="$build/fuzz/fuzzers.txt"
mapfile -t targets < <(grep -v '^[[:space:]]*$' "$list")
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no targets in $list" >&2
  exit 1
fi

# --- run ---------------------------------------------------------------------------
mkdir -p "$logs" "$work" "$artifacts"
# The lane's options after the caller's: later ones win. A small quarantine keeps the
# sanitizer's own memory, which only the RSS backstop counts, small.
lane_asan=detect_leaks=1:quarantine_size_mb=16:symbolize=1
lane_ubsan=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$lane_asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$lane_ubsan"
echo "fuzz.sh: ASAN_OPTIONS=$ASAN_OPTIONS UBSAN_OPTIONS=$UBSAN_OPTIONS"
limits=(-max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10 -print_final_stats=1)

# What counts as a problem in a log; the first such line is the one reported.
problems='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: |ALARM: working on the last Unit|out-of-memory|property failed|fuzz_check: heap kept by the inputs over the bound|libFuzzer disabled leak detection'

# $1 program, $2 name for its log and corpus, then the seed folders. Runs in the background.
start_fuzzer() {
  local program="$1" name="$2"
  shift 2
  mkdir -p "$work/$name"
  "$program" "$work/$name" "$@" "${limits[@]}" -artifact_prefix="$artifacts/$name-" >"$logs/$name.log" 2>&1 &
}

# $1 the name of one of libFuzzer's final stats, $2 the log.
final_stat() { sed -n "s/^stat::$1:[[:space:]]*//p" "$2" | tail -1; }

# --- the planted faults --------------------------------------------------------------
# Each must end the program with an error whose first problem line says what it was.
declare -A planted=(
  [leak]='ERROR: LeakSanitizer: detected memory leaks'
  [huge]='ERROR: libFuzzer: out-of-memory \(malloc\(1073741824\)\)'
  [growth]='fuzz_check: heap kept by the inputs over the bound'
)
# The leak's own line in the report, so that no other leak passes for it.
declare -A planted_detail=([leak]='Direct leak of 4242 byte\(s\)')
declare -A pids
for plant in "${!planted[@]}"; do
  rm -rf "${work:?}/planted-$plant"
  REPLAY_FUZZ_PLANT=$plant start_fuzzer "$build/fuzz/bin/fuzz_planted_faults" "planted-$plant"
  pids[$plant]=$!
done
caught=1
for plant in leak huge growth; do
  status=0
  wait "${pids[$plant]}" || status=$?
  log="$logs/planted-$plant.log"
  first=$(grep -m1 -E "$problems" "$log" || true)
  detail=${planted_detail[$plant]:-}
  if [ "$status" -ne 0 ] && [[ "$first" =~ ${planted[$plant]} ]] && { [ -z "$detail" ] || grep -qE "$detail" "$log"; }; then
    echo "ok   planted $plant: caught ($(sed -E 's/^==[0-9]+== ?//' <<<"$first")); log $log"
  else
    caught=0
    echo "FAIL planted $plant: not caught as it must be (exit $status, ${first:-no problem reported}); log $log"
  fi
done
if [ "$caught" -ne 1 ]; then
  echo "fuzz.sh: the lane no longer catches every planted fault; the targets were not run" >&2
  exit 1
fi
# Their inputs are no finds of the project's targets.
rm -rf "${work:?}"/planted-* "${artifacts:?}"/planted-*

# --- the targets ---------------------------------------------------------------------
pids=()
for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$target"
  mkdir -p "$seeds"
  start_fuzzer "$build/fuzz/bin/$target" "$target" "$seeds"
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log="$logs/$target.log"
  runs=$(final_stat number_of_executed_units "$log")
  rate=$(final_stat average_exec_per_sec "$log")
  rss=$(final_stat peak_rss_mb "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  kept=$(sed -n 's/^fuzz_check: heap kept by [0-9]* inputs: \(-\{0,1\}[0-9]*\) bytes, at most \([0-9]*\),.*/\1 bytes (at most \2)/p' "$log" | tail -1)
  # A target that keeps memory from one input to the next makes libFuzzer give up its
  # per-input leak check; that counts as a failure too.
  problem=$(grep -m1 -E "$problems" "$log" || true)
  if [ -z "$problem" ] && [ -z "$runs" ]; then problem="no final stats"; fi
  if [ -z "$problem" ] && [ "$runs" -eq 0 ]; then problem="ran no input"; fi
  if [ "$status" -ne 0 ] || [ -n "$problem" ]; then
    failed=1
    echo "FAIL $target: exit $status, ${runs:-?} runs; ${problem:-see log}; log $log"
  else
    echo "ok   $target: ${seconds}s, $runs runs ($rate/s), coverage ${cov:-?}, peak RSS ${rss:-?} MB, heap kept ${kept:-?}; log $log"
  fi
done
exit $failed
