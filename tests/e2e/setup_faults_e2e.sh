#!/usr/bin/env bash
# The driver utility under faults, driven from outside as a person would:
# two silent copies started at once (one refuses, nothing of the system is
# lost), a driver file in the profile that is a link leading out of it, a
# full disk (when a small file system can be mounted), and the kill sweep:
# setup killed at points spread over an install and an uninstall on 98 SE
# and on XP, each followed by a normal install and an uninstall, after which
# the system's own INF files and driver index must be in place.
# The sweep kills at 3 points of each procedure here, at 10 with
# SETUP_SWEEP_FULL=1; SETUP_RACE_TRIALS (default 20) sets the race's trials.
# usage: setup_faults_e2e.sh SETUP WINPORT_CTL WINPORT_MACHINE PACKAGE
set -u
setup=$(realpath "$1")
ctl=$(realpath "$2")
machine_tool=$(realpath "$3")
package=$(realpath "$4")

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
begin_e2e setup-faults
SECONDS=0
title="USB Disk/Card Reader Driver Install/Uninstall Utility"
points=3
case ${SETUP_SWEEP_FULL:-} in "" | 0 | false) ;; *) points=10 ;; esac
trials=${SETUP_RACE_TRIALS:-20}
# SETUP_FAULTS_ONLY=race|link|full|sweep runs one part alone.
only=${SETUP_FAULTS_ONLY:-}
part() { [ -z "$only" ] || [ "$only" = "$1" ]; }
mounted=
end_faults() {
    end_e2e_pids
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
    rm -rf "$work"
}
end_e2e_pids() {
    end_own_pids
    end_machine_programs "$work"
}
# The machine's own programs (the Plug and Play manager, a wizard) that a
# killed or finished setup left running on machines below FOLDER.
end_machine_programs() {
    local exe p
    for exe in /proc/[0-9]*/exe; do
        case $(readlink "$exe" 2>/dev/null) in */winport-newhw | */winport-pnp) ;; *) continue ;; esac
        p=${exe#/proc/}
        p=${p%/exe}
        { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINPORT_MACHINE=$1.*" &&
            kill -9 "$p" 2>/dev/null
    done
}
trap end_faults EXIT

# new_machine NAME OS [SPEED] [FOLDER]: the demo device plugged, the package in NAME-src.
new_machine() {
    local folder=${4:-$work}
    end_machine_programs "$folder/$1"
    rm -rf "${folder:?}/$1" "$work/$1-src"
    "$machine_tool" create "$folder/$1" --os "$2" --disk --clock-speed "${3:-20}" >/dev/null &&
        cp -r "$package" "$work/$1-src" || {
        fail "cannot create machine $1"
        exit 1
    }
    export WINPORT_MACHINE="$folder/$1"
    win="$folder/$1/drive_c/WINDOWS"
}
start_setup() {
    local name=$1
    shift
    (cd "$work/$name-src" && exec "$setup" "$@") &
    pid=$!
    pids+=("$pid")
}
host_file() { find "$win" -ipath "$win/$1" 2>/dev/null | head -1; }
sum_of() { local f; f=$(host_file "$1"); [ -n "$f" ] && md5sum <"$f" | cut -d' ' -f1; }
# The system's own files as the fresh machine has them.
system_files() {
    case $1 in
    xp) echo inf/USBSTOR.INF inf/USBSTOR.PNF ;;
    *) echo INF/DRVIDX.BIN INF/DRVDATA.BIN ;;
    esac
}
aside_names() {
    case $1 in
    xp) echo inf/USBSTOR.IZ7 inf/USBSTOR.PZ7 ;;
    *) echo INF/DRVIDX.Z7 INF/DRVDATA.Z7 ;;
    esac
}
# in_place WHAT OS: every system file under its name, none aside; on XP the
# storage INF as it was (its PNF and the 98 index may be rebuilt by the system).
in_place() {
    local what=$1 os=$2 f ok=1
    for f in $(system_files "$os"); do [ -n "$(host_file "$f")" ] || { fail "$what: $f missing"; ok=0; }; done
    for f in $(aside_names "$os"); do [ -z "$(host_file "$f")" ] || { fail "$what: $f left aside"; ok=0; }; done
    if [ "$os" = xp ] && [ "$(sum_of inf/USBSTOR.INF)" != "$usbstor_sum" ]; then
        fail "$what: USBSTOR.INF changed"
        ok=0
    fi
    [ "$ok" -eq 1 ] && pass
}
ends() {
    if wait_end "$pid"; then pass; else fail "$1: did not end"; fi
}

# --- Two silent copies at once: one installs, the other refuses ------------
part race || trials=0
for trial in $(seq 1 "$trials"); do
    new_machine race xp
    usbstor_sum=$(sum_of inf/USBSTOR.INF)
    start_setup race /s
    first=$pid
    start_setup race /s
    second=$pid
    expect "race $trial: one copy refuses" 0 "$ctl" answer OK --timeout 20
    for p in "$first" "$second"; do
        pid=$p
        ends "race $trial"
    done
    in_place "race $trial" xp
    [ -n "$(host_file inf/oemUZ7STOR.INF)" ] && pass || fail "race $trial: the OEM INF is missing"
done

# --- A driver file that is a link leading out of the profile ---------------
if part link; then
new_machine link xp
outside="$work/outside.sys"
echo "a host file" >"$outside"
drivers=$(host_file system32/drivers)
ln -s "$outside" "$drivers/UZ7WDMB.SYS"
ln -s "$outside" "$win/inf/oemUZ7STOR.INF"
start_setup link /s
ends "link: silent install"
[ "$(cat "$outside")" = "a host file" ] && pass || fail "link: the file outside the machine was written"
fi

