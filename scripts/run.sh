#!/usr/bin/env bash
# Builds the client and the practice simulator, starts the simulator on loopback and runs the client against
# it. Without a display the client runs under Xvfb (a ${SCREEN:-1920x1080x24} screen) and a screenshot of its
# window (of the whole screen with SCREENSHOT_SCREEN=1) is saved to ${SCREENSHOT:-out/screenshot.png} after
# ${SCREENSHOT_AFTER:-8} seconds.
# With --windows the client is the Windows program of scripts/windows.sh (build-windows/deploy/quorvane), run
# under Wine in the prefix out/wine-prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOWS=0
[ "${1:-}" = "--windows" ] && WINDOWS=1
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS=OFF
if [ "$WINDOWS" = 1 ]; then
  cmake --build "$BUILD_DIR" -j2 --target practice_server
  [ -f build-windows/deploy/quorvane/quorvane.exe ] || { echo "no Windows program: run scripts/windows.sh"; exit 1; }
else
  cmake --build "$BUILD_DIR" -j2 --target quorvane practice_server
fi

mkdir -p out
DATA_DIR=$(realpath out)/practice-server
mkdir -p "$DATA_DIR"
rm -f "$DATA_DIR/client.conf"
# The simulated class's password; sign in with it and the captcha shown.
PRACTICE_PASSWORD=${PRACTICE_PASSWORD:-practice}
echo "class password of the simulated class: $PRACTICE_PASSWORD"
"$BUILD_DIR/tools/practice_server/practice_server" --data-dir "$DATA_DIR" --port 8443 --examinee \
  --password "$PRACTICE_PASSWORD" \
  > out/practice_server.log 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -f "$DATA_DIR/client.conf" ] && break
  sleep 0.1
done
[ -f "$DATA_DIR/client.conf" ] || { echo "the practice simulator did not start; see out/practice_server.log"; exit 1; }

conf() { sed -n "s/^$1=//p" "$DATA_DIR/client.conf" | head -n1 | tr -d '"'; }
CLIENT=("$BUILD_DIR/src/quorvane" --api-origin "$(conf api-origin)" --client-key-half "$(conf client-key-half)"
        --ca-certs "$(conf ca-certs)" --log-file "$(realpath out)/client.log")
if [ "$WINDOWS" = 1 ]; then
  WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINEPREFIX=$(realpath out)/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  "$WINE" wineboot --init > /dev/null 2>&1
  # The program sees files through Wine's drive Z:, which is the root of this machine.
  winpath() { echo "Z:${1//\//\\}"; }
  CLIENT=("$WINE" build-windows/deploy/quorvane/quorvane.exe --api-origin "$(conf api-origin)"
          --client-key-half "$(conf client-key-half)" --ca-certs "$(winpath "$(realpath "$(conf ca-certs)")")"
          --log-file "$(winpath "$(realpath out)/client.log")")
  trap 'kill $SERVER_PID 2>/dev/null || true; "$(dirname "$WINE")/wineserver" -k 2>/dev/null || true' EXIT
fi

if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  "${CLIENT[@]}"
else
  export SHOT=${SCREENSHOT:-out/screenshot.png} SCREENSHOT_AFTER=${SCREENSHOT_AFTER:-8}
  export SCREENSHOT_SCREEN=${SCREENSHOT_SCREEN:-}
  xvfb-run -a -s "-screen 0 ${SCREEN:-1920x1080x24}" bash -c '
    "$@" & client=$!
    sleep "$SCREENSHOT_AFTER"
    # The client window is the shown top-level one with its title; the whole screen if none is found or when
    # asked for.
    window=""
    for id in $(xwininfo -root -children | awk "/\"Quorvane\"/ {print \$1}"); do
      if xwininfo -id "$id" | grep -q IsViewable; then window=$id; break; fi
    done
    [ -z "$SCREENSHOT_SCREEN" ] || window=root
    import -window "${window:-root}" "$SHOT"
    kill "$client"' _ "${CLIENT[@]}"
  echo "screenshot saved to $SHOT"
fi
