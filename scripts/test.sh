#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, the Secret
# Service tests against a real gnome-keyring inside a private D-Bus session. The Windows platform cores are
# cross-built with mingw-w64 and tested under Wine (the Windows program itself is not: see below). Then the
# Debian package is built and checked (scripts/package.sh: lintian, the desktop entry and AppStream
# validators, the manual page, the file list).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows-tests
BUILD_DIR=${BUILD_DIR:-build-tests}
python3 scripts/folder-includes.py --check
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON -DQUORVANE_WINDOWS_TESTS=ON
cmake --build "$BUILD_DIR" -j2
export QT_QPA_PLATFORM=offscreen QUORVANE_REQUIRE_SECRET_SERVICE=1
# The Windows program's own runs under Wine (label "wine": the practice and the update loop) need the Windows
# SDK and program of scripts/windows.sh and run apart: ctest --test-dir build-tests -L wine.
bash scripts/keyring-session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -LE wine
bash scripts/package.sh
