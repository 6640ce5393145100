#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, the Secret
# Service tests against a real gnome-keyring inside a private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-tests}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON
cmake --build "$BUILD_DIR" -j2
export QT_QPA_PLATFORM=offscreen QUORVANE_REQUIRE_SECRET_SERVICE=1
bash scripts/keyring-session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j2
