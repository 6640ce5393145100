#!/usr/bin/env bash
# Renders every picture under assets/images/ from its SVG source in assets/images/src/ (see render.txt
# there), and the program's icon at its sizes into assets/icons/. The labels use Noto Sans CJK SC
# (fonts-noto-cjk, installed by scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-assets}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target render_images
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tools/assets/render_images" assets/images/src/render.txt assets/images
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tools/assets/render_images" assets/icons/render.txt assets/icons
