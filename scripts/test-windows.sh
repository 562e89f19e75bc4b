#!/usr/bin/env bash
# The Windows lane: cross-builds the plug-in, the utility library, replay-host and every
# test for 64-bit Windows with mingw-w64 against a real Qt Core, and runs them under Wine.
#
#   scripts/test-windows.sh              build in build-windows/ (preset windows-mingw),
#                                        the whole suite under Wine, replay-host.exe on the
#                                        default scenario checked against the Linux build's
#                                        run, then the release archive made and checked
#   any other argument goes to ctest, e.g.  scripts/test-windows.sh -R Utf8 -V
#                                        (then only those tests run: the default
#                                        scenario's comparison and the archive check are
#                                        left out, and the script says so at its end)
#
# On a fresh Debian 12 machine it first installs the Debian packages it needs (as root,
# or through sudo), only those that are missing. Qt Core for mingw is built once from
# Debian's qt6-base source package and cached outside the work tree, in
# ${REPLAY_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pluginreplay}; so is the Wine prefix.
# REPLAY_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

ctest_args=("$@")

# shellcheck source=lib/packages.sh
source "$repo/scripts/lib/packages.sh"
# shellcheck source=lib/qt-mingw.sh
source "$repo/scripts/lib/qt-mingw.sh"

install_missing_packages test-windows.sh "${replay_demo_packages[@]}" "${replay_windows_packages[@]}"

jobs="${REPLAY_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cache="${REPLAY_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pluginreplay}"
build_dir="$repo/build-windows"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$cache"

started=$SECONDS
ensure_qt_mingw "$cache" "$jobs" "$toolchain"
echo "test-windows.sh: Qt Core for mingw ready in $((SECONDS - started)) s: $qt_mingw_prefix"

# The preset takes Qt's toolchain file from this Qt (it puts the Qt on the find path and
# chain-loads ours); where the Qt is, only this script knows.
export REPLAY_QT_MINGW_PREFIX="$qt_mingw_prefix"
cmake --preset windows-mingw
cmake --build --preset windows-mingw -j"$jobs"

# Wine: a prefix of our own, no debug chatter, no offer to install Mono or Gecko.
export WINEPREFIX="$cache/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine="$(command -v wine64 || command -v wine)"
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver="$(command -v wineserver)"

# A persistent server and the prefix's own services, started before ctest with their
# output going nowhere: otherwise the first test program starts them, they inherit its
# output pipes and outlive it, and ctest waits on those pipes for ever. A server that
# already runs for this prefix (another run of this script) is used and left alone:
# wineserver -p then exits with status 2. Only a server this run started is stopped.
server_started=false
stop_server() {
  if $server_started; then
    "$wineserver" -k 2>/dev/null || true
  fi
}
trap stop_server EXIT
mkdir -p "$WINEPREFIX"
server_status=0
"$wineserver" -p || server_status=$?
case $server_status in
  0) server_started=true ;;
  2) echo "test-windows.sh: using the Wine server already running for $WINEPREFIX" ;;
  *) echo "test-windows.sh: wineserver -p failed ($server_status)" >&2; exit 1 ;;
esac
started=$SECONDS
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
echo "test-windows.sh: Wine ready in $((SECONDS - started)) s (prefix $WINEPREFIX)"

# The whole suite (memcheck and the fuzzers run only on Linux and are not built here).
# Wine now and then loses a test program: one that ended after 0.01 s without a line of
# output, one that never returned after all its work was done (one run in a few dozen,
# never the same test twice). Such a test is ended after five minutes and run once more;
# a test that fails twice fails the lane.
ctest --preset windows-mingw -j"$jobs" "${ctest_args[@]}"
if [[ ${#ctest_args[@]} -ne 0 ]]; then
  echo "test-windows.sh: ran the tests that ctest ${ctest_args[*]} selects; left out with ctest arguments:" \
    "the default scenario under Wine against Linux, and the release archive" >&2
  exit 0
fi

# replay-host.exe plays the default scenario as the Linux build does: the same events
# with the same texts, in whatever order the threads produced them. Paths differ by
# platform and request numbers by arrival order, so those are masked.
now=1700000000
normalized() {
  sed -E -e 's/"(plugin|file)":"[^"]*"/"\1":"<path>"/g' -e 's/"request":[0-9]+/"request":"<n>"/g' | LC_ALL=C sort
}
# The load summary's figures are measured (times, CPU, memory); its counts are compared.
without_measures() {
  sed -E -e 's/"(elapsed_ms|answers_per_s|plugin_cpu_ms|plugin_cpu_us_per_request|process_cpu_ms|peak_memory_bytes)":[-0-9.e+]+/"\1":"<measured>"/g' \
    -e 's/"latency_ms":\{[^}]*\}/"latency_ms":"<measured>"/g' -e 's/"histogram":\[(\[[^]]*\],?)*\]/"histogram":"<measured>"/g'
}
compare_dir="$build_dir/default-scenario"
mkdir -p "$compare_dir"
bash "$repo/scripts/demo.sh" --output ndjson --now "$now" >"$compare_dir/linux.ndjson"
"$wine" "$build_dir/bin/replay-host.exe" --output ndjson --now "$now" >"$compare_dir/windows.ndjson" </dev/null
without_measures <"$compare_dir/linux.ndjson" | normalized >"$compare_dir/linux.sorted"
without_measures <"$compare_dir/windows.ndjson" | normalized >"$compare_dir/windows.sorted"
if ! tail -n 1 "$compare_dir/windows.ndjson" | grep -q '"event":"end".*"timed_out":false'; then
  echo "test-windows.sh: replay-host.exe did not play the default scenario to its end" >&2
  exit 1
fi
if ! diff -u "$compare_dir/linux.sorted" "$compare_dir/windows.sorted" >"$compare_dir/difference.txt"; then
  echo "test-windows.sh: the default scenario under Wine differs from the Linux run:" >&2
  head -n 40 "$compare_dir/difference.txt" >&2
  exit 1
fi
echo "test-windows.sh: default scenario: $(wc -l <"$compare_dir/windows.ndjson") events, the same under Wine as on Linux"

# The release archive: what `cmake --install` lays out, zipped by CPack with its SHA-256
# beside it. One version says it all: the archive's name, replay-host --version of both
# builds and the DLL's version resource.
version_of() { sed -n 's/^replay-host (pluginreplay) \([0-9.]*\)\r\{0,1\}$/\1/p'; }
linux_version="$("$repo/build-demo/replay-host/sim/replay-host" --version | version_of)"
windows_version="$("$wine" "$build_dir/bin/replay-host.exe" --version </dev/null | version_of)"
if [[ -z $linux_version || $linux_version != "$windows_version" ]]; then
  echo "test-windows.sh: replay-host --version says \"$linux_version\" on Linux, \"$windows_version\" under Wine" >&2
  exit 1
fi
rm -rf "$build_dir/package"
cpack --preset windows-mingw -B "$build_dir/package" >"$build_dir/cpack.log" 2>&1 \
  || { cat "$build_dir/cpack.log" >&2; exit 1; }
archive="$build_dir/package/pluginreplay-$windows_version-windows-x64.zip"
cmake -DARCHIVE="$archive" -DVERSION="$windows_version" -DOBJDUMP="$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build_dir/CMakeCache.txt")" \
  -DSOURCE_DIR="$repo" -DBINARY_DIR="$build_dir" -DOTHER_DIRS="$qt_mingw_prefix" -P "$repo/tests/core/check_package.cmake"
echo "test-windows.sh: $(basename "$archive") ($(cut -c1-16 "$archive.sha256")...): the plug-in of version $windows_version, its host text, headers and references"
