# shellcheck shell=bash
# What the scripts share, sourced by each (bash, under `set -euo pipefail`):
#
#   REPO, SUDO                 the checkout's root; "sudo" unless already root
#   step TEXT                  a line "== HH:MM:SS TEXT" for a step of a long run
#   fail TEXT                  "FAILED: TEXT", the caller's on_failure (when it defines one), exit 1
#   skip TEXT                  "SKIPPED: TEXT", exit 77 (the test runner's SKIP_RETURN_CODE)
#   on_exit COMMAND...         run COMMAND when the script ends, however it ends (last registered first)
#   stop_process PID           end a process started in the background and wait for it
#   poll SECONDS PID CHECK...  run CHECK every 0.1 s until it holds; 1 after SECONDS or once PID (if any) ended
#   private_bus_session MARKER ARG...    runs the script again inside a private D-Bus session (once: the
#                              variable MARKER tells the second run); usage error without ARG
#   bus_has_owner NAME         the session bus has an owner of NAME
#   start_bus_service NAME LOG COMMAND...  starts COMMAND in the background (reading the caller's standard
#                              input, its stderr in LOG, stopped on exit) and waits until it owns NAME on the
#                              session bus
#   start_xvfb DIR [SCREEN [OPTION...]]  a private X display (its files in DIR); exports DISPLAY
#   host_build DIR TESTS TARGET...       builds targets of this machine's build in DIR, configured there
#                                        (RelWithDebInfo, QUORVANE_TESTS=TESTS) when it has no build yet
#   need_simulator             sets PRACTICE_SERVER to the simulator's program, built in build-run unless named
#   start_simulator DIR LOG [OPTION...]  the practice simulator (need_simulator) on loopback, its files in DIR;
#                                        waits for its client.conf
#   client_conf KEY            a value of the running simulator's client.conf
#   wine_env PREFIX            Wine's environment for a 64-bit prefix PREFIX, its programs ended on exit
#   stop_wine                  ends every program of the prefix (the Wine server writes the registry files)
#   wine_boot                  makes (or updates) the prefix; 1 when Wine cannot
#   winpath PATH               PATH as Windows programs under Wine see it (drive Z: is this machine's root)
#   product_version FILE       the "ProductVersion" of a Windows program's version resource
#   WINDOWS_BUILD, WINDOWS_PROGRAM       the Windows program's build tree and its quorvane.exe
#   use_test_pki               signing with the signature tests' PKI: exports QUORVANE_TEST_SIGNER (built in
#                              ${HOST_BUILD_DIR:-build-host} unless named) and QUORVANE_TEST_PKI (made on first
#                              use), sets TEST_PUBLISHER, its signer's name
#   signed_by_test_publisher FILE [LOG]  osslsigncode accepts FILE's signature by TEST_PUBLISHER under the test root
#   WINDOWS_SDK                the Windows SDK's folder for the pinned sources (scripts/windows.sh builds it)
#   skip_without_windows_program         skip unless the SDK is complete and the program is built

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

step() { echo "== $(date '+%H:%M:%S') $*"; }

