#!/usr/bin/env bash
# Where the decoder's time goes: callgrind (with cache and branch simulation) on the direct core
# decode of one image (default: the corpus camera) in each mode, collecting only inside
# Bench::RunDecodesForProfile. Builds Release with debug information in build/profile; writes
# build/bench/callgrind.mode<M>.out and the per-function summary build/bench/profile.txt.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
shared=${PELLIX_SHARED_DIR:-$(cd .. && pwd)/shared}
image=${1:-$shared/corpus/camera.pgm}
jobs=${PELLIX_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
out=build/bench
mkdir -p "$out"
command -v valgrind >/dev/null || { echo "profile: valgrind is not installed (scripts/bootstrap.sh)" >&2; exit 1; }

cmake -S . -B build/profile -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DPELLIX_BUILD_TESTS=OFF >"$out/profile-configure.log"
cmake --build build/profile -j "$jobs" --target pellix_module pellix_bench_table

decodes=${PELLIX_PROFILE_DECODES:-10}
summary=$out/profile.txt
{
    echo "callgrind (cache and branch simulation) of $decodes core decodes of $(basename "$image"), Release -O3 -g."
    echo "Exclusive counts per pixel: Ir instructions, Bc conditional branches, Bcm of them mispredicted,"
    echo "Bim mispredicted indirect branches, D1mr first-level data read misses."
} >"$summary"
for mode in 0 1; do
    file=$out/callgrind.mode$mode.out
    valgrind --tool=callgrind --cache-sim=yes --branch-sim=yes --callgrind-out-file="$file" \
        --toggle-collect='Bench::RunDecodesForProfile*' \
        build/profile/bin/pellix_bench_table "$image" --mode "$mode" --no-floor \
        --profile "core-m$mode" --profile-decodes "$decodes" >"$out/callgrind.mode$mode.txt" \
        2>"$out/callgrind.mode$mode.log"
    # "profiled N decodes of ... (P pixels each)"
    pixels=$(sed -nE 's/.*\(([0-9]+) pixels each\).*/\1/p' "$out/callgrind.mode$mode.txt")
    {
        echo
        python3 scripts/callgrind_summary.py "$file" --pixels $((decodes * pixels)) --title "== mode $mode =="
    } >>"$summary"
done
cat "$summary"
