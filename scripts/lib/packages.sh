# Sourced by the scripts in scripts/: the Debian packages the project builds with, and
# their installation on a fresh machine (as root, or through sudo), only of those that
# are missing. Usage: install_missing_packages <script name> <package>...
# Where there is no dpkg-query it fails, naming the packages it could not check, unless
# REPLAY_SKIP_PACKAGE_CHECK=1 says that they are there.

# What the demo runs, and nothing more: the plug-in and replay-host in Release (a
# compiler, CMake, Qt Core, nlohmann json and CLI11).
replay_demo_packages=(
  g++ cmake make
  nlohmann-json3-dev qt6-base-dev libcli11-dev
)
# The whole suite on top of the demo's list (scripts/test.sh, every preset of .ci/run):
# GoogleTest, memcheck, Qt 5 for the Qt 5 lane, Clang 14 and its runtimes for that lane
# and the fuzzers, the benchmarks' libraries, and the HTML report's browser test
# (headless Chromium, PNG reading of its screenshot, a font for the Chinese texts of the
# scenarios), and the validator that holds the scenarios against their JSON Schema.
replay_test_packages=(
  libgtest-dev libgmock-dev
  valgrind
  qtbase5-dev
  clang-14 libclang-rt-14-dev
  libbenchmark-dev libprotobuf-dev protobuf-compiler
  chromium libpng-dev fonts-wqy-microhei
  python3-jsonschema
)
# The Windows lane (scripts/test-windows.sh) on top of the demo's list, whose build it
# compares with: the mingw-w64 cross compiler with the posix thread model, Wine to run
# what it builds, Ninja for Qt's build, dpkg-dev to unpack Qt's source package, the host
# Qt tools moc and rcc (qt6-base-dev-tools) and GoogleTest's sources.
replay_windows_packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  ninja-build dpkg-dev
  qt6-base-dev-tools googletest
)

install_missing_packages() {
  local who="$1"
  shift
  local wanted=("$@")
  # Without Debian's package database nothing can be checked, and a silent pass would
  # leave a failing build to say it later, less clearly.
  if ! command -v dpkg-query >/dev/null; then
    echo "$who: no dpkg-query here, so these packages could not be checked: ${wanted[*]}" >&2
    echo "$who: install them (or their equivalents) and run with REPLAY_SKIP_PACKAGE_CHECK=1" >&2
    [[ ${REPLAY_SKIP_PACKAGE_CHECK:-0} == 1 ]] && return 0
    exit 1
  fi

  local missing=() pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "$who: installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "$who: not root and no sudo; install these first: ${missing[*]}" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
