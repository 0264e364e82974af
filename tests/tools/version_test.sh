#!/usr/bin/env bash
# Each command-line tool of the kit answers --version with the kit's version
# on standard output, and status 0, as Linux tools do.
# usage: version_test.sh VERSION TOOL...
set -u
version=$1
shift
failed=0
for tool in "$@"; do
    name=$(basename "$tool")
    out=$("$tool" --version 2>/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || [ "$out" != "$name $version" ]; then
        echo "FAIL: $name --version: exit $status, output '$out', wanted '$name $version'"
        failed=$((failed + 1))
    fi
done
[ "$failed" -eq 0 ]
