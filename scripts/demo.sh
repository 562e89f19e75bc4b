#!/usr/bin/env bash
# Plays the replay plug-in against the simulated back-end: builds the plug-in and
# replay-host (Release, in build-demo/) and runs replay-host on its built-in scenario.
#
#   scripts/demo.sh                          the default scenario, a readable report
#   scripts/demo.sh --output ndjson          every argument goes to replay-host
#   scripts/demo.sh my_scenario.json         (see replay-host --help)
#
# On a fresh Debian 12 machine it first installs the Debian packages the build needs (the
# list of scripts/test.sh; as root or through sudo), only those that are missing. All of
# the set-up's own output goes to standard error, so standard output carries exactly what
# replay-host prints. A second run installs nothing and rebuilds only what changed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build-demo"

required_packages=(
  g++ cmake make
  nlohmann-json3-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler
  valgrind clang-14 libclang-rt-14-dev
)

install_missing_packages() {
  local missing=() pkg
  for pkg in "${required_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "demo.sh: installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "demo.sh: not root and no sudo; install these first: ${missing[*]}"
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

set_up() {
  if command -v dpkg-query >/dev/null; then
    install_missing_packages
  fi
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DREPLAY_BUILD_TESTS=OFF
  fi
  # Incremental: re-configures by itself when a CMakeLists changed, else builds what changed.
  cmake --build "$build_dir" -j"$(nproc 2>/dev/null || echo 2)" --target replay-host
}

set_up 1>&2
exec "$build_dir/replay-host/sim/replay-host" "$@"
