#!/usr/bin/env bash
# Plays the replay plug-in against the simulated back-end: builds the plug-in and
# replay-host (Release, in build-demo/) and runs replay-host on its built-in scenario.
#
#   scripts/demo.sh                          the default scenario, a readable report
#   scripts/demo.sh --output ndjson          every argument goes to replay-host
#   scripts/demo.sh my_scenario.json         (see replay-host --help)
#   scripts/demo.sh --report replay.html     also writes the run as one HTML page
#
# On a fresh Debian 12 machine it first installs the Debian packages the demo needs (a
# compiler, CMake, Qt Core, nlohmann json, CLI11: replay_demo_packages of
# scripts/lib/packages.sh; as root or through sudo), only those that are missing. All of
# the set-up's own output goes to standard error, so standard output carries exactly what
# replay-host prints. A second run installs nothing and rebuilds only what changed.
# The build is the preset demo of CMakePresets.json.
# REPLAY_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build-demo"

# shellcheck source=lib/packages.sh
source "$repo/scripts/lib/packages.sh"

set_up() {
  install_missing_packages demo.sh "${replay_demo_packages[@]}"
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    (cd "$repo" && cmake --preset demo)
  fi
  # Incremental: re-configures by itself when a CMakeLists changed, else builds what changed.
  (cd "$repo" && cmake --build --preset demo -j"${REPLAY_JOBS:-$(nproc 2>/dev/null || echo 2)}")
}

set_up 1>&2
exec "$build_dir/replay-host/sim/replay-host" "$@"
