#!/usr/bin/env bash
# The formatter when the device goes away in the middle of a quick format:
# for N = FIRST, FIRST+STEP, ... the emulated device is taken away before
# its N-th command after the first report, until a run no longer reaches N.
# Each time the program must stay up, answer, and show an outcome; after a
# replug the next format completes and fsck.fat accepts the dumped volume.
# usage: tolvane_fault_sweep.sh TOLVANE WINPORT_CTL WINPORT_MACHINE FLASHDEV [FIRST [STEP [CHIP]]]
set -u
tolvane=$(realpath "$1")
ctl=$(realpath "$2")
machine_tool=$(realpath "$3")
flashdev=$(realpath "$4")
first=${5:-1}
step=${6:-1}
chip=${7:-EA}

export WINPORT_FRONTEND=headless
unset WINPORT_CLOCK_SPEED
work=$(mktemp -d /tmp/tolvane-sweep-XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
title="Tolvane Utility"
m="$work/m"
"$machine_tool" create "$m" --os 98se --disk >/dev/null || exit 1
export WINPORT_MACHINE="$m"
failed=0
runs=0
fail() {
    echo "FAIL (N=$n): $*"
    failed=$((failed + 1))
}
# Presses Start, answers the question and every box the run shows, until the
# status holds an outcome; the outcome, or "" after 60 s.
format_once() {
    "$ctl" click "$title" 1013 >/dev/null 2>&1 || return 1
    "$ctl" answer OK --timeout 10 >/dev/null 2>&1 || return 1
    local deadline=$((SECONDS + 60)) text
    while [ $SECONDS -lt $deadline ]; do
        text=$("$ctl" text "$title" 1000 2>/dev/null)
        case $text in *"Time elapsed"*) outcome=$text; return 0 ;; esac
        "$ctl" answer OK --timeout 0.05 >/dev/null 2>&1 || "$ctl" answer Abort --timeout 0.05 >/dev/null 2>&1
    done
    outcome=
    return 1
}

n=$first
while :; do
    "$flashdev" create "$m/disk.img" --chip "$chip" --force >/dev/null || { fail "create"; break; }
    (cd "$work" && exec "$tolvane") &
    pid=$!
    "$ctl" wait-text "$title" 1000 "Click" --timeout 10 >/dev/null || { fail "no first report"; break; }
    "$flashdev" unplug "$m/disk.img" --before "$n"
    format_once || fail "no outcome (hung?)"
    kill -0 "$pid" 2>/dev/null || { fail "the program ended"; break; }
    runs=$((runs + 1))
    reached=1
    case $outcome in "Format is complete.Time elapsed"*) reached=0 ;; esac
    # Replug: the machine loses the device, it is powered again, and comes back.
    "$machine_tool" unplug "$m" disk >/dev/null
    "$flashdev" power "$m/disk.img" on
    "$machine_tool" plug "$m" disk >/dev/null
    if ! "$ctl" wait-text "$title" 1000 "Click" --timeout 3 >/dev/null 2>&1; then
        fail "not reported after the replug: $("$ctl" text "$title" 1000 2>&1)"
    elif ! format_once || [[ $outcome != "Format is complete.Time elapsed"* ]]; then
        fail "the format after the replug: '$outcome'"
    fi
    "$ctl" click "$title" 2 >/dev/null 2>&1
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    if command -v fsck.fat >/dev/null; then
        "$flashdev" dump "$m/disk.img" --unit ds "$work/ds.raw" >/dev/null 2>&1
        offset=$(sfdisk -d "$work/ds.raw" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)
        if [ -z "$offset" ]; then
            fail "no partition after the replugged format"
        else
            dd if="$work/ds.raw" of="$work/vol.raw" bs=512 skip="$offset" status=none
            fsck.fat -n "$work/vol.raw" >/dev/null 2>&1 || fail "fsck.fat refused the volume"
        fi
    fi
    [ "$reached" = 0 ] && break
    n=$((n + step))
done
echo "N from $first by $step: $runs runs, the last N $n; $failed failed"
[ "$failed" -eq 0 ]
