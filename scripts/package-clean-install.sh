#!/usr/bin/env bash
# Tries the Debian package of scripts/package.sh on a clean Debian 12 (root, debootstrap): in a minimal root
# made from the Debian mirror, `apt-get install ./quorvane_*.deb` must pull in every runtime dependency; the
# installed `quorvane --version` must print the package's version; the installed program, run as a user of
# the root against the practice simulator (--api-origin, --ca-certs) on an X display of this machine, must
# show the login screen (screenshot: out/clean-install/login.png, with emoji typed into the captcha field);
# `apt-get remove` must leave no file of the package but its conffile, and `purge` none.
# The minimal root is made once and kept as out/clean-install/minbase.tar; each run unpacks a fresh copy.
#   bash scripts/package-clean-install.sh [path/to/quorvane_<version>_amd64.deb]
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$REPO"
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a root with debootstrap and mounts into it"; exit 1; }
bash scripts/setup.sh --package
DEB=${1:-$(ls out/package/quorvane_*_amd64.deb 2>/dev/null | head -n1)}
[ -n "$DEB" ] && [ -f "$DEB" ] || { echo "no package: run scripts/package.sh first"; exit 1; }
DEB=$(realpath "$DEB")
VERSION=$(dpkg-deb -f "$DEB" Version)
MIRROR=${MIRROR:-http://deb.debian.org/debian}
WORK=$(realpath -m out/clean-install)
ROOT=$WORK/root
BUILD_DIR=${BUILD_DIR:-build-run}
mkdir -p "$WORK"

in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

unmount_all() {
  # Deepest first; a root left mounted is never deleted.
  { findmnt -rn -o TARGET | grep -F "$ROOT/" || true; } | sort -r | while read -r target; do umount -l "$target"; done
}
# Registered first, so it runs last: after every process using the root has been stopped.
on_exit unmount_all

if [ ! -f "$WORK/minbase.tar" ]; then
  step "minimal Debian 12 root from $MIRROR (once)"
  rm -rf --one-file-system "$WORK/minbase"
  debootstrap --variant=minbase bookworm "$WORK/minbase" "$MIRROR"
  tar -C "$WORK/minbase" -cf "$WORK/minbase.tar.part" . && mv "$WORK/minbase.tar.part" "$WORK/minbase.tar"
  rm -rf --one-file-system "$WORK/minbase"
fi
unmount_all
if findmnt -rn -o TARGET | grep -qF "$ROOT/"; then fail "$ROOT still has mounts"; fi
rm -rf --one-file-system "$ROOT"
mkdir -p "$ROOT"
tar -C "$ROOT" -xf "$WORK/minbase.tar"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
# No service of an installed package starts inside the root.
printf '#!/bin/sh\nexit 101\n' > "$ROOT/usr/sbin/policy-rc.d" && chmod +x "$ROOT/usr/sbin/policy-rc.d"
mount -t proc proc "$ROOT/proc"
mount --bind /dev "$ROOT/dev"
mount -t devpts -o newinstance devpts "$ROOT/dev/pts" 2>/dev/null || true
mount -t tmpfs tmpfs "$ROOT/dev/shm"

step "install ./$(basename "$DEB") with apt"
in_root dpkg-query -W -f='${Package}\n' | sort > "$WORK/packages-before.txt"
cp "$DEB" "$ROOT/tmp/"
in_root apt-get update -q
in_root apt-get install -y -q "/tmp/$(basename "$DEB")"
in_root dpkg-query -W -f='${Package}\n' | sort > "$WORK/packages-after.txt"
echo "apt installed $(comm -13 "$WORK/packages-before.txt" "$WORK/packages-after.txt" | wc -l) packages with it"
in_root dpkg -L quorvane | while read -r path; do [ -d "$ROOT$path" ] || echo "$path"; done > "$WORK/files.txt"

step "the installed quorvane --version"
printed=$(in_root quorvane --version)
echo "$printed"
[ "$printed" = "quorvane $VERSION" ] || fail "expected \"quorvane $VERSION\""
in_root quorvane --help | grep -q -- "/etc/quorvane/quorvane.conf" || fail "--help does not name the settings file"

step "the practice simulator on loopback"
# Any build folder with the tools will do (BUILD_DIR=build-tests reuses the tests' build); a new one is made
# as scripts/run.sh makes its own.
host_build "$BUILD_DIR" OFF practice_server
PRACTICE_SERVER=$BUILD_DIR/tools/practice_server/practice_server
rm -rf "$WORK/practice-server"
start_simulator "$WORK/practice-server" "$WORK/practice_server.log" --password practice
cp "$(client_conf ca-certs)" "$ROOT/tmp/practice-ca.pem" && chmod 644 "$ROOT/tmp/practice-ca.pem"

step "the installed program on an X display, as a user of the root"
in_root useradd --create-home teacher
mkdir -p "$ROOT/tmp/.X11-unix"
start_xvfb "$WORK" 1920x1080x24 -ac
mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
chroot --userspec="$(in_root id -u teacher):$(in_root id -g teacher)" "$ROOT" env -i PATH=/usr/bin:/bin HOME=/home/teacher LANG=C.UTF-8 \
  DISPLAY="$DISPLAY" quorvane --api-origin "$(client_conf api-origin)" --ca-certs /tmp/practice-ca.pem \
  --log-file /home/teacher/client.log > "$WORK/client.log" 2>&1 &
CLIENT_PID=$!
on_exit stop_process "$CLIENT_PID"
window=""
for _ in $(seq 1 150); do
  kill -0 "$CLIENT_PID" 2>/dev/null || fail "the program ended (see $WORK/client.log)"
  for id in $(xwininfo -root -children | awk '/"Quorvane"/ {print $1}'); do
    if xwininfo -id "$id" | grep -q IsViewable; then window=$id; fi
  done
  [ -n "$window" ] && grep -q "/base/captcha" "$WORK/practice_server.log" && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window (see $WORK/client.log)"
grep -q "/base/captcha" "$WORK/practice_server.log" || fail "the program asked no captcha (see $WORK/client.log)"
# The captcha's picture arrives after its request.
sleep 2
# Emoji and Chinese typed into the captcha field (Tab from the password field, which has the focus) show how
# text is drawn with the system's faces.
xdotool key Tab
xdotool type --delay 50 "✅🎓 验证码"
sleep 1
import -window "$window" "$WORK/login.png"
echo "screenshot: $WORK/login.png (look at it: the login screen, Chinese in simplified shapes, emoji in colour)"
stop_process "$CLIENT_PID"
umount "$ROOT/tmp/.X11-unix"

step "apt-get remove leaves the conffile alone"
in_root apt-get remove -y -q quorvane
left=$(while read -r path; do [ -e "$ROOT$path" ] && echo "$path"; done < "$WORK/files.txt" || true)
[ "$left" = "/etc/quorvane/quorvane.conf" ] || fail "after remove, left: ${left:-nothing}"
echo "left: $left"
step "apt-get purge leaves nothing"
in_root apt-get purge -y -q quorvane
left=$(while read -r path; do [ -e "$ROOT$path" ] && echo "$path"; done < "$WORK/files.txt" || true)
[ -z "$left" ] && [ ! -e "$ROOT/etc/quorvane" ] || fail "after purge, left: $left $(ls -d "$ROOT/etc/quorvane" 2>/dev/null)"
echo "clean install, start, remove and purge of quorvane $VERSION: all as expected"
