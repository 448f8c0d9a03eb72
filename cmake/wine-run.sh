#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build's own: no GUI, no debug chatter.
# Usage: wine-run.sh --prefix DIR [--arch win32|win64] PROGRAM [ARGS...]
#        wine-run.sh --prefix DIR [--arch ...] --start-server   (make the prefix, keep one wineserver)
#        wine-run.sh --prefix DIR [--arch ...] --stop-server    (end that wineserver and its processes)
# The architecture is the prefix's: win32 (the default) for 32-bit programs, win64 for 64-bit ones.
set -eu

if [ "${1:-}" != --prefix ] || [ $# -lt 3 ]; then
    echo "usage: $0 --prefix DIR [--arch win32|win64] (PROGRAM [ARGS...] | --start-server | --stop-server)" >&2
    exit 2
fi
WINEPREFIX=$(realpath -m "$2")
shift 2
WINEARCH=win32
if [ "${1:-}" = --arch ]; then
    WINEARCH=$2
    shift 2
fi

export WINEPREFIX
export WINEARCH
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries, no debugger for a crashing test.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix once; parallel callers wait on the lock instead of booting twice.
ensure_prefix() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver --wait
        fi
    ) 9>"$WINEPREFIX.lock"
}

case "$1" in
--start-server)
    ensure_prefix
    # The server detaches; its output must not keep ctest's pipe open. It outlives a missed stop
    # by ten minutes at most.
    wineserver --persistent=600 </dev/null >/dev/null 2>&1 || true
    # The first Wine process starts the system services, which keep its stderr; start them here with
    # no output, or they would hold a test's output pipe open and ctest would wait for ever.
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
--stop-server)
    wineserver --kill </dev/null >/dev/null 2>&1 || true
    ;;
*)
    ensure_prefix
    exec wine "$@"
    ;;
esac
