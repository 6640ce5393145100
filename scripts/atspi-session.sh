#!/bin/sh
# Runs a command as a screen reader's desktop would: a virtual X display (Xvfb), a private D-Bus session with
# at-spi2-core's accessibility bus and a Secret Service in it, and Qt's AT-SPI bridge switched on. The
# command's accessible tree is then published on that bus, where AT-SPI clients (a screen reader, pyatspi)
# read it. Everything is private to the run and stopped afterwards.
#
#   scripts/atspi-session.sh build-tests/tests/tst_accessibility
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

if [ -z "${QUORVANE_ATSPI_SESSION:-}" ]; then
    export QUORVANE_ATSPI_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ]; then
    echo "atspi-session: $launcher is missing (package at-spi2-core)" >&2
    exit 1
fi

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-atspi-XXXXXX")
xvfb_pid=""
launcher_pid=""
cleanup() {
    for pid in $launcher_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Polls (about ten seconds at most) until the check "$@" holds while the process still runs.
#   wait_until <what> <pid> <its log> <check...>
wait_until() {
    what=$1 pid=$2 log=$3
    shift 3
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "atspi-session: $what did not start" >&2
            cat "$log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
}

bus_has_owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work_dir/display" 2>"$work_dir/xvfb.log" &
xvfb_pid=$!
wait_until "Xvfb" "$xvfb_pid" "$work_dir/xvfb.log" test -s "$work_dir/display"
DISPLAY=":$(cat "$work_dir/display")"
export DISPLAY

# The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus with its registry.
"$launcher" --launch-immediately >/dev/null 2>"$work_dir/launcher.log" &
launcher_pid=$!
wait_until "the accessibility bus" "$launcher_pid" "$work_dir/launcher.log" bus_has_owner org.a11y.Bus

# Qt's bridge publishes the tree without waiting for a screen reader to announce itself. The command gets the
# Secret Service of the test command too (scripts/keyring-session.sh), in this session.
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
QUORVANE_KEYRING_SESSION=1 sh "$(dirname "$0")/keyring-session.sh" "$@" || status=$?
exit "$status"
