#!/usr/bin/env bash
# Builds every libFuzzer target that fuzz/ defines (clang-14, ASan+UBSan, in build-fuzz/)
# and runs them all in parallel for a bounded time each.
#
#   scripts/fuzz.sh [seconds-per-target]     (default 30)
#
# Each target's output goes to build-fuzz/fuzz-logs/<target>.log, new inputs to
# build-fuzz/fuzz-corpus/<target>/ (the checked-in seeds in fuzz/corpus/<target>/ are
# only read), and a crashing input to build-fuzz/fuzz-artifacts/. Prints one summary
# line per target; exits non-zero when any target crashed, leaked, hit a sanitizer
# report, timed out on an input, ran out of memory or made libFuzzer turn its per-input
# leak check off.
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
# A small quarantine keeps the sanitizer's own bookkeeping out of the RSS limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

declare -A pids
for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$target"
  mkdir -p "$work/$target" "$seeds"
  "$build/fuzz/bin/$target" "$work/$target" "$seeds" \
    -max_total_time="$seconds" -rss_limit_mb=256 -malloc_limit_mb=256 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" >"$logs/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log="$logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  # A target that keeps memory from one input to the next makes libFuzzer give up its
  # per-input leak check; that counts as a failure too.
  problem=$(grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: |ALARM: working on the last Unit|out-of-memory|property failed|libFuzzer disabled leak detection' "$log" || true)
  if [ "$status" -ne 0 ] || [ -n "$problem" ]; then
    failed=1
    echo "FAIL $target: exit $status, ${runs:-?} runs; ${problem:-see log}; log $log"
  else
    echo "ok   $target: ${seconds}s, ${runs:-?} runs, coverage ${cov:-?}; log $log"
  fi
done
exit $failed
