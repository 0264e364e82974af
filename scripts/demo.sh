#!/usr/bin/env bash
# The main job: builds the kit, prepares the built-in demo machine (a Windows
# 98 SE machine with an emulated flash disk on D:) and runs the formatter on
# it: in a window where there is a display, in the terminal where there is
# one. With neither, a short tour instead: the formatter runs headless and is
# driven from outside as a person would drive it, and fsck.fat judges the
# volume it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
unset WINPORT_MACHINE
build=$PWD/build
machine_tool=$build/tools/winport-machine/winport-machine
"$machine_tool" show demo

if [ -n "${DISPLAY:-}" ] || { [ -t 0 ] && [ -t 1 ]; }; then
    exec "$build/formatter/tolvane"
fi

echo
echo "No display and no terminal: a tour of the formatter, driven by winport-ctl."
ctl=$build/tools/winport-ctl/winport-ctl
flashdev=$build/emulator/flashdev
title="Tolvane Utility"
image=$("$machine_tool" show demo | sed -n 's/^ *disk: *\(.*\) (plugged.*/\1/p')
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
(cd "$work" && WINPORT_FRONTEND=headless exec "$build/formatter/tolvane") &
pid=$!
step() { echo "== $1"; shift; "$@"; }
step "The status report" "$ctl" wait-text "$title" 1000 "Click" --timeout 20
step "Quick format: Start" "$ctl" click "$title" 1013
step "The question, answered OK" "$ctl" answer OK --timeout 20
step "The outcome" "$ctl" wait-text "$title" 1000 "Time elapsed" --timeout 300
step "Exit" "$ctl" click "$title" 2
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
    echo "demo: the formatter failed (exit status $status)" >&2
    exit "$status"
fi
step "The flash disk's logical disk" "$flashdev" dump "$image" --unit ds "$work/disk.raw"
start=$(sfdisk -d "$work/disk.raw" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)
dd if="$work/disk.raw" of="$work/volume.raw" bs=512 skip="$start" status=none
step "fsck.fat's verdict on the volume" fsck.fat -n "$work/volume.raw"