# --- A full disk: the windows cannot be published, and a silent install
# puts back what it set aside. Needs a small file system of its own.
full="$work/full"
mkdir -p "$full"
if ! part full; then
    :
elif mount -t tmpfs -o size=16m tmpfs "$full" 2>/dev/null; then
    mounted=$full
    for os in xp 98se; do
        new_machine "full$os" "$os" 20 "$full"
        usbstor_sum=$(sum_of inf/USBSTOR.INF)
        before=$(cd "$win" && find . -type f | sort)
        dd if=/dev/zero of="$full/fill" bs=64k 2>/dev/null
        start_setup "full$os" /s
        ends "full $os: silent install"
        in_place "full $os" "$os"
        rm -f "$full/fill"
        # Nothing half-written under the system's names, nothing new but what
        # the install copied whole.
        after=$(cd "$win" && find . -type f | sort)
        extra=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep -v '^$' || true)
        [ -z "$extra" ] && pass || fail "full $os: files left: $extra"
    done
    # The dialog on a full disk: it says why no one can reach its windows.
    new_machine fullui xp 20 "$full"
    dd if=/dev/zero of="$full/fill" bs=64k 2>/dev/null
    (cd "$work/fullui-src" && exec "$setup" 2>"$work/fullui.err") &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 1 100); do grep -q 'cannot publish its windows' "$work/fullui.err" && break; sleep 0.05; done
    grep -q 'setup cannot publish its windows .*No space left on device' "$work/fullui.err" && pass ||
        fail "full: no word of the unpublished windows: $(cat "$work/fullui.err")"
    [ "$(grep -c 'cannot publish' "$work/fullui.err")" -eq 1 ] && pass || fail "full: said more than once: $(cat "$work/fullui.err")"
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    rm -f "$full/fill"
else
    echo "no tmpfs can be mounted here: the full-disk cases are not run"
fi

# --- The kill sweep ---------------------------------------------------------
# wait_outcome: the status line at "done" or "installation failed" (120 s).
wait_outcome() {
    local text i
    for i in $(seq 1 1200); do
        text=$("$ctl" wait-text "$title" 1008 "" --timeout 1 2>/dev/null)
        case $text in done | "installation failed") return 0 ;; esac
        # After an uninstall the device's node is gone until the install
        # finds it again: XP reminds to plug it in, and OK goes on.
        "$ctl" list 2>/dev/null | grep -q 'title="Install Instruction"' &&
            "$ctl" answer OK --timeout 1 >/dev/null 2>&1
        sleep 0.1
    done
    return 1
}
# run_procedure NAME RADIO: Start with the radio chosen, until the outcome.
run_procedure() {
    expect "$1: choose $2" 0 "$ctl" click "$title" "$2"
    expect "$1: Start" 0 "$ctl" click "$title" 1003
    wait_outcome && pass || fail "$1: no outcome"
}
# How long a procedure runs, to spread the kills over it.
measure() {
    local os=$1 radio=$2 t0
    new_machine "measure$os$radio" "$os"
    start_setup "measure$os$radio"
    "$ctl" answer OK --timeout 20 >/dev/null
    [ "$radio" = 1006 ] || "$ctl" click "$title" 1007 >/dev/null
    t0=$(date +%s%N)
    "$ctl" click "$title" 1003 >/dev/null
    wait_outcome
    echo $((($(date +%s%N) - t0) / 1000000))
    "$ctl" click "$title" 2 >/dev/null
    wait_end "$pid"
}
part sweep || points=0
for os in 98se xp; do
    for radio in 1006 1007; do
        [ "$points" -gt 0 ] || continue
        ms=$(measure "$os" "$radio")
        for k in $(seq 1 "$points"); do
            at=$((ms * k / (points + 1)))
            name="kill-$os-$radio-$k"
            new_machine "$name" "$os"
            usbstor_sum=$(sum_of inf/USBSTOR.INF)
            start_setup "$name"
            expect "$name: instruction" 0 "$ctl" answer OK --timeout 20
            # An uninstall is killed after an install, so that it has a driver to remove.
            [ "$radio" = 1007 ] && run_procedure "$name: first install" 1006
            [ "$radio" = 1007 ] && expect "$name: choose uninstall" 0 "$ctl" click "$title" 1007
            expect "$name: Start" 0 "$ctl" click "$title" 1003
            sleep "$(printf '%d.%03d' $((at / 1000)) $((at % 1000)))"
            kill -9 "$pid"
            wait "$pid" 2>/dev/null
            start_setup "$name"
            expect "$name: instruction again" 0 "$ctl" answer OK --timeout 20
            run_procedure "$name: install after the kill" 1006
            run_procedure "$name: uninstall after it" 1007
            expect "$name: Exit" 0 "$ctl" click "$title" 2
            ends "$name"
            # A wizard the killed copy left is gone with its node.
            for _ in $(seq 1 100); do "$ctl" list 2>/dev/null | grep -q 'Found New Hardware Wizard' || break; sleep 0.05; done
            "$ctl" list 2>/dev/null | grep -q 'Found New Hardware Wizard' && fail "$name: a wizard is left: $("$ctl" list)" || pass
            in_place "$name" "$os"
        done
    done
done

echo "$passed passed, $failed failed ($SECONDS s)"
[ "$failed" -eq 0 ]
