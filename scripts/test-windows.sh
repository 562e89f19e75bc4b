#!/usr/bin/env bash
# The Windows lane: cross-builds the plug-in, the utility library, replay-host and every
# test for 64-bit Windows with mingw-w64 against a real Qt Core, and runs them under Wine.
#
#   scripts/test-windows.sh              build in build-windows/, the whole suite under
#                                        Wine, then replay-host.exe on the default scenario
#                                        checked against the Linux build's run
#   any other argument goes to ctest, e.g.  scripts/test-windows.sh -R Utf8 -V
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

install_missing_packages test-windows.sh "${replay_packages[@]}" "${replay_windows_packages[@]}"

jobs="${REPLAY_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cache="${REPLAY_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pluginreplay}"
build_dir="$repo/build-windows"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$cache"

started=$SECONDS
ensure_qt_mingw "$cache" "$jobs" "$toolchain"
echo "test-windows.sh: Qt Core for mingw ready in $((SECONDS - started)) s: $qt_mingw_prefix"

# Qt's toolchain file puts its install on the find path and chain-loads ours.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$qt_mingw_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain"
cmake --build "$build_dir" -j"$jobs"

# Wine: a prefix of our own, no debug chatter, no offer to install Mono or Gecko.
export WINEPREFIX="$cache/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_loader="$(command -v wine64 || true)"
[[ -n $wine_loader ]] || wine_loader=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

# A persistent server, started before ctest: otherwise the first program of each test
# starts one that outlives it and holds ctest's output pipes, and ctest waits for ever.
# Only a server this run started is stopped again.
server_started=false
stop_server() {
  if $server_started; then
    "$wineserver" -k 2>/dev/null || true
  fi
}
trap stop_server EXIT
if ! "$wineserver" -k0 2>/dev/null; then
  :
fi
if [[ ! -d $WINEPREFIX ]]; then
  echo "test-windows.sh: creating the Wine prefix $WINEPREFIX"
fi
"$wineserver" -p
server_started=true
"$wine_loader" wineboot --init >/dev/null 2>&1 || true

ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -LE valgrind "${ctest_args[@]}"
