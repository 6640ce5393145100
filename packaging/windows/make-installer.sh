#!/usr/bin/env bash
# Makes the Windows installer quorvane-setup-<version>.exe (NSIS, quorvane.nsi) from the program's folder, with
# quorvane.exe, the uninstaller and the installer signed (sign.sh). The version is the "ProductVersion" of the
# folder's quorvane.exe, the text the update check reads.
#
#   make-installer.sh [--program DIR] [--out DIR] [--conf FILE] [--publisher NAME] [--unsigned]
#
#   --program DIR     the program's folder ($QUORVANE_WINDOWS_BUILD/deploy/quorvane, default build-windows)
#   --out DIR         where the installer goes ($QUORVANE_WINDOWS_BUILD/deploy)
#   --conf FILE       a quorvane.conf of the operator's that the installer carries: written on a first
#                     installation, never over the settings file of an existing one
#   --publisher NAME  the publisher of the installed-programs entry (the signer's name); with the test PKI its
#                     signer's name, else "Quorvane"
#   --unsigned        no signatures (the update refuses such an installer)
#
# Signing: with the operator's certificate when QUORVANE_SIGN_ARGS is set (see sign.sh), else with the test PKI
# of the signature tests, kept in ${QUORVANE_TEST_PKI:-build-windows/test-pki} (trust its ca.pem), signed by
# test_signer, built for this machine in ${HOST_BUILD_DIR:-build-host} unless QUORVANE_TEST_SIGNER names it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
PACKAGING=$REPO/packaging/windows
PROGRAM=$WINDOWS_BUILD/deploy/quorvane
OUT=$WINDOWS_BUILD/deploy
CONF=""
PUBLISHER=""
SIGN=1
while [ $# -gt 0 ]; do
  case $1 in
    --program) PROGRAM=$(realpath "$2"); shift 2 ;;
    --out) OUT=$(realpath -m "$2"); shift 2 ;;
    --conf) CONF=$(realpath "$2"); shift 2 ;;
    --publisher) PUBLISHER=$2; shift 2 ;;
    --unsigned) SIGN=0; shift ;;
    *) echo "make-installer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$PROGRAM/quorvane.exe" ] || { echo "make-installer.sh: no quorvane.exe in $PROGRAM" >&2; exit 1; }

VERSION=$(product_version "$PROGRAM/quorvane.exe")
VERSION=${VERSION%%+*}
if ! [[ $VERSION =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
  echo "make-installer.sh: quorvane.exe carries no version of the form MAJOR.MINOR.PATCH ('$VERSION')" >&2
  exit 1
fi

WORK=$OUT/installer-work
rm -rf "$WORK"
mkdir -p "$WORK/manifest"
# The installer and the uninstaller show the program's own icon (its IDI_ICON1, assets/windows/quorvane.rc.in).
if ! wrestool -x --type=14 --name=IDI_ICON1 -o "$WORK/quorvane.ico" "$PROGRAM/quorvane.exe" 2> /dev/null \
  || [ ! -s "$WORK/quorvane.ico" ]; then
  echo "make-installer.sh: quorvane.exe carries no icon IDI_ICON1" >&2
  exit 1
fi
# The texts of the installer's version resource, the program's own (assets/windows/version-strings.txt).
VERSION_STRINGS=()
while IFS='=' read -r key value; do
  [[ $key =~ ^[A-Za-z]+$ ]] && VERSION_STRINGS+=(-D"VERSION_$key=$value")
done < "$REPO/assets/windows/version-strings.txt"

if [ "$SIGN" = 1 ] && [ -z "${QUORVANE_SIGN_ARGS:-}" ]; then
  use_test_pki
  PUBLISHER=${PUBLISHER:-$TEST_PUBLISHER}
fi
PUBLISHER=${PUBLISHER:-Quorvane}

cp -a "$PROGRAM" "$WORK/program"
# The settings file is the installation's own; an operator's comes through --conf.
if [ -f "$WORK/program/quorvane.conf" ]; then
  echo "make-installer.sh: leaving out $PROGRAM/quorvane.conf (give an operator's settings with --conf)" >&2
  rm "$WORK/program/quorvane.conf"
fi
[ "$SIGN" = 1 ] && bash "$PACKAGING/sign.sh" "$WORK/program/quorvane.exe"

# The File lines of the folder, and the manifest the next installation and the uninstaller remove by.
nsis_text() { local text=${1//\$/\$\$}; echo "${text//\"/\$\\\"}"; }
{
  current=""
  while IFS= read -r -d '' relative; do
    relative=${relative#./}
    folder=$(dirname "$relative")
    if [ "$folder" != "$current" ]; then
      if [ "$folder" = . ]; then echo 'SetOutPath "$INSTDIR"'; else echo "SetOutPath \"\$INSTDIR\\${folder//\//\\}\""; fi
      current=$folder
    fi
    echo "File \"$(nsis_text "$WORK/program/$relative")\""
    printf '%s\r\n' "${relative//\//\\}" >> "$WORK/manifest/installed-files.txt"
  done < <(cd "$WORK/program" && find . -type f -print0 | sort -z)
  echo 'SetOutPath "$INSTDIR"'
  echo "File \"$(nsis_text "$WORK/manifest/installed-files.txt")\""
} > "$WORK/files.nsh"

INSTALLER=$OUT/quorvane-setup-$VERSION.exe
DEFINES=(-DVERSION="$VERSION" -DNUMERIC_VERSION="$VERSION.0" -DPUBLISHER="$PUBLISHER" -DOUT_FILE="$INSTALLER"
         -DFILES_NSH="$WORK/files.nsh" -DICON="$WORK/quorvane.ico" "${VERSION_STRINGS[@]}")
[ -n "$CONF" ] && DEFINES+=(-DOPERATOR_CONF="$CONF")
[ "$SIGN" = 1 ] && DEFINES+=(-DSIGN_COMMAND="bash $(nsis_text "$PACKAGING/sign.sh")")
mkdir -p "$OUT"
rm -f "$INSTALLER"
makensis -V2 -INPUTCHARSET UTF8 "${DEFINES[@]}" "$PACKAGING/quorvane.nsi"
[ "$SIGN" = 1 ] && bash "$PACKAGING/sign.sh" "$INSTALLER"
rm -rf "$WORK"
echo "installer: $INSTALLER ($(du -h "$INSTALLER" | cut -f1), version $VERSION, publisher $PUBLISHER$([ "$SIGN" = 1 ] || echo ', unsigned'))"
