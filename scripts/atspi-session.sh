#!/usr/bin/env bash
# Runs a command as a screen reader's desktop would: a virtual X display (Xvfb), a private D-Bus session with
# at-spi2-core's accessibility bus and a Secret Service in it, and Qt's AT-SPI bridge switched on. The
# command's accessible tree is then published on that bus, where AT-SPI clients (a screen reader, pyatspi)
# read it. Everything is private to the run and stopped afterwards.
#
#   scripts/atspi-session.sh build-tests/tests/tst_accessibility
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
private_bus_session QUORVANE_ATSPI_SESSION "$@"

launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ]; then
    echo "atspi-session: $launcher is missing (package at-spi2-core)" >&2
    exit 1
fi

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-atspi-XXXXXX")
on_exit rm -rf "$work_dir"
start_xvfb "$work_dir" 1920x1200x24

# The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus with its registry.
start_bus_service org.a11y.Bus "$work_dir/launcher.log" "$launcher" --launch-immediately

# Qt's bridge publishes the tree without waiting for a screen reader to announce itself. The command gets the
# Secret Service of the test command too (scripts/keyring-session.sh), in this session.
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
QUORVANE_KEYRING_SESSION=1 bash "$(dirname "$0")/keyring-session.sh" "$@" || status=$?
exit "$status"
