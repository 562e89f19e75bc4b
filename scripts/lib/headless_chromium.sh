#!/usr/bin/env bash
# Debian's chromium in headless mode, the way the report's browser test and the README's
# screenshot run it: a fresh profile in PROFILE_DIR (emptied first), nothing fetched
# from the network, no first-run, sync or component updates, and --no-sandbox only when
# running as root (Chromium refuses to start as root otherwise).
#
#   scripts/lib/headless_chromium.sh PROFILE_DIR --dump-dom file:///path/report.html
#   scripts/lib/headless_chromium.sh PROFILE_DIR --window-size=1400,1700 --screenshot=out.png file:///path/report.html
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 PROFILE_DIR CHROMIUM_ARGUMENT..." >&2
  exit 2
fi
profile="$1"
shift
rm -rf "$profile"
mkdir -p "$profile"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$profile")
[[ $(id -u) -eq 0 ]] && flags+=(--no-sandbox)
exec "${CHROMIUM:-chromium}" "${flags[@]}" "$@"
