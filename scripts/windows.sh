#!/usr/bin/env bash
# Builds the Windows program: a Windows SDK (OpenSSL, Qt base, Qt WebSockets, Qt SVG, QCoro) cross-built with
# mingw-w64 from sources at the versions the Linux build uses (Debian's source packages and the tarballs in
# third_party/sources/), then quorvane.exe against it, the folder it runs from (build-windows/deploy/quorvane),
# a zip of that folder and the signed installer.
#
#   bash scripts/windows.sh            SDK (reused when present), program, folder, zip, installer
#   bash scripts/windows.sh --sdk      the SDK only
#   bash scripts/windows.sh --sources  only fetch, check and unpack the sources
#   bash scripts/windows.sh --bare-window  OpenSSL and Qt base, then the bare Qt window of tools/windows
#
# The SDK lives outside the repository in ${QUORVANE_WINDOWS_SDK_ROOT:-~/.cache/quorvane/windows-sdk}/<key>/,
# the key naming the source versions and the build recipe; each stage leaves a stamp there and is skipped when
# its stamp is present. Compilations run at the lowest priority (nice 19) with ${JOBS:-2} jobs.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$REPO"
MODE=${1:-all}

# The pinned versions and the SDK's folder are in lib/common.sh (the Wine tests look for the SDK there too);
# the tarballs of third_party/sources/ are checked against their SHA-256 below before they are unpacked.
BUNDLED=$REPO/third_party/sources
SDK=$WINDOWS_SDK
PREFIX=$SDK/prefix
SRC=$SDK/src
BUILD=$SDK/build
JOBS=${JOBS:-2}
NICE=(nice -n 19)
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$REPO/cmake/mingw-w64.cmake
HOST_QT=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
# The SDK's DLLs share one C++ runtime (libstdc++-6.dll beside them) instead of a copy in each.
CROSS=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQUORVANE_MINGW_SHARED_RUNTIME=ON
       -DQUORVANE_MINGW_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX"
       -DCMAKE_PREFIX_PATH="$PREFIX")

RUN_START=$(date +%s)
STAGE_NAME="" STAGE_START=0
stage_begin() { STAGE_NAME=$1; STAGE_START=$(date +%s); echo "== $STAGE_NAME: started $(date '+%H:%M:%S')"; }
stage_end() { echo "== $STAGE_NAME: $(($(date +%s) - STAGE_START)) s"; }
done_stamp() { [ -f "$SDK/stamps/$1" ]; }
stamp() { mkdir -p "$SDK/stamps"; date -u '+%FT%TZ' > "$SDK/stamps/$1"; }
done_before() { echo "== $1: done before (stamp $SDK/stamps/$1)"; }

stage_begin packages
bash scripts/setup.sh --windows
stage_end

# Source packages come from the same archive as the machine's binary packages: a deb-src stanza beside each
# deb stanza of debian.sources, with its keyring, so apt checks the sources against the signed indexes.
stage_begin sources
mkdir -p "$SDK"
SOURCES_LIST=/etc/apt/sources.list.d/debian.sources
SRC_LIST=/etc/apt/sources.list.d/debian-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \n]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$SOURCES_LIST" \
    | $SUDO tee "$SRC_LIST" > /dev/null
  $SUDO apt-get update -q
fi
DOWNLOADS=$SDK/downloads
mkdir -p "$DOWNLOADS"
MISSING=()
fetch() {  # package version: fetched, checked and unpacked into $SRC/package (Debian's patches applied)
  local dsc="$DOWNLOADS/$1_${2#*:}.dsc"
  [ -d "$SRC/$1" ] && return 0
  # apt checks each file's size and hashes against the Sources index, which the archive's key signs; the
  # .dsc's own signature would need the maintainers' keyring, so dpkg-source does not check it again.
  if ! (cd "$DOWNLOADS" && apt-get source -q --download-only "$1=$2" > "$DOWNLOADS/$1.log" 2>&1); then
    echo "   $1 $2: the archive does not give its source (see $DOWNLOADS/$1.log)"
    MISSING+=("$1")
    return 0
  fi
  mkdir -p "$SRC"
  rm -rf "$SRC/$1.tmp"
  dpkg-source --no-check -x "$dsc" "$SRC/$1.tmp" > /dev/null
  mv "$SRC/$1.tmp" "$SRC/$1"
}
unpack_bundled() {  # package tarball sha256: the repository's copy, checked, unpacked into $SRC/package
  [ -d "$SRC/$1" ] && return 0
  local tarball=$BUNDLED/$2
  if ! echo "$3  $tarball" | sha256sum --check --status 2>/dev/null; then
    echo "   $1: $tarball is missing or its SHA-256 is not $3"
    MISSING+=("$1")
    return 0
  fi
  mkdir -p "$SRC"
  rm -rf "$SRC/$1.tmp" && mkdir "$SRC/$1.tmp"
  tar -xzf "$tarball" -C "$SRC/$1.tmp" --strip-components=1
  mv "$SRC/$1.tmp" "$SRC/$1"
}
need() { [ -d "$SRC/$1" ] || { echo "the source of $1 is missing; the SDK stops before it"; exit 1; }; }
fetch openssl "$OPENSSL_VERSION"
fetch qt6-base "$QTBASE_VERSION"
unpack_bundled qt6-websockets qtwebsockets-everywhere-src-$QTWEBSOCKETS_VERSION.tar.gz \
  73f1ba5d26f8e28c3223ee9e10c6d4cf6ac1ad05c0d60c2b0a95d5f861cc3a23
