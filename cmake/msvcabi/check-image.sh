#!/bin/sh
# Checks a Windows image of the Microsoft-ABI build: PE32 for i386 or PE32+ for x86-64, exactly the
# given exports, and imports from the given DLLs only (compared without regard to case).
# Usage: check-image.sh IMAGE i386|x86-64 [--exports NAME...] [--imports DLL...] (no --exports: any)
set -eu
image=$1
machine=$2
shift 2
exports=""
imports=""
check_exports=no
mode=""
for word in "$@"; do
    case "$word" in
    --exports) mode=$word check_exports=yes ;;
    --imports) mode=$word ;;
    *) if [ "$mode" = --exports ]; then exports="$exports $word"; else imports="$imports $word"; fi ;;
    esac
done

status=0
sorted() { printf '%s\n' "$@" | sed '/^$/d' | sort -f -u; }

if [ "$machine" = i386 ]; then
    format="PE32 i386" machine_field=IMAGE_FILE_MACHINE_I386 magic=0x10B
else
    format="PE32+ x86-64" machine_field=IMAGE_FILE_MACHINE_AMD64 magic=0x20B
fi
headers=$(llvm-readobj --file-headers "$image")
if ! echo "$headers" | grep -q "Machine: $machine_field" || ! echo "$headers" | grep -q "Magic: $magic"; then
    echo "$image: not a $format image" >&2
    status=1
fi

actual_exports=$(llvm-readobj --coff-exports "$image" | sed -n 's/^ *Name: \(..*\)$/\1/p' | sort -f -u)
if [ $check_exports = yes ] && [ "$actual_exports" != "$(sorted $exports)" ]; then
    echo "$image: exports differ; expected: $(sorted $exports | tr '\n' ' ') actual: $(echo $actual_exports)" >&2
    status=1
fi

actual_imports=$(llvm-readobj --coff-imports "$image" | sed -n 's/^ *Name: \(.*\.dll\)$/\1/Ip' | sort -f -u)
extra=$(printf '%s\n' "$actual_imports" | while read -r dll; do
    [ -z "$dll" ] && continue
    printf '%s\n' $imports | grep -qix "$dll" || echo "$dll"
done)
if [ -n "$extra" ]; then
    echo "$image: imports from DLLs not allowed: $(echo $extra)" >&2
    status=1
fi

[ $status -eq 0 ] && echo "$image: $format; imports: $(echo $actual_imports)"
exit $status
