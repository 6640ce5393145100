#!/usr/bin/env bash
# Builds the client and the practice simulator, starts the simulator on loopback and runs the client against
# it. Without a display the client runs under Xvfb (a ${SCREEN:-1920x1080x24} screen) and a screenshot of its
# window (of the whole screen with SCREENSHOT_SCREEN=1) is saved to ${SCREENSHOT:-out/screenshot.png} after
# ${SCREENSHOT_AFTER:-8} seconds.
# With --windows the client is the Windows program of scripts/windows.sh (build-windows/deploy/quorvane, or
# that of QUORVANE_WINDOWS_BUILD), run under Wine in the prefix out/wine-prefix.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$REPO"
WINDOWS=0
[ "${1:-}" = "--windows" ] && WINDOWS=1
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-run}
if [ "$WINDOWS" = 1 ]; then
  [ -f "$WINDOWS_PROGRAM" ] || { echo "no Windows program: run scripts/windows.sh"; exit 1; }
  host_build "$BUILD_DIR" OFF practice_server
else
  host_build "$BUILD_DIR" OFF quorvane practice_server
fi
PRACTICE_SERVER=$BUILD_DIR/tools/practice_server/practice_server

mkdir -p out
# The simulated class's password; sign in with it and the captcha shown.
PRACTICE_PASSWORD=${PRACTICE_PASSWORD:-practice}
echo "class password of the simulated class: $PRACTICE_PASSWORD"
start_simulator "$(realpath out)/practice-server" out/practice_server.log --port 8443 --examinee \
  --password "$PRACTICE_PASSWORD"

CLIENT=("$BUILD_DIR/src/quorvane" --api-origin "$(client_conf api-origin)" --client-key-half "$(client_conf client-key-half)"
        --ca-certs "$(client_conf ca-certs)" --log-file "$(realpath out)/client.log")
if [ "$WINDOWS" = 1 ]; then
  wine_env "$(realpath out)/wine-prefix"
  wine_boot || fail "the Wine prefix could not be made"
  CLIENT=("$WINE" "$WINDOWS_PROGRAM" --api-origin "$(client_conf api-origin)"
          --client-key-half "$(client_conf client-key-half)" --ca-certs "$(winpath "$(realpath "$(client_conf ca-certs)")")"
          --log-file "$(winpath "$(realpath out)/client.log")")
fi

if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  "${CLIENT[@]}"
else
  SHOT=${SCREENSHOT:-out/screenshot.png}
  start_xvfb "$(realpath out)/xvfb" "${SCREEN:-1920x1080x24}"
  "${CLIENT[@]}" &
  on_exit stop_process "$!"
  sleep "${SCREENSHOT_AFTER:-8}"
  # The client window is the shown top-level one with its title; the whole screen if none is found or when
  # asked for.
  window=""
  if [ -z "${SCREENSHOT_SCREEN:-}" ]; then
    for id in $(xwininfo -root -children | awk '/"Quorvane"/ {print $1}'); do
      if xwininfo -id "$id" | grep -q IsViewable; then window=$id; break; fi
    done
  fi
  import -window "${window:-root}" "$SHOT"
  echo "screenshot saved to $SHOT"
fi
