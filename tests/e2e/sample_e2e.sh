#!/usr/bin/env bash
# The sample dialog program on fresh machines, driven from outside by
# winport-ctl: its texts in each language, the single-instance handshake,
# a click reaching its handler, a message box read and answered, Escape
# refused while Exit is disabled, and its timer at the machine's clock speed.
# usage: sample_e2e.sh SAMPLE WINPORT_CTL WINPORT_MACHINE
set -u
sample=$1
ctl=$2
machine_tool=$3

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
begin_e2e winport-e2e
new_machine() {
    "$machine_tool" create "$work/$1" --os 98se --lang "$2" --clock-speed "$3" >/dev/null || {
        fail "cannot create machine $1"
        exit 1
    }
}

# --- each language shows its own caption and texts -------------------------
while IFS='|' read -r lang title ready greeting; do
    new_machine "lang$lang" "$lang" 1
    export WINPORT_MACHINE="$work/lang$lang"
    "$sample" &
    pid=$!
    pids+=("$pid")
    expect_output "$lang: status text" "$ready" "$ctl" wait-text "$title" 1000 "$ready" --timeout 10
    expect_output "$lang: greeting" "$greeting" "$ctl" text "$title" 1016
    expect "$lang: listed by title" 0 "$ctl" list
    case $last_output in *"title=\"$title\""*) pass ;; *) fail "$lang: list lacks $title: $last_output" ;; esac
    expect "$lang: close" 0 "$ctl" close "$title"
    if wait_end "$pid" && [ "$ended_status" -eq 0 ]; then pass; else fail "$lang: did not end on Close (${ended_status:-running})"; fi
done <<'EOF'
1033|Sample Utility|Ready.|Hello
1028|範例工具|準備就緒。|你好
2052|示例工具|准备就绪。|你好
EOF

# --- one machine whose clock runs 20 times as fast -------------------------
new_machine main 1033 20
export WINPORT_MACHINE="$work/main"
title="Sample Utility"

expect "list on a machine with no windows" 1 "$ctl" list
case $last_output in *"no windows"*) pass ;; *) fail "list did not say there are no windows: $last_output" ;; esac
expect "usage error" 2 "$ctl" click "$title"
expect "unknown window" 1 "$ctl" text "No Such Window" 1000

"$sample" &
first=$!
pids+=("$first")
expect "first instance up" 0 "$ctl" wait-text "$title" 1000 "Ready." --timeout 10

# A second instance finds the first (looking in capitals), gets its answer and ends.
expect "second instance hands over" 10 "$sample"
if kill -0 "$first" 2>/dev/null; then pass; else fail "the first instance ended"; fi

# A stopped program is said not to respond, and the click it did not take in
# time is dropped, not carried out once it goes on.
kill -STOP "$first"
expect "click while stopped" 4 "$ctl" click "$title" 1013 --timeout 1
case $last_output in *"not responding"*) pass ;; *) fail "a stopped program was not said to be not responding: $last_output" ;; esac
kill -CONT "$first"
expect "a later click is taken" 0 "$ctl" click "$title" 1014
expect "and handled" 0 "$ctl" wait-text "$title" 1000 "Exit is locked." --timeout 10
expect "click Unlock" 0 "$ctl" click "$title" 1014
expect "unlocked again" 0 "$ctl" wait-text "$title" 1000 "Exit is unlocked." --timeout 10
expect "no box from the dropped click" 1 "$ctl" answer OK --timeout 0.5

# A click reaches its handler, which asks; the box is read and answered.
for answer in OK Cancel; do
    expect "click Ask" 0 "$ctl" click "$title" 1013
    # The box has the dialog's title too; texts are still found in the dialog.
    expect "box shown" 0 "$ctl" wait-text "$title" 65535 "continue" --timeout 10
    expect_output "status under the box" "Asking..." "$ctl" text "$title" 1000
    expect "no click into the dialog under its box" 1 "$ctl" click "$title" 1014
    expect_output "message box text" "Would you like to continue ?" "$ctl" answer "$answer"
    expect "list after answering" 0 "$ctl" list
    if [ "$(printf '%s\n' "$last_output" | grep -c 'class=#32770')" -eq 1 ]; then pass; else fail "the box outlived its answer: $last_output"; fi
    expect "answer $answer reached the handler" 0 "$ctl" wait-text "$title" 1000 "Answer: $answer" --timeout 10
done
expect "no box left to answer" 1 "$ctl" answer OK --timeout 0.2

# The timer (1000 ms of machine time) at 20 ticks a second of host time: the
# ticks between two readings, against the host time that passed between them.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
ticks_now() { "$ctl" text "$title" 1015 | sed -n 's/^ticks: \([0-9]*\)$/\1/p'; }
a0=$(now_ms); n0=$(ticks_now); a1=$(now_ms)
sleep 2
b0=$(now_ms); n1=$(ticks_now); b1=$(now_ms)
if [ -n "$n0" ] && [ -n "$n1" ]; then
    ticks=$((n1 - n0))
    most=$(((b1 - a0) * 20 / 1000 + 2))
    # A loaded host may deliver a tick late, never early.
    least=$(((b0 - a1) * 20 * 6 / 10000))
    if [ "$ticks" -ge "$least" ] && [ "$ticks" -le "$most" ]; then pass; else fail "timer: $ticks ticks, wanted $least to $most"; fi
else
    fail "timer: no tick count ('$n0', '$n1')"
fi
expect "progress follows the ticks" 0 "$ctl" tree "$title"
case $last_output in *"id=1012 class=msctls_progress32"*"pos="*) pass ;; *) fail "tree lacks the progress bar: $last_output" ;; esac

# Exit disabled: Escape and Close are refused, the dialog stays.
expect "click Lock" 0 "$ctl" click "$title" 1014
expect "locked" 0 "$ctl" wait-text "$title" 1000 "Exit is locked." --timeout 10
expect "tree" 0 "$ctl" tree "$title"
case $last_output in *"id=2 class=Button text=\"Exit\" disabled"*) pass ;; *) fail "Exit not disabled: $last_output" ;; esac
expect "Escape while locked" 0 "$ctl" key "$title" escape
expect "Close while locked" 0 "$ctl" close "$title"
expect "a disabled button cannot be clicked" 1 "$ctl" click "$title" 2
# A click queued after them is handled after them: once it has been, they were.
expect "click Ask after them" 0 "$ctl" click "$title" 1013
expect_output "and its box answered" "Would you like to continue ?" "$ctl" answer OK --timeout 10
expect "the dialog went on" 0 "$ctl" wait-text "$title" 1000 "Answer: OK" --timeout 10
if kill -0 "$first" 2>/dev/null; then pass; else fail "Escape or Close ended the dialog while Exit was disabled"; fi

# Unlocked, Escape ends it.
expect "click Unlock" 0 "$ctl" click "$title" 1014
expect "unlocked" 0 "$ctl" wait-text "$title" 1000 "Exit is unlocked." --timeout 10
expect "Escape" 0 "$ctl" key "$title" escape
if wait_end "$first" && [ "$ended_status" -eq 0 ]; then pass; else fail "Escape did not end the dialog (${ended_status:-running})"; fi
expect "no window left behind" 1 "$ctl" list

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
