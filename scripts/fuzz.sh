#!/usr/bin/env bash
# Real fuzzing with libFuzzer (clang): builds every *_fuzz target into
# build-fuzz, all of the code under coverage, and runs each for SECONDS
# (default 60) on a copy of its seeds with its own options (fuzz-options.txt:
# -max_len, ...). FUZZ_ARGS adds libFuzzer flags, e.g. FUZZ_ARGS=-runs=1000000.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
command -v clang++ >/dev/null || { echo "clang++ is needed for libFuzzer" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWINPORT_FUZZ=ON -DWINPORT_SANITIZE=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(cut -d= -f1 build-fuzz/fuzz-seeds.txt | grep .)
fi
cmake --build build-fuzz --target "${targets[@]}"
for t in "${targets[@]}"; do
    bin=$(find build-fuzz -type f -name "$t" -perm -u+x | head -1)
    seeds=$(sed -n "s/^$t=//p" build-fuzz/fuzz-seeds.txt)
    read -r -a options <<<"$(sed -n "s/^$t=//p" build-fuzz/fuzz-options.txt)"
    read -r -a extra <<<"${FUZZ_ARGS:-}"
    work=build-fuzz/corpus/$t
    mkdir -p "$work"
    cp -n "$seeds"/* "$work"/ 2>/dev/null || true
    echo "== $t for ${seconds}s ${options[*]} ${extra[*]}"
    "$bin" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "${extra[@]}" "$work"
done
