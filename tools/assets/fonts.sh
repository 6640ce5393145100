#!/usr/bin/env bash
# Brings the two bundled faces into assets/fonts/ from their packages, with their licence files:
#   Anton (SIL OFL 1.1) from the npm package @fontsource/anton, its Latin WOFF unpacked to TrueType;
#   WenQuanYi Micro Hei (Apache 2.0 or GPL 3+ with the font exception) from Debian's fonts-wqy-microhei.
# The program knows them as "Anton-Regular" and "OPPOSans" (src/theme/app_fonts.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
ANTON_VERSION=5.3.0
out=assets/fonts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Only this script needs these packages; the build and the tests use the files it leaves here.
for package in fonts-wqy-microhei nodejs npm; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    $SUDO apt-get install -y -q --no-install-recommends "$package"
done
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$out/wqy-microhei.ttc"
cp /usr/share/doc/fonts-wqy-microhei/copyright "$out/wqy-microhei.COPYRIGHT.txt"
cp /usr/share/common-licenses/Apache-2.0 "$out/wqy-microhei.LICENSE-Apache-2.0.txt"

(cd "$work" && npm pack --silent "@fontsource/anton@$ANTON_VERSION" >/dev/null && tar xzf fontsource-anton-*.tgz)
node tools/assets/woff_to_ttf.js "$work/package/files/anton-latin-400-normal.woff" "$out/Anton-Regular.ttf"
cp "$work/package/LICENSE" "$out/Anton-OFL.txt"
ls -l "$out"
