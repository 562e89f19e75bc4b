#!/usr/bin/env bash
# Builds everything and runs every test. The one test command of this repository; each
# variant is a preset of CMakePresets.json (configure, build and test).
#
#   scripts/test.sh                preset default: GCC, Qt 6, build/, the whole suite
#   scripts/test.sh --sanitize     preset asan: AddressSanitizer + UndefinedBehaviorSanitizer
#                                  build in build-asan/, the whole suite
#   scripts/test.sh --tsan         preset tsan: ThreadSanitizer build in build-tsan/, only
#                                  the tests labelled "concurrency"
#   scripts/test.sh --qt5          preset qt5-clang: Clang 14 against Qt 5.15 in
#                                  build-qt5-clang/, the whole suite
#   any other argument goes to ctest, e.g.  scripts/test.sh -R Utf8 -V
#
# Warnings are errors in all of them. On a fresh Debian 12 machine it first installs the
# Debian packages the suite needs (as root, or through sudo), and only those that are
# missing. What presets cannot say is added here: the number of cores, the sanitizers'
# options and TSan's address-space layout.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

preset=default
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) preset=asan ;;
    --tsan) preset=tsan ;;
    --qt5) preset=qt5-clang ;;
    *) ctest_args+=("$arg") ;;
  esac
done

# shellcheck source=lib/packages.sh
source "$repo/scripts/lib/packages.sh"

install_missing_packages test.sh "${replay_demo_packages[@]}" "${replay_test_packages[@]}"

jobs="$(nproc 2>/dev/null || echo 2)"

# Any sanitizer report fails the test that produced it; callers may set stricter options.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

cmake --preset "$preset"
cmake --build --preset "$preset" -j"$jobs"

ctest_cmd=(ctest --preset "$preset" -j"$jobs")
if [[ $preset == tsan ]]; then
  # ThreadSanitizer needs the classic address-space layout; without it some kernels
  # make its runtime abort at start-up.
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    ctest_cmd=(setarch "$(uname -m)" -R "${ctest_cmd[@]}")
  fi
fi
# Nothing may print after ctest: its summary is the last line of the run.
exec "${ctest_cmd[@]}" "${ctest_args[@]}"
