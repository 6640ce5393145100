#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the run command need (gcr and xdotool: the keyring's
# prompter and the key presses that answer it in the keyring tests). With --windows-tests also
# the mingw-w64 cross compiler and Wine for the Windows platform tests (about 170 MB to download), NSIS for the
# installer, icoutils, which packs the program's icon and reads it back for the installer, and xdotool, which
# presses keys in its wizard; with --windows these and what scripts/windows.sh and
# scripts/windows-practice.sh need besides (dpkg-dev for the source packages); with --package what
# scripts/package.sh and scripts/package-clean-install.sh need to build, check and try the Debian package (the
# build dependencies themselves come from debian/control).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format ccache osslsigncode
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev
  qt6-translations-l10n libqt6svg6 qt6-qpa-plugins
  qcoro-qt6-dev nlohmann-json3-dev libssl-dev openssl
  libsecret-1-dev libglib2.0-dev gnome-keyring gcr dbus dbus-x11 libsecret-tools xdotool
  fonts-noto-cjk fonts-noto-color-emoji xvfb x11-apps x11-utils imagemagick
  at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev llvm-14
)
if [ "${1:-}" = "--windows-tests" ] || [ "${1:-}" = "--windows" ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix wine64 nsis icoutils)
fi
if [ "${1:-}" = "--windows" ]; then
  PACKAGES+=(dpkg-dev xz-utils)
fi
if [ "${1:-}" = "--package" ]; then
  PACKAGES+=(dpkg-dev debhelper lintian desktop-file-utils appstream man-db git debootstrap xdotool)
fi
installed=$(dpkg-query -W -f='${Status}\n' "${PACKAGES[@]}" 2>/dev/null | grep -c 'install ok installed' || true)
if [ "$installed" -ne "${#PACKAGES[@]}" ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
fi
