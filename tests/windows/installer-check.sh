#!/usr/bin/env bash
# The installer under Wine, made from two versions of a stand-in program's folder (standin_program.cpp):
#  - both installers, the installed program and the uninstaller are signed by the test PKI (osslsigncode
#    verify);
#  - the installer and the uninstaller show the program's icon, and the installer's properties carry the
#    program's texts;
#  - the first is installed through its Chinese wizard, driven by key presses: program, Start-menu entry with
#    the program's icon, installed-programs entry with that icon, the operator's settings file;
#  - the second is installed silently (/S) over the first while its program runs with its library loaded:
#    the new version replaces it, a file of the old version alone goes, the settings file and the stored
#    login stay;
#  - the silent uninstall leaves no file of the program, no Start-menu entry, no installed-programs entry
#    and no stored login.
#   installer-check.sh WINDOWS_TESTS_BUILD_DIR TEST_SIGNER
# With QUORVANE_SCREENSHOT_DIR naming a folder, the wizard's welcome and finish pages are saved there.
set -euo pipefail
WINDOWS_TESTS_BUILD=$(realpath "$1")
export QUORVANE_TEST_SIGNER=$(realpath "$2")
SHOTS=${QUORVANE_SCREENSHOT_DIR:-}
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$REPO/scripts/lib/wine-desktop.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-installer.XXXXXX")
on_exit rm -rf "$WORK"
export QUORVANE_TEST_PKI=$WORK/pki
FAILURES=0
check() {  # description command...
  local description=$1
  shift
  if "$@"; then echo "ok   $description"; else echo "FAIL $description"; FAILURES=$((FAILURES + 1)); fi
}
same() { [ "$1" = "$2" ] || { echo "     '$1' is not '$2'"; return 1; }; }
absent() { [ ! -e "$1" ] || { echo "     $1 is there"; return 1; }; }
registry_value() {  # key value
  "$WINE" reg query "$1" /v "$2" 2> /dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
no_registry_key() { ! "$WINE" reg query "$1" > /dev/null 2>&1; }
icon_sizes() {  # file: the pictures of its first icon group, by size and depth
  wrestool -x --type=14 "$1" > "$WORK/icon.ico" 2> /dev/null && icotool -l "$WORK/icon.ico" | sed 's/--index=[0-9]* //'
}
version_text() {  # file key: a text of its version resource (UTF-16; the value follows its key)
  wrestool -x --raw --type=16 "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' | grep -v '^$' \
    | grep -A1 "$2\$" | sed -n 2p || true
}
shortcut_icon() {  # .lnk: "<icon location>,<index>", empty without one (MS-SHLLINK, Unicode strings)
  python3 - "$1" << 'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
flags, = struct.unpack_from('<I', data, 20)
index, = struct.unpack_from('<i', data, 56)
at = 76
if flags & 0x01:  # the target's item list
    at += 2 + struct.unpack_from('<H', data, at)[0]
if flags & 0x02:  # the link information
    at += struct.unpack_from('<I', data, at)[0]
location = ''
for flag in (0x04, 0x08, 0x10, 0x20, 0x40):  # name, relative path, working folder, arguments, icon location
    if flags & flag:
        count, = struct.unpack_from('<H', data, at)
        if flag == 0x40:
            location = data[at + 2:at + 2 + 2 * count].decode('utf-16-le').rstrip('\0')  # Wine counts the NUL
        at += 2 + 2 * count
print(f'{location},{index}' if location else '')
EOF
}

# Two versions of the program's folder: the second drops one file and adds one in a new subfolder.
mkdir -p "$WORK/old/platforms" "$WORK/new/platforms" "$WORK/new/styles"
cp "$WINDOWS_TESTS_BUILD/standin_old.exe" "$WORK/old/quorvane.exe"
cp "$WINDOWS_TESTS_BUILD/standin_new.exe" "$WORK/new/quorvane.exe"
cp "$WINDOWS_TESTS_BUILD/standin_plugin.dll" "$WORK/old/platforms/"
cp "$WINDOWS_TESTS_BUILD/standin_plugin.dll" "$WORK/new/platforms/"
echo old > "$WORK/old/old-only.txt"
echo new > "$WORK/new/styles/new-only.txt"
printf '[General]\r\napi-origin=https://first.example\r\n' > "$WORK/first.conf"
printf '[General]\r\napi-origin=https://second.example\r\n' > "$WORK/second.conf"
for version in old new; do
  conf=$([ $version = old ] && echo first || echo second)
  bash "$REPO/packaging/windows/make-installer.sh" --program "$WORK/$version" --out "$WORK/installers" \
    --conf "$WORK/$conf.conf" > "$WORK/make-$version.log" 2>&1 \
    || { cat "$WORK/make-$version.log"; exit 1; }
done
OLD=$WORK/installers/quorvane-setup-1.0.0.exe
NEW=$WORK/installers/quorvane-setup-1.0.1.exe
use_test_pki
check "the installers are signed by the test publisher" signed_by_test_publisher "$OLD"
check "  (the second one too)" signed_by_test_publisher "$NEW"
PROGRAM_ICON=$(icon_sizes "$WORK/old/quorvane.exe")
check "the program has its icon at six sizes" same "$(echo "$PROGRAM_ICON" | grep -c -- --icon)" 6
check "the installer shows it" same "$(icon_sizes "$OLD")" "$PROGRAM_ICON"
check "the installer's description" same "$(version_text "$OLD" FileDescription)" "Quorvane 教师端 安装程序"
for key in CompanyName LegalCopyright ProductName; do
  check "  its $key is the program's" same "$(version_text "$OLD" $key)" "$(version_text "$WORK/old/quorvane.exe" $key)"
done

wine_desktop_start "$WORK/desktop"
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'

# The first installation, as a person makes it: the wizard, "安装" on the welcome page, "完成" at the end.
"$WINE" "$OLD" > /dev/null 2>&1 &
installer=$!
wait_window "Quorvane 1.0.0 安装" > /dev/null
sleep 1
[ -z "$SHOTS" ] || shoot "$SHOTS/installer-welcome.png" "Quorvane 1.0.0 安装"
press "Quorvane 1.0.0 安装" Return
sleep 2
[ -z "$SHOTS" ] || shoot "$SHOTS/installer-finish.png" "Quorvane 1.0.0 安装"
press "Quorvane 1.0.0 安装" Return
check "the wizard ends" timeout 60 tail --pid=$installer -f /dev/null
check "the program is installed" same "$(product_version "$INSTALL_DIR/quorvane.exe")" 1.0.0
check "the installed program is signed" signed_by_test_publisher "$INSTALL_DIR/quorvane.exe"
check "its library is installed" test -f "$INSTALL_DIR/platforms/standin_plugin.dll"
check "the uninstaller is installed" test -f "$INSTALL_DIR/uninstall.exe"
check "  and signed" signed_by_test_publisher "$INSTALL_DIR/uninstall.exe"
check "  and shows the program's icon" same "$(icon_sizes "$INSTALL_DIR/uninstall.exe")" "$PROGRAM_ICON"
check "the operator's settings file is installed" cmp -s "$INSTALL_DIR/quorvane.conf" "$WORK/first.conf"
check "a Start-menu entry" test -f "$START_MENU/Quorvane.lnk"
check "  with the program's icon" same "$(shortcut_icon "$START_MENU/Quorvane.lnk")" \
  "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\quorvane.exe,0"
check "the installed-programs entry names the version" same "$(registry_value "$UNINSTALL_KEY" DisplayVersion)" 1.0.0
check "  the publisher" same "$(registry_value "$UNINSTALL_KEY" Publisher)" "$TEST_PUBLISHER"
check "  the uninstaller" same "$(registry_value "$UNINSTALL_KEY" UninstallString)" \
  "\"C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\uninstall.exe\""
check "  the program's icon" same "$(registry_value "$UNINSTALL_KEY" DisplayIcon)" \
  "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\quorvane.exe,0"

# A stored login, as the program keeps it in the user's preference store.
"$WINE" reg add 'HKCU\Software\Quorvane\teacher' /v teacher_data /d stored-login /f > /dev/null 2>&1

# The second installation, silent, while the installed program runs with its library loaded.
STOP=$WORK/stop-standin
QUORVANE_STANDIN_STOP=$(winpath "$STOP") "$WINE" "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\quorvane.exe" \
  > /dev/null 2>&1 &
standin=$!
sleep 2
check "the stand-in runs from the installation" kill -0 $standin
check "the silent installation succeeds" timeout 120 "$WINE" "$NEW" /S
check "no window was shown" same "$(window_ids 'Quorvane 1.0.1')" ""
check "the new version replaced the running one" same "$(product_version "$INSTALL_DIR/quorvane.exe")" 1.0.1
check "a file of the old version alone is gone" absent "$INSTALL_DIR/old-only.txt"
check "a file of the new version alone is there" test -f "$INSTALL_DIR/styles/new-only.txt"
check "the settings file stays" cmp -s "$INSTALL_DIR/quorvane.conf" "$WORK/first.conf"
check "the stored login stays" same "$(registry_value 'HKCU\Software\Quorvane\teacher' teacher_data)" stored-login
check "the entry names the new version" same "$(registry_value "$UNINSTALL_KEY" DisplayVersion)" 1.0.1

touch "$STOP"
check "the stand-in ends" timeout 30 tail --pid=$standin -f /dev/null

# The uninstall while the new version runs. Run in place ("_?="), the uninstaller's exit code is the
# uninstall's.
rm -f "$STOP"
QUORVANE_STANDIN_STOP=$(winpath "$STOP") "$WINE" "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Quorvane\\quorvane.exe" \
  > /dev/null 2>&1 &
standin=$!
sleep 2
check "the new version runs" kill -0 $standin
check "the uninstall is refused while the program runs" \
  eval '! timeout 60 "$WINE" "$INSTALL_DIR/uninstall.exe" /S "_?=$(winpath "$INSTALL_DIR")"'
check "  and removes nothing" test -f "$INSTALL_DIR/platforms/standin_plugin.dll"
touch "$STOP"
check "the program ends" timeout 30 tail --pid=$standin -f /dev/null
# Otherwise it copies itself away and returns at once: the prefix's programs are waited for.
check "the silent uninstall succeeds" timeout 60 "$WINE" "$INSTALL_DIR/uninstall.exe" /S
timeout 60 "$WINESERVER" -w || true
check "no file of the program is left" absent "$INSTALL_DIR"
check "no Start-menu entry is left" absent "$START_MENU/Quorvane.lnk"
check "no installed-programs entry is left" no_registry_key "$UNINSTALL_KEY"
check "no stored login is left" no_registry_key 'HKCU\Software\Quorvane'

echo "$FAILURES failed check(s)"
[ "$FAILURES" = 0 ]
