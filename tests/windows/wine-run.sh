#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in a fresh prefix inside a temporary folder, which is removed
# afterwards. Wine's own messages are silenced; the program's output and exit code pass through.
#   wine-run.sh program.exe [arguments...]
set -euo pipefail
WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# No display: nothing here draws, and Wine must not reach a desktop session's X server.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

if ! "$WINE" wineboot --init >/dev/null 2>&1; then
  echo "wine-run.sh: the Wine prefix could not be made" >&2
  exit 2
fi
"$WINE" "$@"
