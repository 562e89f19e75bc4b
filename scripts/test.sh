#!/usr/bin/env bash
# Builds everything and runs every test. The one test command of this repository.
#
#   scripts/test.sh                plain build in build/, the whole suite
#   scripts/test.sh --sanitize     AddressSanitizer + UndefinedBehaviorSanitizer build in
#                                  build-asan/, the whole suite
#   scripts/test.sh --tsan         ThreadSanitizer build in build-tsan/, only the tests
#                                  labelled "concurrency"
#   any other argument goes to ctest, e.g.  scripts/test.sh -R Utf8 -V
#
# On a fresh Debian 12 machine it first installs the Debian packages the build needs
# (as root, or through sudo), and only those that are missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

mode=plain
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=asan ;;
    --tsan) mode=tsan ;;
    *) ctest_args+=("$arg") ;;
  esac
done

# shellcheck source=lib/packages.sh
source "$repo/scripts/lib/packages.sh"

install_missing_packages test.sh

jobs="$(nproc 2>/dev/null || echo 2)"
case "$mode" in
  plain) build_dir=build; cmake_flags=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan) build_dir=build-asan; cmake_flags=(-DCMAKE_BUILD_TYPE=Debug -DREPLAY_SANITIZE=ON) ;;
  tsan) build_dir=build-tsan; cmake_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DREPLAY_TSAN=ON) ;;
esac

# Any sanitizer report fails the test that produced it; callers may set stricter options.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

cmake -S . -B "$build_dir" "${cmake_flags[@]}"
cmake --build "$build_dir" -j"$jobs"

ctest_cmd=(ctest --test-dir "$build_dir" --output-on-failure -j"$jobs")
if [[ $mode == tsan ]]; then
  ctest_cmd+=(-L concurrency)
  # ThreadSanitizer needs the classic address-space layout; without it some kernels
  # make its runtime abort at start-up.
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    ctest_cmd=(setarch "$(uname -m)" -R "${ctest_cmd[@]}")
  fi
fi
# Nothing may print after ctest: its summary is the last line of the run.
exec "${ctest_cmd[@]}" "${ctest_args[@]}"