unpack_bundled qt6-svg qtsvg-everywhere-src-$QTSVG_VERSION.tar.gz \
  603dd64692978d60e3e5b3cd37c27bf95a2fce7e2b1a14248f555cbbd9a2d94b
unpack_bundled qcoro qcoro-$QCORO_VERSION.tar.gz 49b9e04c88e035edac571f18ba23a6cb3cf575de3b798894f320d9414d5c6d40
stage_end
[ "$MODE" = --sources ] && exit 0

# nlohmann/json is headers only: those of the installed package (the Linux build's version), with its CMake
# package, so the cross build finds it inside the SDK and nothing else of the build machine.
if done_stamp nlohmann-json; then done_before nlohmann-json; else
  stage_begin nlohmann-json
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
  cp -r /usr/include/nlohmann "$PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  stamp nlohmann-json
  stage_end
fi

# OpenSSL: the client's own cryptography (question decryption, the portable signature check) and Qt's TLS,
# one library for both, as on Linux.
if done_stamp openssl; then done_before openssl; else
  stage_begin openssl
  need openssl
  # Only the two DLLs and their import libraries are built (not the static libraries, the same sources again,
  # nor the command-line program); a stopped build goes on where it stopped.
  # The configuration file that libssl reads at start lies in a folder only administrators write to (OpenSSL's
  # own default on Windows), not under the build machine's path, which a user could create on drive C:.
  if [ ! -f "$BUILD/openssl/Makefile" ]; then
    rm -rf "$BUILD/openssl"
    mkdir -p "$BUILD"
    cp -a "$SRC/openssl" "$BUILD/openssl"
    (cd "$BUILD/openssl" && ./Configure mingw64 --cross-compile-prefix=$TRIPLE- CC=gcc-posix CXX=g++-posix \
       --prefix="$PREFIX" --openssldir="C:/Program Files/Common Files/SSL" --libdir=lib shared no-tests \
       > configure.log) || { echo "openssl configure failed"; exit 1; }
  fi
  (cd "$BUILD/openssl" && "${NICE[@]}" make -j"$JOBS" build_generated > build.log 2>&1 \
    && "${NICE[@]}" make -j"$JOBS" libcrypto-3-x64.dll libssl-3-x64.dll >> build.log 2>&1) \
    || { echo "openssl failed; see $BUILD/openssl/build.log"; exit 1; }
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include/openssl"
  cp "$BUILD/openssl"/include/openssl/*.h "$PREFIX/include/openssl/"
  cp "$BUILD/openssl"/libcrypto-3-x64.dll "$BUILD/openssl"/libssl-3-x64.dll "$PREFIX/bin/"
  cp "$BUILD/openssl"/libcrypto.dll.a "$BUILD/openssl"/libssl.dll.a "$PREFIX/lib/"
  rm -rf "$BUILD/openssl"
  stamp openssl
  stage_end
fi

# Qt base with the Windows platform plugin; moc, rcc and uic from the installed Qt of the same version. The
# Debian tarball leaves out the tablet library (wintab), so tablet input is off; OpenGL is off through the
# configure input, which also turns off dynamic OpenGL (its software-GL check needs the OpenGL context); the
# Direct2D platform plugin (a second copy of the Windows plugin) is not built.
# Without Direct2D, Qt Gui leaves out the DirectWrite font database, which the Windows plugin still names under
# DirectWrite 3 alone; its two guards get Qt Gui's own condition (the plugin then offers the GDI and FreeType
# font databases, the first being the default anyway).
patch_qtbase() {
  local file=$SRC/qt6-base/src/plugins/platforms/windows/qwindowsintegration.cpp
  grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$file" \
    || sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$file"
  [ "$(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$file")" = 2 ] \
    || { echo "qtbase: the DirectWrite guards of the Windows plugin were not found"; exit 1; }
}
if done_stamp qtbase; then done_before qtbase; else
  stage_begin qtbase
  need qt6-base
  patch_qtbase
  mkdir -p "$BUILD/qtbase"
  "${NICE[@]}" cmake -S "$SRC/qt6-base" -B "$BUILD/qtbase" "${CROSS[@]}" "${HOST_QT[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_system_freetype=OFF \
    -DINPUT_openssl=linked -DFEATURE_openssl_linked=ON -DFEATURE_schannel=OFF -DOPENSSL_ROOT_DIR="$PREFIX" \
    > "$SDK/qtbase-configure.log" 2>&1 || { echo "qtbase configure failed; see $SDK/qtbase-configure.log"; exit 1; }
  "${NICE[@]}" cmake --build "$BUILD/qtbase" -j"$JOBS" > "$SDK/qtbase-build.log" 2>&1 \
    || { echo "qtbase failed; see $SDK/qtbase-build.log"; exit 1; }
  cmake --install "$BUILD/qtbase" > /dev/null
  stamp qtbase
  stage_end
fi

# The bare Qt window of the first-frame figure, with its folder (build-windows-tools/deploy/bare_window).
build_tools() {
  stage_begin bare-window
  "${NICE[@]}" cmake -S tools/windows -B build-windows-tools "${CROSS[@]}" "${HOST_QT[@]}" > /dev/null
  "${NICE[@]}" cmake --build build-windows-tools -j"$JOBS" --target bare_window_deploy > /dev/null
  stage_end
}
if [ "$MODE" = --bare-window ]; then
  build_tools
  echo "== whole run: $(($(date +%s) - RUN_START)) s"
  exit 0
fi

qt_module() {  # stamp source-dir
  if done_stamp "$1"; then done_before "$1"; return; fi
  stage_begin "$1"
  need "$2"
  mkdir -p "$BUILD/$1"
  "${NICE[@]}" cmake -S "$SRC/$2" -B "$BUILD/$1" "${CROSS[@]}" "${HOST_QT[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF > "$SDK/$1-configure.log" 2>&1 \
    || { echo "$1 configure failed; see $SDK/$1-configure.log"; exit 1; }
  "${NICE[@]}" cmake --build "$BUILD/$1" -j"$JOBS" > "$SDK/$1-build.log" 2>&1 \
    || { echo "$1 failed; see $SDK/$1-build.log"; exit 1; }
  cmake --install "$BUILD/$1" > /dev/null
  stamp "$1"
  stage_end
}
qt_module qtwebsockets qt6-websockets
qt_module qtsvg qt6-svg

if done_stamp qcoro; then done_before qcoro; else
  stage_begin qcoro
  need qcoro
  mkdir -p "$BUILD/qcoro"
  "${NICE[@]}" cmake -S "$SRC/qcoro" -B "$BUILD/qcoro" "${CROSS[@]}" "${HOST_QT[@]}" \
    -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF \
    -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF > "$SDK/qcoro-configure.log" 2>&1 \
    || { echo "qcoro configure failed; see $SDK/qcoro-configure.log"; exit 1; }
  "${NICE[@]}" cmake --build "$BUILD/qcoro" -j"$JOBS" > "$SDK/qcoro-build.log" 2>&1 \
    || { echo "qcoro failed; see $SDK/qcoro-build.log"; exit 1; }
  cmake --install "$BUILD/qcoro" > /dev/null
  stamp qcoro
  stage_end
fi
rm -rf "$BUILD"
echo "SDK: $PREFIX ($(du -sh "$PREFIX" | cut -f1))"

if [ "$MODE" != --sdk ]; then
  stage_begin program
  "${NICE[@]}" cmake -S . -B "$WINDOWS_BUILD" "${CROSS[@]}" "${HOST_QT[@]}" -DQUORVANE_TESTS=OFF > /dev/null
  "${NICE[@]}" cmake --build "$WINDOWS_BUILD" -j"$JOBS" --target quorvane_deploy
  stage_end
  # The signed installer beside the zip (packaging/windows/make-installer.sh: the test PKI unless the operator's
  # certificate is configured).
  stage_begin installer
  bash packaging/windows/make-installer.sh
  stage_end
  build_tools
  echo "program: $WINDOWS_BUILD/deploy/quorvane ($(du -sh "$WINDOWS_BUILD/deploy/quorvane" | cut -f1)), zip: $WINDOWS_BUILD/deploy/quorvane-windows.zip ($(du -h "$WINDOWS_BUILD/deploy/quorvane-windows.zip" | cut -f1))"
fi
echo "== whole run: $(($(date +%s) - RUN_START)) s"
