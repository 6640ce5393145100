#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a gnome-keyring with its login keyring
# unlocked, so tests use the real Secret Service without touching the user's own keyring or asking for a
# password. The keyring lives in a temporary folder that is removed afterwards.
#
#   scripts/keyring-session.sh ctest --test-dir build -R secret
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

if [ -z "${QUORVANE_KEYRING_SESSION:-}" ]; then
    export QUORVANE_KEYRING_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

keyring_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-keyring-XXXXXX")
chmod 700 "$keyring_dir"
mkdir -p "$keyring_dir/data" "$keyring_dir/runtime"
chmod 700 "$keyring_dir/runtime"
daemon_pid=""
cleanup() {
    if [ -n "$daemon_pid" ]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    rm -rf "$keyring_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The throw-away password only unlocks this temporary keyring; --unlock reads it from standard input and creates
# the login keyring (the default collection) with it.
printf '%s' "quorvane-test-keyring" |
    env HOME="$keyring_dir" XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir/runtime" \
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$keyring_dir/daemon.log" &
daemon_pid=$!

# Wait (at most about ten seconds) until the daemon owns the Secret Service name on this bus.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ] || ! kill -0 "$daemon_pid" 2>/dev/null; then
        echo "keyring-session: the Secret Service did not start" >&2
        cat "$keyring_dir/daemon.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
