#!/bin/sh
# Checks that a Windows DLL exports exactly the given names, from the export table objdump prints.
# Usage: check-exports.sh OBJDUMP DLL NAME...
set -eu
objdump=$1
dll=$2
shift 2

actual=$("$objdump" -p "$dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
expected=$(printf '%s\n' "$@" | sort)

if [ "$actual" = "$expected" ]; then
    echo "$dll exports exactly: $(echo $expected)"
    exit 0
fi
echo "$dll: exports differ" >&2
echo "expected: $(echo $expected)" >&2
echo "actual:   $(echo $actual)" >&2
exit 1
