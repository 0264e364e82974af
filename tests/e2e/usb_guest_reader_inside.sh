#!/usr/bin/env bash
# Runs inside the USB guest (see usb_guest_e2e.sh) with a card reader on the
# bus: one /dev/sdX and /dev/sgN per logical unit, each of its unit's size,
# and the formatter on the host profile reports the reader's flash disk.
# usage: usb_guest_reader_inside.sh TOLVANE WINPORT_CTL
set -u
tolvane=$1
ctl=$2
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
begin_e2e tolvane-usb-reader
export WINPORT_MACHINE=host XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"

for _ in $(seq 300); do [ -e /dev/sg3 ] && [ -e /dev/sdd ] && break; sleep 0.1; done
# LUN and size in sectors of each disk, as the kernel's SCSI layer has them.
for lun_sectors in 0:64000 1:32768 2:64000 3:16384; do
    lun=${lun_sectors%%:*} want=${lun_sectors#*:} found=
    for dev in /sys/block/sd*; do
        addr=$(basename "$(readlink -f "$dev/device")")
        [ "${addr##*:}" = "$lun" ] || continue
        found=$(cat "$dev/size")
        generic=$(ls "$dev/device/scsi_generic" 2>/dev/null)
    done
    if [ "$found" = "$want" ] && [ -n "$generic" ] && [ -e "/dev/$generic" ]; then pass
    else fail "LUN $lun: size '$found' (wanted $want), generic node '$generic'"; fi
done
(cd "$work" && exec "$tolvane") &
tolvane_pid=$!
pids+=("$tolvane_pid")
expect "the reader's flash disk reported" 0 "$ctl" wait-text "Tolvane Utility" 1000 "Click" --timeout 60
case $last_output in "31.2 MB  64000 sectors"*) pass ;; *) fail "the capacity line: $last_output" ;; esac
"$ctl" click "Tolvane Utility" 2 >/dev/null 2>&1
if wait_end "$tolvane_pid"; then pass; else fail "the formatter did not end on Exit"; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