fail() {
  echo "FAILED: $*"
  if declare -F on_failure > /dev/null; then on_failure || true; fi
  exit 1
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

EXIT_ACTIONS=()
on_exit() { EXIT_ACTIONS+=("$(printf '%q ' "$@")"); }
run_exit_actions() {
  local index
  for ((index = ${#EXIT_ACTIONS[@]} - 1; index >= 0; index--)); do
    eval "${EXIT_ACTIONS[index]}" || true
  done
}
trap run_exit_actions EXIT
trap 'exit 130' INT TERM

stop_process() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
}

poll() {
  local tries=$(($1 * 10)) pid=$2
  shift 2
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    [ -z "$pid" ] || kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
}

private_bus_session() {
  local marker=$1
  shift
  if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
  fi
  if [ -z "${!marker:-}" ]; then
    export "$marker=1"
    exec dbus-run-session -- bash "$0" "$@"
  fi
}

start_bus_service() {
  local name=$1 log=$2
  shift 2
  # Its standard input is the caller's (a background command's would be /dev/null).
  "$@" <&0 > /dev/null 2> "$log" &
  local pid=$!
  on_exit stop_process "$pid"
  poll 10 "$pid" bus_has_owner "$name" || fail "$name did not come on the session bus: $(cat "$log")"
}

bus_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2> /dev/null | grep -q 'boolean true'
}

# Xvfb picks a free display itself and writes its number once it accepts connections.
start_xvfb() {
  local dir=$1 screen=${2:-1920x1080x24}
  shift $(($# < 2 ? $# : 2))
  mkdir -p "$dir"
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "$@" 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
  local pid=$!
  on_exit stop_process "$pid"
  poll 10 "$pid" test -s "$dir/display" || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
  export DISPLAY=:$(head -n1 "$dir/display")
}

host_build() {
  local dir=$1 tests=$2
  shift 2
  step "building $* in $dir"
  mkdir -p "$dir"
  { [ -f "$dir/CMakeCache.txt" ] \
      || cmake -S "$REPO" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS="$tests"
    cmake --build "$dir" -j"${JOBS:-2}" --target "$@"; } > "$dir/host-build.log" 2>&1 \
    || { tail -n 30 "$dir/host-build.log"; fail "the build of $* failed; see $dir/host-build.log"; }
}

need_simulator() {
  if [ -z "${PRACTICE_SERVER:-}" ]; then
    host_build "$REPO/build-run" OFF practice_server
    PRACTICE_SERVER=$REPO/build-run/tools/practice_server/practice_server
  fi
}

SIMULATOR_DIR=""
start_simulator() {
  SIMULATOR_DIR=$1
  local log=$2
  shift 2
  need_simulator
  mkdir -p "$SIMULATOR_DIR"
  rm -f "$SIMULATOR_DIR/client.conf"
  "$PRACTICE_SERVER" --data-dir "$SIMULATOR_DIR" "$@" > "$log" 2>&1 &
  SIMULATOR_PID=$!
  on_exit stop_process "$SIMULATOR_PID"
  poll 10 "$SIMULATOR_PID" test -f "$SIMULATOR_DIR/client.conf" \
    || fail "the practice simulator did not start; see $log"
}

client_conf() { sed -n "s/^$1=//p" "$SIMULATOR_DIR/client.conf" | head -n1 | tr -d '"'; }

WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  on_exit stop_wine
}
stop_wine() { "$WINESERVER" -k > /dev/null 2>&1 || true; }
wine_boot() { timeout 300 "$WINE" wineboot --init > /dev/null 2>&1; }

winpath() { echo "Z:${1//\//\\}"; }

# The version resource's strings are UTF-16: the value follows its key. The resource section comes last in the
# file; the program's own code names the key too (its reader of installers' versions), earlier.
product_version() { strings -el "$1" | grep -A1 -x ProductVersion | tail -n 1 || true; }

WINDOWS_BUILD=${QUORVANE_WINDOWS_BUILD:-$REPO/build-windows}
WINDOWS_PROGRAM=$WINDOWS_BUILD/deploy/quorvane/quorvane.exe

use_test_pki() {
  export QUORVANE_TEST_PKI=${QUORVANE_TEST_PKI:-$WINDOWS_BUILD/test-pki}
  if [ -z "${QUORVANE_TEST_SIGNER:-}" ]; then
    local dir=${HOST_BUILD_DIR:-$REPO/build-host}
    host_build "$dir" ON test_signer
    export QUORVANE_TEST_SIGNER=$dir/tests/test_signer
  fi
  "$QUORVANE_TEST_SIGNER" "$QUORVANE_TEST_PKI"
  TEST_PUBLISHER=$("$QUORVANE_TEST_SIGNER" --publisher "$QUORVANE_TEST_PKI")
}

signed_by_test_publisher() {
  local output status=0
  output=$(osslsigncode verify -in "$1" -CAfile "$QUORVANE_TEST_PKI/ca.pem" -TSA-CAfile "$QUORVANE_TEST_PKI/ca.pem" \
    2>&1) || status=$?
  [ -z "${2:-}" ] || printf '%s\n' "$output" > "$2"
  [ "$status" = 0 ] && grep -q "Subject: /CN=$TEST_PUBLISHER" <<< "$output"
}

# The Windows SDK's pinned sources, at the versions of the Linux build's Debian 12 packages: Qt base and
# OpenSSL as Debian's source packages; Qt WebSockets, Qt SVG and QCoro as the upstream release tarballs in
# third_party/sources/. The SDK's folder is named after them and the recipe of scripts/windows.sh, raised when
# its configure options change, so a changed version or recipe builds a folder of its own.
QTBASE_VERSION=6.4.2+dfsg-10
QTWEBSOCKETS_VERSION=6.4.2
QTSVG_VERSION=6.4.2
QCORO_VERSION=0.8.0
OPENSSL_VERSION=3.0.20-1~deb12u2
WINDOWS_SDK_RECIPE=1
WINDOWS_SDK_STAGES=(nlohmann-json openssl qtbase qtwebsockets qtsvg qcoro)
WINDOWS_SDK_KEY="qt${QTBASE_VERSION}_ws${QTWEBSOCKETS_VERSION}_svg${QTSVG_VERSION}_qcoro${QCORO_VERSION}_ossl${OPENSSL_VERSION}_r${WINDOWS_SDK_RECIPE}"
WINDOWS_SDK=${QUORVANE_WINDOWS_SDK_ROOT:-$HOME/.cache/quorvane/windows-sdk}/${WINDOWS_SDK_KEY//[~+]/.}

skip_without_windows_program() {
  local stage
  for stage in "${WINDOWS_SDK_STAGES[@]}"; do
    [ -f "$WINDOWS_SDK/stamps/$stage" ] \
      || skip "no complete Windows SDK in $WINDOWS_SDK (no stamp of its stage $stage): bash scripts/windows.sh --sdk builds it"
  done
  [ -f "$WINDOWS_PROGRAM" ] || skip "no Windows program $WINDOWS_PROGRAM: bash scripts/windows.sh builds it"
}
