#!/bin/sh
# The Microsoft-ABI layout of the types that cross the host boundary, as clang computes it for the
# build's target: every virtual table (slots in order, the scalar deleting destructor, tables
# reached through a virtual base) and the record layouts of the framework's and the codec's types
# (virtual table and virtual base table pointers, fields, sizes). Compares it with the committed
# table, or writes the table anew with --update.
# Usage: abi-layout.sh [--update] TABLE COMPILER ARGUMENTS... (the arguments compile the probe)
set -eu
update=no
if [ "$1" = --update ]; then
    update=yes
    shift
fi
table=$1
shift

dump=$("$@" -c -o /dev/null -Xclang -fdump-vtable-layouts -Xclang -fdump-record-layouts 2>&1) || {
    echo "$dump" >&2
    echo "abi-layout: the probe does not compile" >&2
    exit 1
}

# Blocks end at an empty line; a block is kept when it is a virtual table of a Qto or Image type,
# or the record layout of one (helpers in Qto::detail and source places excepted). Identical
# blocks are printed once, and blocks come sorted by their first line.
layout=$(echo "$dump" | awk '
    function flush() {
        if (keep && !(block in seen)) { seen[block] = 1; print block "\n" }
        block = ""; keep = 0; inrecord = 0
    }
    /^$/ { flush(); next }
    /^\*\*\* Dumping AST Record Layout/ { flush(); inrecord = 1; next }
    inrecord && block == "" {
        keep = ($0 ~ /\| (class|struct) (Qto|Image)::/ && $0 !~ /Qto::detail::|CSourcePlace/)
    }
    /^\*\*\* Dumping IRgen Record Layout/ { flush(); skipping = 1; next }
    skipping { if ($0 ~ /^VFTable/) skipping = 0; else next }
    /^VFTable for / && block == "" { keep = ($0 ~ /for .(Qto|Image)::/) }
    /^VFTable indices for / && block == "" { keep = 0 }
    { block = (block == "" ? $0 : block "\n" $0) }
    END { flush() }
' | awk 'BEGIN { RS = ""; ORS = "\n\n" } { print }' | awk '
    BEGIN { RS = ""; FS = "\n" } { first[NR] = $1; text[NR] = $0 }
    END {
        n = NR
        for (i = 1; i <= n; ++i) order[i] = i
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && first[order[j-1]] > first[order[j]]; --j) {
            t = order[j]; order[j] = order[j-1]; order[j-1] = t
        }
        for (i = 1; i <= n; ++i) print text[order[i]] "\n"
    }')

if [ $update = yes ]; then
    {
        echo "# The Microsoft-ABI layout of the host boundary's types for one Windows architecture, as clang"
        echo "# computes it; checked by cmake/msvcabi/abi-layout.sh. A change here changes the contract"
        echo "# with every host. Remade with: cmake --build --preset PRESET --target abi_layout_update"
        echo
        printf '%s\n' "$layout"
    } >"$table"
    echo "abi-layout: wrote $table"
    exit 0
fi

expected=$(grep -v '^#' "$table")
if [ "$(printf '%s\n' "$layout" | sed '/^$/d')" = "$(printf '%s\n' "$expected" | sed '/^$/d')" ]; then
    echo "abi-layout: the boundary types match $table ($(printf '%s\n' "$layout" | grep -c '^VFTable') virtual tables)"
    exit 0
fi
echo "abi-layout: the boundary types differ from $table:" >&2
printf '%s\n' "$expected" | sed '/^$/d' >"${TMPDIR:-/tmp}/abi-layout-expected.$$"
printf '%s\n' "$layout" | sed '/^$/d' | diff "${TMPDIR:-/tmp}/abi-layout-expected.$$" - >&2 || true
rm -f "${TMPDIR:-/tmp}/abi-layout-expected.$$"
exit 1
