#!/usr/bin/env bash
# The kit installed as a desktop tool into a fresh prefix: the programs with
# the libraries they load found through their RPATH (not the build tree), the
# menu entry judged by desktop-file-validate, the icon a PNG of the size its
# folder names, and the installed formatter run headless on a fresh machine
# made by the installed tool, through a quick format to its outcome.
# usage: install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$(realpath "$2")

source "$(dirname "${BASH_SOURCE[0]}")/../../e2e/e2e_lib.sh"
begin_e2e kit-install

missing=
for tool in desktop-file-validate identify; do command -v "$tool" >/dev/null || missing=$tool; done
if [ -n "$missing" ]; then
    case ${CI:-} in
        ""|0|false) echo "$missing is not installed: skipped"; exit 77 ;;
        *) echo "FAIL: $missing is not installed (under CI=true, where scripts/deps.sh installs it)"; exit 1 ;;
    esac
fi

prefix=$work/prefix
expect "install" 0 "$cmake" --install "$build" --prefix "$prefix"
libdir=$(cd "$prefix" && ls -d lib/winport lib/*/winport 2>/dev/null | head -1)
for file in bin/tolvane bin/winport-machine bin/winport-ctl bin/flashdev "$libdir/libwinport.so" \
    "$libdir/libwinport-fltk.so" "$libdir/libwinport-tui.so" "$libdir/WNASPI32.DLL" \
    share/applications/tolvane.desktop share/icons/hicolor/32x32/apps/tolvane.png; do
    if [ -f "$prefix/$file" ]; then pass; else fail "not installed: $file"; fi
done

# Each program finds the kit's libraries in the prefix, through its own RPATH alone.
for program in tolvane winport-machine winport-ctl flashdev; do
    libraries=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program" | sed -n 's/^\s*lib\(winport\|emulator\)\.so => \([^ ]*\).*/\2/p')
    if [ -z "$libraries" ]; then fail "$program: no library of the kit"; fi
    for found in $libraries; do
        case $(realpath "$found" 2>/dev/null) in
            "$prefix/$libdir/"*) pass ;;
            *) fail "$program loads '$found'" ;;
        esac
    done
done

expect "desktop-file-validate" 0 desktop-file-validate "$prefix/share/applications/tolvane.desktop"
if [ -z "$last_output" ]; then pass; else fail "desktop-file-validate: $last_output"; fi
case $(grep -E '^(Exec|Icon)=' "$prefix/share/applications/tolvane.desktop" | tr '\n' ' ') in
    "Exec=tolvane Icon=tolvane ") pass ;;
    *) fail "Exec and Icon do not name the installed program and icon" ;;
esac
expect_output "the icon" "PNG 32x32" identify -format '%m %wx%h' "$prefix/share/icons/hicolor/32x32/apps/tolvane.png"

# The installed programs on a fresh machine: the formatter, headless, formats
# its flash disk; the ASPI module comes from the prefix too.
export PATH=$prefix/bin:/usr/bin:/bin
unset LD_LIBRARY_PATH
machine=$work/machine
expect "machine" 0 winport-machine create "$machine" --os 98se --disk --aspi
if cmp -s "$prefix/$libdir/WNASPI32.DLL" "$machine/drive_c/WINDOWS/SYSTEM/WNASPI32.DLL"; then pass; else fail "the ASPI module installed into the machine is not the prefix's"; fi
export WINPORT_MACHINE=$machine
title="Tolvane Utility"
(cd "$machine" && exec tolvane) &
pid=$!
pids+=("$pid")
expect "first report" 0 winport-ctl wait-text "$title" 1000 "Click" --timeout 10
if grep -q " $prefix/$libdir/libwinport.so$" "/proc/$pid/maps"; then pass; else fail "the running formatter's libwinport is not the prefix's"; fi
expect "Start" 0 winport-ctl click "$title" 1013
expect "question answered" 0 winport-ctl answer OK --timeout 10
expect "outcome" 0 winport-ctl wait-text "$title" 1000 "Time elapsed" --timeout 60
case $last_output in "Format is complete.Time elapsed "*) pass ;; *) fail "outcome '$last_output'" ;; esac
expect_click "Exit" winport-ctl "$title" 2
if wait_end "$pid" && [ "$ended_status" -eq 0 ]; then pass; else fail "did not end on Exit (${ended_status:-running})"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
