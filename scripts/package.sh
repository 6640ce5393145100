#!/usr/bin/env bash
# Builds the Debian package the way Debian builds one (dpkg-buildpackage -us -uc -b) from a clean copy of the
# tree under out/package/, installing the build dependencies debian/control names, and checks it as a
# distribution would: lintian without errors, the desktop entry and the AppStream metainfo validated, the
# manual page rendered, and the package's file list as dist/linux/package-files.txt expects.
# Results: out/package/quorvane_<version>_amd64.deb (with its .buildinfo, .changes and debug symbols).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$REPO"
bash scripts/setup.sh --package
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q ./
fi

VERSION=$(dpkg-parsechangelog -S Version)
ARCH=$(dpkg-architecture -q DEB_HOST_ARCH)
OUT=$(pwd)/out/package
TREE="$OUT/quorvane-$VERSION"
rm -rf "$OUT"
mkdir -p "$TREE"
# The files of the checkout as they are now (committed or not, ignored ones left out): dpkg-buildpackage
# writes beside the tree it builds, so the copy keeps everything under out/.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$TREE"

# debhelper gives the build a home of its own, so the compiler cache is named here.
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(ccache -k base_dir)}
fi
started=$(date +%s)
(cd "$TREE" && DEB_BUILD_OPTIONS="parallel=${JOBS:-2} ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)
echo "package built in $(( $(date +%s) - started )) s"
DEB="$OUT/quorvane_${VERSION}_${ARCH}.deb"
[ -f "$DEB" ] || { echo "no $DEB"; exit 1; }

echo "== lintian"
lintian --fail-on error --info "$DEB"

echo "== the package's files"
ROOT="$OUT/root"
dpkg-deb -x "$DEB" "$ROOT"
expected=$(sed -e '/^#/d' -e '/^$/d' dist/linux/package-files.txt | LC_ALL=C sort)
actual=$(dpkg -c "$DEB" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  echo "the package's files differ from dist/linux/package-files.txt (- expected, + packaged):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "as expected: $(echo "$actual" | wc -l) files"
conffiles=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xOf - ./conffiles)
[ "$conffiles" = "/etc/quorvane/quorvane.conf" ] || { echo "conffiles: $conffiles"; exit 1; }

echo "== desktop entry and metainfo"
desktop-file-validate "$ROOT"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$ROOT"/usr/share/metainfo/*.metainfo.xml

echo "== manual page"
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$ROOT/usr/share/man/man1/quorvane.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
MANWIDTH=80 man -l "$ROOT/usr/share/man/man1/quorvane.1.gz" | head -n 5

echo "package: $DEB"
