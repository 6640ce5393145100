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
# Screenshots and logs go to ${OUT:-out/windows-update}. Needs the Windows SDK and program of scripts/windows.sh
# (QUORVANE_WINDOWS_BUILD names another build of it); without them it ends as skipped (exit code 77). Run by
# `ctest -L wine`, which hands in its simulator, test signer and Windows test program (PRACTICE_SERVER,
# QUORVANE_TEST_SIGNER, WIN_CORE_TESTS); alone it builds them in build-host and build-windows-tests.
#   bash scripts/windows-update.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$REPO/scripts/lib/wine-desktop.sh"
cd "$REPO"
skip_without_windows_program
bash scripts/setup.sh --windows
OUT=$(mkdir -p "${OUT:-out/windows-update}" && realpath "${OUT:-out/windows-update}")
rm -rf "${OUT:?}"/*
HOST_BUILD=${HOST_BUILD_DIR:-$REPO/build-host}
NEXT_BUILD=$WINDOWS_BUILD-next

# Version N is the program of scripts/windows.sh; N+1 the same sources built with the next patch number, in a
# build tree configured as build-windows is (only the files that read the version are compiled again).
CURRENT=$(product_version "$WINDOWS_PROGRAM")
[[ $CURRENT =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "$WINDOWS_PROGRAM has version '$CURRENT'"
NEXT=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))
step "building version $NEXT beside $CURRENT"
mapfile -t SAME_CONFIGURATION < <(grep -E '^(CMAKE_TOOLCHAIN_FILE|CMAKE_BUILD_TYPE|CMAKE_PREFIX_PATH|CMAKE_INSTALL_PREFIX|QUORVANE_MINGW_[A-Z_]+|QT_HOST_PATH[A-Z_]*|QUORVANE_TESTS):' \
  "$WINDOWS_BUILD/CMakeCache.txt" | sed 's/^/-D/')
nice -n 19 cmake -S . -B "$NEXT_BUILD" -G Ninja "${SAME_CONFIGURATION[@]}" -DQUORVANE_VERSION_OVERRIDE="$NEXT" > /dev/null
nice -n 19 cmake --build "$NEXT_BUILD" -j"${JOBS:-2}" --target quorvane_deploy > "$OUT/build-next.log" \
  || fail "the build of $NEXT failed; see $OUT/build-next.log"
[ "$(product_version "$NEXT_BUILD/deploy/quorvane/quorvane.exe")" = "$NEXT" ] || fail "the build of $NEXT carries another version"

# This machine's tools: the simulator, the test signer, and the Windows test program that adds a root.
step "the simulator, the test signer and the Windows test programs"
if [ -z "${PRACTICE_SERVER:-}" ]; then
  host_build "$HOST_BUILD" ON practice_server
  PRACTICE_SERVER=$HOST_BUILD/tools/practice_server/practice_server
fi
use_test_pki
if [ -z "${WIN_CORE_TESTS:-}" ]; then
  cmake -S tests/windows -B build-windows-tests -G Ninja -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build-windows-tests --target win_core_tests > /dev/null
  WIN_CORE_TESTS=$REPO/build-windows-tests/win_core_tests.exe
fi
verify() { signed_by_test_publisher "$1" "$OUT/verify-$(basename "$1").log"; }

# N+1's installer carries a settings file of its own, which must not replace the installed one.
step "installer of $NEXT"
printf 'api-origin = https://replaced-settings.invalid\r\n' > "$OUT/next.conf"
bash packaging/windows/make-installer.sh --program "$NEXT_BUILD/deploy/quorvane" --out "$OUT/installers" \
  --conf "$OUT/next.conf" > /dev/null
mkdir -p "$OUT/served"
SERVED=$OUT/served/quorvane-setup-$NEXT.exe
cp "$OUT/installers/quorvane-setup-$NEXT.exe" "$SERVED"
verify "$SERVED" || fail "osslsigncode does not accept $SERVED"

step "simulator offering $NEXT"
start_simulator "$OUT/server" "$OUT/practice_server.log" --installer "$SERVED" --offer-update "$NEXT"

# Version N's installer carries the operator's settings: the simulator, its certificate, the test publisher, as
# plain "key = value" lines, the values (Windows paths among them) as written.
CLIENT_LOG=$OUT/client.log
{
  printf 'api-origin = %s\r\n' "$(client_conf api-origin)"
  printf 'client-key-half = %s\r\n' "$(client_conf client-key-half)"
  printf 'installer-publisher = %s\r\n' "$TEST_PUBLISHER"
  printf 'ca-certs = %s\r\n' "$(winpath "$(realpath "$(client_conf ca-certs)")")"
  printf 'log-file = %s\r\n' "$(winpath "$CLIENT_LOG")"
} > "$OUT/operator.conf"
step "installer of $CURRENT with the operator's settings"
bash packaging/windows/make-installer.sh --out "$OUT/installers" --conf "$OUT/operator.conf" > /dev/null
FIRST=$OUT/installers/quorvane-setup-$CURRENT.exe
verify "$FIRST" || fail "osslsigncode does not accept $FIRST"

step "Wine prefix trusting the test root"
wine_desktop_start "$OUT/desktop"
"$WINE" "$WIN_CORE_TESTS" trust-root "$(winpath "$QUORVANE_TEST_PKI/ca.pem")" \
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
