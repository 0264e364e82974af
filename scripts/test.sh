#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. What it prints fits
# 80 columns (scripts/test_report.awk): progress, each failure with its output
# as it happens, then the counts, the failed and skipped tests by name, the
# slowest tests and the time of each label. ctest's whole log stays in
# BUILD_DIR/Testing/Temporary/LastTest.log.
# Extra arguments go to ctest (for example -R Registry, or -L referee);
# CTEST_PARALLEL_LEVEL sets how many tests run at once (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
report=$PWD/scripts/test_report.awk
build_dir=${BUILD_DIR:-build}
cd "$build_dir"
tty=0
[ -t 1 ] && tty=1
set +e
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" 2>&1 |
    awk -v tty="$tty" -v logfile="$build_dir/Testing/Temporary/LastTest.log" \
        -v builddir="$build_dir" -f "$report"
exit "${PIPESTATUS[0]}"
