#!/usr/bin/env bash
# The update loop of the Windows program under Wine, against the practice simulator serving the installer:
#   1. version N (build-windows, from scripts/windows.sh) is installed and started; its dialog offers N+1
#      (a second build with QUORVANE_VERSION_OVERRIDE), and "立即更新" (Tab, then Space) downloads it;
#   2. the signature check accepts it, with the test root in the Wine prefix's trusted roots;
#   3. the installer's wizard runs and is clicked through with key presses;
#   4. N+1 is installed, and the client has ended;
#   5. started again, the installed quorvane.exe carries N+1 in its version resource and checks the stored
#      login instead of showing the update dialog;
#   then the same with the served installer changed in one byte: refused, nothing started, the download gone;
#   and the uninstall leaves no file of the program and no installed-programs entry.
# Screenshots and logs go to out/windows-update/. Needs the Windows SDK (scripts/windows.sh).
#   bash scripts/windows-update.sh
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
OUT=$REPO/out/windows-update
HOST_BUILD=${HOST_BUILD_DIR:-$REPO/build-host}
# shellcheck source=../packaging/windows/wine-desktop.sh
source packaging/windows/wine-desktop.sh
bash scripts/setup.sh --windows
[ -f build-windows/CMakeCache.txt ] && [ -f build-windows/deploy/quorvane/quorvane.exe ] \
  || { echo "no Windows program: run scripts/windows.sh"; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT"
step() { echo "== $(date '+%H:%M:%S') $*"; }
fail() { echo "FAILED: $*"; exit 1; }
# The value after the last key: the resource section comes after the program's own text naming the key.
product_version() { strings -el "$1" | grep -A1 -x ProductVersion | tail -n 1 || true; }

# Version N is the program of scripts/windows.sh; N+1 the same sources built with the next patch number, in a
# build tree configured as build-windows is (only the files that read the version are compiled again).
CURRENT=$(product_version build-windows/deploy/quorvane/quorvane.exe)
[[ $CURRENT =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "build-windows/deploy/quorvane/quorvane.exe has version '$CURRENT'"
NEXT=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))
step "building version $NEXT beside $CURRENT"
mapfile -t SAME_CONFIGURATION < <(grep -E '^(CMAKE_TOOLCHAIN_FILE|CMAKE_BUILD_TYPE|CMAKE_PREFIX_PATH|CMAKE_INSTALL_PREFIX|QUORVANE_MINGW_[A-Z_]+|QT_HOST_PATH[A-Z_]*|QUORVANE_TESTS):' \
  build-windows/CMakeCache.txt | sed 's/^/-D/')
nice -n 19 cmake -S . -B build-windows-next -G Ninja "${SAME_CONFIGURATION[@]}" -DQUORVANE_VERSION_OVERRIDE="$NEXT" > /dev/null
nice -n 19 cmake --build build-windows-next -j"${JOBS:-2}" --target quorvane_deploy > "$OUT/build-next.log" \
  || fail "the build of $NEXT failed; see $OUT/build-next.log"
[ "$(product_version build-windows-next/deploy/quorvane/quorvane.exe)" = "$NEXT" ] || fail "the build of $NEXT carries another version"

# This machine's tools: the simulator, the test signer, and the Windows test program that adds a root.
step "building the simulator, the test signer and the Windows test programs"
cmake -S . -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TESTS=ON > /dev/null
cmake --build "$HOST_BUILD" --target practice_server test_signer > /dev/null
cmake -S tests/windows -B build-windows-tests -G Ninja -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-windows-tests --target win_core_tests > /dev/null
export QUORVANE_TEST_SIGNER=$HOST_BUILD/tests/test_signer
export QUORVANE_TEST_PKI=${QUORVANE_TEST_PKI:-$REPO/build-windows/test-pki}
"$QUORVANE_TEST_SIGNER" "$QUORVANE_TEST_PKI"
PUBLISHER=$("$QUORVANE_TEST_SIGNER" --publisher "$QUORVANE_TEST_PKI")
verify() {
  osslsigncode verify -in "$1" -CAfile "$QUORVANE_TEST_PKI/ca.pem" -TSA-CAfile "$QUORVANE_TEST_PKI/ca.pem" \
    > "$OUT/verify-$(basename "$1").log" 2>&1 && grep -q "Subject: /CN=$PUBLISHER" "$OUT/verify-$(basename "$1").log"
}

# N+1's installer carries a settings file of its own, which must not replace the installed one.
step "installer of $NEXT"
printf '[General]\r\napi-origin=https://replaced-settings.invalid\r\n' > "$OUT/next.conf"
bash packaging/windows/make-installer.sh --program build-windows-next/deploy/quorvane --out "$OUT/installers" \
  --conf "$OUT/next.conf" > /dev/null
mkdir -p "$OUT/served"
SERVED=$OUT/served/quorvane-setup-$NEXT.exe
cp "$OUT/installers/quorvane-setup-$NEXT.exe" "$SERVED"
verify "$SERVED" || fail "osslsigncode does not accept $SERVED"

step "simulator offering $NEXT"
DATA_DIR=$OUT/server
mkdir -p "$DATA_DIR"
"$HOST_BUILD/tools/practice_server/practice_server" --data-dir "$DATA_DIR" \
  --installer "$SERVED" --offer-update "$NEXT" > "$OUT/practice_server.log" 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2> /dev/null || true; wine_desktop_stop' EXIT
for _ in $(seq 1 100); do [ -f "$DATA_DIR/client.conf" ] && break; sleep 0.1; done
[ -f "$DATA_DIR/client.conf" ] || fail "the simulator did not start; see $OUT/practice_server.log"
conf() { sed -n "s/^$1=//p" "$DATA_DIR/client.conf" | head -n1 | tr -d '"'; }

# Version N's installer carries the operator's settings: the simulator, its certificate, the test publisher.
# QSettings reads a backslash in a value as an escape: the paths use forward slashes, which Windows takes.
CLIENT_LOG=$OUT/client.log
zpath() { echo "Z:$1"; }
{
  printf '[General]\r\n'
  printf 'api-origin=%s\r\n' "$(conf api-origin)"
  printf 'client-key-half="%s"\r\n' "$(conf client-key-half)"
  printf 'installer-publisher="%s"\r\n' "$PUBLISHER"
  printf 'ca-certs=%s\r\n' "$(zpath "$(realpath "$(conf ca-certs)")")"
  printf 'log-file=%s\r\n' "$(zpath "$CLIENT_LOG")"
} > "$OUT/operator.conf"
step "installer of $CURRENT with the operator's settings"
bash packaging/windows/make-installer.sh --out "$OUT/installers" --conf "$OUT/operator.conf" > /dev/null
FIRST=$OUT/installers/quorvane-setup-$CURRENT.exe
verify "$FIRST" || fail "osslsigncode does not accept $FIRST"

step "Wine prefix trusting the test root"
wine_desktop_start "$OUT/desktop"
"$WINE" build-windows-tests/win_core_tests.exe trust-root "$(winpath "$QUORVANE_TEST_PKI/ca.pem")" \
  || fail "the test root could not be added to the prefix's root store"
INSTALLED=$INSTALL_DIR/quorvane.exe
INSTALLED_WIN="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\quorvane.exe"

step "installing $CURRENT silently"
timeout 300 "$WINE" "$FIRST" /S || fail "the silent installation of $CURRENT failed"
[ "$(product_version "$INSTALLED")" = "$CURRENT" ] || fail "$CURRENT is not installed"
verify "$INSTALLED" || fail "osslsigncode does not accept the installed quorvane.exe"

CLIENT_PID=""
start_client() {  # log name
  : > "$CLIENT_LOG"
  "$WINE" "$INSTALLED_WIN" > "$OUT/$1-wine.log" 2>&1 &
  CLIENT_PID=$!
  wait_window 'Quorvane$' 120 > /dev/null || fail "the client's window did not come"
}
client_ends() { timeout "$1" tail --pid="$CLIENT_PID" -f /dev/null; }
log_has() {  # text seconds
  for _ in $(seq 1 $(($2 * 5))); do
    grep -qF "$1" "$CLIENT_LOG" 2> /dev/null && return 0
    sleep 0.2
  done
  return 1
}
# The dialog opens with the focus on its first button ("退出"); Tab moves it to "立即更新", Space presses it.
press_update() {
  # The version check's answer and the dialog come after the window's first frame.
  log_has "PATH: /admin/config/version" 60 || fail "the client did not ask for the version"
  sleep 8
  shoot "$OUT/$1-offer.png" 'Quorvane$'
  press 'Quorvane$' Tab space
}

step "the update: $CURRENT offers $NEXT"
start_client update
press_update update
sleep 0.3
shoot "$OUT/update-downloading.png" 'Quorvane$'
wait_window "Quorvane $NEXT 安装" 300 > /dev/null || fail "the installer's wizard did not come (see $CLIENT_LOG)"
sleep 1
shoot "$OUT/update-wizard.png" "Quorvane $NEXT 安装"
press "Quorvane $NEXT 安装" Return
sleep 3
shoot "$OUT/update-wizard-finish.png" "Quorvane $NEXT 安装"
press "Quorvane $NEXT 安装" Return
window_gone "Quorvane $NEXT 安装" 60 || fail "the wizard did not end"
shoot "$OUT/update-after-installer.png" 'Quorvane$' || true
client_ends 60 || fail "the client did not end after the installer"
cp "$CLIENT_LOG" "$OUT/update-client.log"
[ "$(product_version "$INSTALLED")" = "$NEXT" ] || fail "the installed program is not $NEXT"
verify "$INSTALLED" || fail "osslsigncode does not accept the installed quorvane.exe of $NEXT"
cmp -s "$INSTALL_DIR/quorvane.conf" "$OUT/operator.conf" || fail "the installation's settings file was replaced"
echo "   $NEXT installed, the client ended, the settings file kept"
echo "   downloaded installers left in the prefix: $(find "$WINEPREFIX/drive_c" -name "quorvane-setup-*" | wc -l)"

step "started again: $NEXT, no update dialog"
start_client again
# With no newer version the launch screen goes on to check the stored login, which it never does while the
# update dialog is shown.
log_has "PATH: /jwt/valid_user" 60 || fail "the started program did not go past the version check"
sleep 3
shoot "$OUT/again.png" 'Quorvane$'
cp "$CLIENT_LOG" "$OUT/again-client.log"
kill "$CLIENT_PID" 2> /dev/null || true
client_ends 30 || true
echo "   $NEXT reports $(product_version "$INSTALLED") and goes on to the login check"

step "the same with the served installer changed in one byte"
timeout 300 "$WINE" "$FIRST" /S || fail "the silent installation of $CURRENT failed"
[ "$(product_version "$INSTALLED")" = "$CURRENT" ] || fail "$CURRENT is not installed again"
middle=$(($(stat -c %s "$SERVED") / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$SERVED" | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$SERVED" bs=1 seek="$middle" conv=notrunc status=none
verify "$SERVED" && fail "osslsigncode accepts the changed installer"
downloads() { find "$WINEPREFIX/drive_c" -name "quorvane-setup-*" | sort; }
DOWNLOADS_BEFORE=$(downloads)
start_client refusal
press_update refusal
log_has "下载失败: " 120 || fail "no refusal"
shoot "$OUT/refusal.png" 'Quorvane$'
sleep 3
shoot "$OUT/refusal-after-toast.png" 'Quorvane$'
cp "$CLIENT_LOG" "$OUT/refusal-client.log"
[ -z "$(window_ids "Quorvane $NEXT 安装")" ] || fail "the changed installer's wizard is shown"
[ "$(product_version "$INSTALLED")" = "$CURRENT" ] || fail "the installed program changed"
[ "$(downloads)" = "$DOWNLOADS_BEFORE" ] || fail "the refused download is still there: $(downloads)"
kill -0 "$CLIENT_PID" 2> /dev/null || fail "the client ended after the refusal"
grep -F "下载失败: " "$CLIENT_LOG" | sed 's/^/   /'
kill "$CLIENT_PID" 2> /dev/null || true
client_ends 30 || true

step "uninstall"
timeout 120 "$WINE" "$INSTALL_DIR/uninstall.exe" /S || fail "the uninstaller failed"
timeout 60 "$WINESERVER" -w || true
[ ! -e "$INSTALL_DIR" ] || fail "files of the program are left: $(find "$INSTALL_DIR" | head)"
[ ! -e "$START_MENU/Quorvane.lnk" ] || fail "the Start-menu entry is left"
! "$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane' > /dev/null 2>&1 \
  || fail "the installed-programs entry is left"
step "done: screenshots and logs in $OUT"
