#!/usr/bin/env bash
# The machine layer sits below the window system: no object of
# platform/machine may need a symbol that an object of platform/user32
# defines. Arguments: the object files of winport.
set -euo pipefail
machine=() user32=()
for o in "$@"; do
    case "$o" in
        */machine/*) machine+=("$o") ;;
        */user32/*) user32+=("$o") ;;
    esac
done
if [ ${#machine[@]} -eq 0 ] || [ ${#user32[@]} -eq 0 ]; then
    echo "expected objects of platform/machine and platform/user32 among: $*" >&2
    exit 2
fi
defined=$(nm --defined-only "${user32[@]}" | awk 'NF == 3 && $2 ~ /[TWDBRV]/ {print $3}' | sort -u)
needed=$(nm --undefined-only "${machine[@]}" | awk '{print $NF}' | sort -u)
crossing=$(comm -12 <(echo "$defined") <(echo "$needed"))
if [ -n "$crossing" ]; then
    echo "platform/machine needs these symbols of platform/user32:" >&2
    echo "$crossing" | c++filt >&2
    exit 1
fi
echo "${#machine[@]} objects of platform/machine need nothing of ${#user32[@]} of platform/user32"
