#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is a gnome-keyring with its login keyring
# unlocked, so tests use the real Secret Service without touching the user's own keyring or asking for a
# password. The keyring lives in a temporary folder that is removed afterwards.
#
#   scripts/keyring-session.sh ctest --test-dir build -R secret
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
private_bus_session QUORVANE_KEYRING_SESSION "$@"

keyring_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-keyring-XXXXXX")
on_exit rm -rf "$keyring_dir"
chmod 700 "$keyring_dir"
mkdir -p "$keyring_dir/data" "$keyring_dir/runtime"
chmod 700 "$keyring_dir/runtime"

# The throw-away password only unlocks this temporary keyring; --unlock reads it from standard input and creates
# the login keyring (the default collection) with it.
printf '%s' "quorvane-test-keyring" > "$keyring_dir/password"
start_bus_service org.freedesktop.secrets "$keyring_dir/daemon.log" \
    env HOME="$keyring_dir" XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets < "$keyring_dir/password"

status=0
"$@" || status=$?
exit "$status"
