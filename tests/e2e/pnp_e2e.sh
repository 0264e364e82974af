#!/usr/bin/env bash
# Plug and Play end to end: a plug returns at once and the machine finds and
# installs a driver in the background; a missing driver file raises "Files
# Needed", a top-level window that waits until another process answers it.
# Arguments: winport-machine winport-ctl flashdev driver-package-folder
set -u
machine_tool=$1 ctl=$2 flashdev=$3 package=$4
source "$(dirname "$0")/e2e_lib.sh"
begin_e2e pnp_e2e
export WINPORT_CLOCK_SPEED=200

# show until its output holds TEXT (real seconds: about 10).
show_until() {
    local dir=$1 text=$2
    for _ in $(seq 1 200); do
        if "$machine_tool" show "$dir" 2>/dev/null | grep -qF -- "$text"; then return 0; fi
        sleep 0.05
    done
    return 1
}

"$flashdev" create "$work/demo.img" --usb-serial SN1 >/dev/null || fail "flashdev create"

# XP: the system's own storage INF, silently.
xp=$work/xp
expect "create xp" 0 "$machine_tool" create "$xp" --os xp --device "demo=$work/demo.img"
case $last_output in *'USB\VID_0F7A&PID_6620\SN1  present  "USB Mass Storage Controller"'*) pass ;;
    *) fail "a fresh machine has the node of its plugged device: $last_output" ;; esac
expect "unplug" 0 "$machine_tool" unplug "$xp" demo
expect "plug" 0 "$machine_tool" plug "$xp" demo
if show_until "$xp" "(service USBSTOR)"; then pass; else fail "the plug installed no driver: $("$machine_tool" show "$xp")"; fi
expect "unplug again" 0 "$machine_tool" unplug "$xp" demo
expect "show" 0 "$machine_tool" show "$xp"
case $last_output in *'SN1  not present'*'(service USBSTOR)'*) pass ;;
    *) fail "an unplugged device keeps its node and driver: $last_output" ;; esac

# 2000 with the package's INF whose CopyFiles is still active.
w2k=$work/w2k
expect "create 2000" 0 "$machine_tool" create "$w2k" --os 2000 --device "demo=$work/demo.img"
cp "$package/UZ7STOR.INF" "$w2k/drive_c/WINDOWS/inf/oemUZ7STOR.INF"
expect "unplug" 0 "$machine_tool" unplug "$w2k" demo
expect "plug" 0 "$machine_tool" plug "$w2k" demo
export WINPORT_MACHINE=$w2k
expect "Files Needed is asked, and cancelled" 0 "$ctl" answer Cancel --timeout 20
case $last_output in *"'UZ7WDMB.SYS' on USB Disk Driver Disk is needed"*) pass ;;
    *) fail "the question names the file: $last_output" ;; esac
if show_until "$w2k" "driver: none"; then pass; else fail "a cancelled install leaves no driver"; fi
expect "unplug" 0 "$machine_tool" unplug "$w2k" demo
expect "plug" 0 "$machine_tool" plug "$w2k" demo
expect "Files Needed is asked again" 0 "$ctl" wait-text "Files Needed" 0xFFFF "UZ7WDMB.SYS" --timeout 20
cp "$package/UZ7WDMB.SY_" "$w2k/drive_c/WINDOWS/inf/UZ7WDMB.SYS"
expect "the file is there now" 0 "$ctl" answer OK --timeout 10
if show_until "$w2k" "(service UZ7WDMB)"; then pass; else fail "the answered install ends with the driver: $("$machine_tool" show "$w2k")"; fi
case $("$machine_tool" show "$w2k") in *"interface: {18C87713-167E-4E5C-AF4E-DDC6947668D0}"*) pass ;;
    *) fail "the installed driver's interface is listed" ;; esac
if [ -f "$w2k/drive_c/WINDOWS/system32/drivers/UZ7WDMB.SYS" ]; then pass; else fail "the driver file was copied"; fi
if [ -f "$w2k/drive_c/WINDOWS/inf/oemUZ7STOR.PNF" ]; then pass; else fail "a PNF beside the INF read"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
