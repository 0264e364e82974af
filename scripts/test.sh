#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# Extra arguments go to ctest (for example -R Registry, or -L referee).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
