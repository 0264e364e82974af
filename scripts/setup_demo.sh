#!/usr/bin/env bash
# The driver utility on the built-in demo machine (Windows 98 SE with the demo
# flash disk plugged): builds the kit, puts the kit's driver package in a
# folder of its own, as an OEM ships it, and starts setup there: in a window
# where there is a display, in the terminal where there is one. With neither,
# a short tour instead: an install driven from outside by winport-ctl, then
# the machine's device tree with the device's new driver.
# The package is copied so that the source tree stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
unset WINPORT_MACHINE
build=$PWD/build
machine_tool=$build/tools/winport-machine/winport-machine
"$machine_tool" show demo >/dev/null
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp -r tools/driver_package "$work/package"
cd "$work/package"

if [ -n "${DISPLAY:-}" ] || { [ -t 0 ] && [ -t 1 ]; }; then
    status=0
    "$build/setup/setup" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "setup_demo: setup failed (exit status $status)" >&2
        exit "$status"
    fi
    "$machine_tool" show demo | sed -n '/Device tree/,$p'
    exit 0
fi

echo "No display and no terminal: a tour of the driver utility, driven by winport-ctl."
ctl=$build/tools/winport-ctl/winport-ctl
title="USB Disk/Card Reader Driver Install/Uninstall Utility"
WINPORT_FRONTEND=headless "$build/setup/setup" &
pid=$!
step() { echo "== $1"; shift; "$@"; }
step "The instruction, answered OK" "$ctl" answer OK --timeout 20
step "Install or update driver: Start" "$ctl" click "$title" 1003
step "The outcome" "$ctl" wait-text "$title" 1008 "done" --timeout 120
step "Exit" "$ctl" click "$title" 2
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
    echo "setup_demo: setup failed (exit status $status)" >&2
    exit "$status"
fi
echo "== The demo machine's device tree"
"$machine_tool" show demo | sed -n '/Device tree/,$p'
