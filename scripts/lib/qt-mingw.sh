# Sourced by scripts/test-windows.sh: Qt Core for mingw-w64, built once from Debian's own
# qt6-base source package (the version of the host tools moc and rcc installed here) and
# kept in a cache folder outside the work tree. Usage:
#   ensure_qt_mingw <cache folder> <parallel jobs> <mingw toolchain file>
# Prints nothing on standard output; sets qt_mingw_prefix to the installed Qt.

qt_mingw_version=6.4.2

ensure_qt_mingw() {
  local cache="$1" jobs="$2" toolchain="$3"
  qt_mingw_prefix="$cache/qt-$qt_mingw_version-mingw-w64-x86_64"
  if [[ -f "$qt_mingw_prefix/.complete" ]]; then
    return 0
  fi

  local work="$cache/qt-build"
  rm -rf "$work" "$qt_mingw_prefix"
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources.list.d"

  # apt-get source needs source indexes; they are fetched into the cache folder with a
  # source list of our own, so the system's package lists stay as they are.
  local system_sources
  for system_sources in /etc/apt/sources.list.d/*.sources; do
    [[ -f $system_sources ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$system_sources" >"$work/apt/sources.list.d/$(basename "$system_sources")"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/apt/sources.list"
  else
    : >"$work/apt/sources.list"
  fi
  local apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache::Archives=$work/apt/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root"
  )
  echo "test-windows.sh: fetching the qt6-base $qt_mingw_version source package" >&2
  apt-get "${apt_options[@]}" -q update >&2
  # The source of the very build whose moc and rcc are installed, else the archive's own.
  local host_version
  host_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools 2>/dev/null || true)"
  (cd "$work" && { [[ -n $host_version ]] && apt-get "${apt_options[@]}" -q source "qt6-base=$host_version" >&2; } ||
    apt-get "${apt_options[@]}" -q source qt6-base >&2)
  local source
  source="$(find "$work" -maxdepth 1 -type d -name "qt6-base-$qt_mingw_version*" | head -n 1)"
  [[ -n $source ]] || { echo "test-windows.sh: the qt6-base source did not unpack" >&2; return 1; }

  # Core only; pcre2, zlib and double-conversion from Qt's own copies, as mingw has no
  # packaged ones. The moc and rcc of the installed host Qt are used as they are. Linked
  # -static, so Qt6Core.dll carries its own C++ runtime and imports only system DLLs.
  echo "test-windows.sh: building Qt Core for mingw-w64 (once; cached in $qt_mingw_prefix)" >&2
  local features_off=(
    gui widgets network sql xml dbus testlib printsupport concurrent opengl
    icu system_pcre2 system_zlib system_doubleconversion
  )
  local flags=() feature
  for feature in "${features_off[@]}"; do flags+=("-DFEATURE_$feature=OFF"); done
  cmake -S "$source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt_mingw_prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_EXE_LINKER_FLAGS=-static \
    "${flags[@]}" >&2
  cmake --build "$work/build" --parallel "$jobs" >&2
  cmake --install "$work/build" >&2
  touch "$qt_mingw_prefix/.complete"
  rm -rf "$work"
}
