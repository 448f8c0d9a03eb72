#!/bin/sh
# Makes the import libraries of the Microsoft-ABI Windows build in OUT_DIR from the export tables of
# Wine's own DLLs. On i386 the compiler calls stdcall functions by decorated names (_Name@N), which an
# export table does not hold: kernel32's and version's come from MinGW-w64's import libraries, and
# _CxxThrowException is msvcrt's one stdcall export the compiler calls. llvm-dlltool writes short
# import objects, which lld-link accepts in an image with a safe exception handler table.
# Usage: make-import-libs.sh OUT_DIR i386|x86-64 WINE_DLL_DIR [MINGW_LIB_DIR (i386)]
set -eu
out=$1
machine=$2
wine_dlls=$3
mingw_libs=${4:-}
mkdir -p "$out"

from_dll() { # NAME: every export of Wine's NAME.dll
    {
        echo "LIBRARY $1.dll"
        echo "EXPORTS"
        llvm-readobj --coff-exports "$wine_dlls/$1.dll" | sed -n 's/^ *Name: \(..*\)$/\1/p' |
            if [ "$machine" = i386 ]; then sed 's/^_CxxThrowException$/_CxxThrowException@8/'; else cat; fi
    } >"$out/$1.def"
}

from_mingw() { # NAME: the decorated names of MinGW-w64's libNAME.a
    {
        echo "LIBRARY $1.dll"
        echo "EXPORTS"
        llvm-nm "$mingw_libs/lib$1.a" 2>/dev/null | sed -n 's/^.* [IT] __imp__\(.*\)$/\1/p' | sort -u
    } >"$out/$1.def"
}

from_dll msvcrt
from_dll ntdll
if [ "$machine" = i386 ]; then
    from_mingw kernel32
    from_mingw version
    dlltool_machine=i386
else
    from_dll kernel32
    from_dll version
    dlltool_machine=i386:x86-64
fi
for name in msvcrt ntdll kernel32 version; do
    # -k: the import names lose their @N decoration, as the DLLs export them.
    llvm-dlltool -m $dlltool_machine -k -d "$out/$name.def" -l "$out/$name.lib"
done
