#!/usr/bin/env bash
# The main job: builds the kit, prepares the built-in demo machine and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
unset WINPORT_MACHINE
./build/tools/winport-machine/winport-machine show demo
