#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in a fresh prefix inside a temporary folder, which is removed
# afterwards. Wine's own messages are silenced; the program's output and exit code pass through.
#   wine-run.sh program.exe [arguments...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
on_exit rm -rf "$prefix"
wine_env "$prefix"
# No display: nothing here draws, and Wine must not reach a desktop session's X server.
unset DISPLAY WAYLAND_DISPLAY

if ! wine_boot; then
  echo "wine-run.sh: the Wine prefix could not be made" >&2
  exit 2
fi
"$WINE" "$@"
