#!/usr/bin/env bash
# The benchmark suite on the corpus: builds Release (build/release), times this decoder (module and
# core, modes 0 and 1), the serial floor and the peer codecs (PNG through libpng and libspng, lossless
# WebP, QOI, JPEG-LS, lossless JPEG XL at efforts 1 and 7, zlib, libdeflate at levels 1 and 6, zstd,
# lz4: each one whose Debian package scripts/bootstrap.sh could install) on every corpus image, and
# writes the raw results to build/bench/results.json (and Google Benchmark's own run to
# build/bench/gbench.json). Cycles per pixel count the core's clock, measured by the suite.
# Two optional steps follow: the thread scaling of `pellix decode` on the corpus page of several
# strips (scripts/strip_scaling.py -> build/bench/strips.json), and, when the MinGW cross compiler and
# Wine are installed, the same suite from the 32-bit Windows build (preset windows-i686) under Wine
# (build/bench/results-windows.json), set against the native run; then both 32-bit Windows builds, the
# Microsoft-ABI one (windows-i686-msvc) too, against native through pellix_bench_cases on the same
# files (scripts/windows_cases.py -> build/bench/windows-cases.json).
# With --report it also regenerates docs/performance.md from them (scripts/perf_report.py), with the
# profile of scripts/profile.sh when there is one.
# PELLIX_BENCH_REPETITIONS (15), PELLIX_BENCH_SAMPLE_MS (50), PELLIX_SHARED_DIR and PELLIX_JOBS change
# the run, PELLIX_BENCH_SOURCE what the report says was measured (default: the commit, "-dirty" with
# changes); PELLIX_BENCH_GBENCH=0, PELLIX_BENCH_STRIPS=0, PELLIX_BENCH_WINDOWS=0 and
# PELLIX_BENCH_CHUNKING=0 and PELLIX_BENCH_WHOLE_COMMAND=0 (the whole `pellix decode` against the
# decode alone, scripts/whole_command.py -> build/bench/whole-command.json) skip those steps.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
report=0
for argument in "$@"; do
    case $argument in
    --report) report=1 ;;
    *) echo "usage: scripts/bench.sh [--report]" >&2 && exit 2 ;;
    esac
done

shared=${PELLIX_SHARED_DIR:-$(cd .. && pwd)/shared}
corpus=$shared/corpus
images=(camera coins motorcycle page text doc-text)
jobs=${PELLIX_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
out=build/bench
mkdir -p "$out"
# Results of optional steps of an earlier run must not reach this run's report.
rm -f "$out/strips.json" "$out/results-windows.json" "$out/whole-command.json" "$out/windows-cases.json"

bash scripts/bootstrap.sh || exit 1
read -r load _ </proc/loadavg
echo "bench: load average $load on $(nproc) logical CPUs; other work on the machine moves the numbers"
cmake --preset release >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
grep -E '^-- bench:' "$out/configure.log" || true
cmake --build --preset release -j "$jobs" --target pellix_module pellix_bench_table pellix_bench_strips pellix \
    $(grep -q 'pellix_bench is not built' "$out/configure.log" || echo pellix_bench)

paths=()
for image in "${images[@]}"; do
    [[ -f "$corpus/$image.pgm" ]] || { echo "bench: $corpus/$image.pgm is missing" >&2; exit 1; }
    paths+=("$corpus/$image.pgm")
done

suite_options=(--repetitions "${PELLIX_BENCH_REPETITIONS:-15}" --sample-ms "${PELLIX_BENCH_SAMPLE_MS:-50}")
build/release/bin/pellix_bench_table "${paths[@]}" --peers "${suite_options[@]}" \
    --json "$out/results.json" | tee "$out/results.txt"

# The Windows build right after the native run, so that both meet the machine in a like state.
windows_step() {
    if ! command -v i686-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        echo "bench: no MinGW cross compiler or Wine; the Windows run is skipped"
        return 0
    fi
    cmake --preset windows-i686 >"$out/configure-windows.log" 2>&1 || { cat "$out/configure-windows.log"; return 1; }
    cmake --build --preset windows-i686 -j "$jobs" --target pellix_module pellix_bench_table || return 1
    echo "bench: the suite from the 32-bit Windows build under Wine"
    cmake/wine-run.sh --prefix build/windows-i686/wineprefix build/windows-i686/bin/pellix_bench_table.exe \
        "${paths[@]}" "${suite_options[@]}" --json "$out/results-windows.json" | tee "$out/results-windows.txt"
}
# Both 32-bit Windows builds, the Microsoft-ABI one included (which has no more of a benchmark than
# pellix_bench_cases), against native on the same files through one program.
windows_cases_step() {
    if ! command -v i686-w64-mingw32-g++-posix >/dev/null || ! command -v clang++-14 >/dev/null ||
        ! command -v wine >/dev/null; then
        echo "bench: no MinGW or clang cross compiler, or no Wine; the Windows cases are skipped"
        return 0
    fi
    cmake --preset windows-i686-msvc >"$out/configure-windows-msvc.log" 2>&1 ||
        { cat "$out/configure-windows-msvc.log"; return 1; }
    cmake --build --preset windows-i686-msvc -j "$jobs" --target pellix_module pellix_bench_cases || return 1
    cmake --build --preset windows-i686 -j "$jobs" --target pellix_bench_cases || return 1
    cmake --build --preset release -j "$jobs" --target pellix_bench_cases || return 1
    echo "bench: pellix_bench_cases natively and from both 32-bit Windows builds under Wine"
    python3 scripts/windows_cases.py --tool build/release/bin/pellix --native build/release/bin/pellix_bench_cases \
        --windows windows-i686=build/windows-i686/bin/pellix_bench_cases.exe \
        --windows windows-i686-msvc=build/windows-i686-msvc/bin/pellix_bench_cases.exe \
        --corpus "$corpus" --out-dir "$out/windows-cases" --json "$out/windows-cases.json"
}
if [[ "${PELLIX_BENCH_WINDOWS:-1}" != 0 ]]; then
    windows_step || echo "bench: the Windows run failed; the report goes without it" >&2
    windows_cases_step || echo "bench: the Windows cases failed; the report goes without them" >&2
fi

if [[ "${PELLIX_BENCH_STRIPS:-1}" != 0 ]]; then
    echo "bench: pellix decode with threads on $(basename "$corpus/doc-text.pgm") ($(nproc) logical CPUs)"
    python3 scripts/strip_scaling.py --tool build/release/bin/pellix \
        --bench-strips build/release/bin/pellix_bench_strips --image "$corpus/doc-text.pgm" \
        --out-dir "$out/strips" --json "$out/strips.json"
fi

if [[ "${PELLIX_BENCH_WHOLE_COMMAND:-1}" != 0 ]]; then
    echo "bench: the whole pellix decode against the decode alone"
    python3 scripts/whole_command.py --tool build/release/bin/pellix \
        --bench-strips build/release/bin/pellix_bench_strips --image "$corpus/doc-text.pgm" \
        --out-dir "$out/whole-command" --json "$out/whole-command.json"
fi

if [[ "${PELLIX_BENCH_TOOL_MEMORY:-1}" != 0 ]]; then
    echo "bench: peak memory of pellix on $(basename "$corpus/doc-text.pgm") tiled 4 x 4"
    python3 scripts/tool_memory.py --tool build/release/bin/pellix --corpus "$corpus" \
        --out "$out/tool-memory.json"
fi

if [[ "${PELLIX_BENCH_CHUNKING:-1}" != 0 ]]; then
    echo "bench: the cost of small input chunks (pellix_bench_chunking)"
    build/release/bin/pellix_bench_chunking --corpus "$corpus" | tee "$out/chunking.md"
fi

if [[ "${PELLIX_BENCH_GBENCH:-1}" != 0 && -x build/release/bin/pellix_bench ]]; then
    build/release/bin/pellix_bench "${paths[@]}" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_out="$out/gbench.json" \
        --benchmark_out_format=json >"$out/gbench.txt"
    echo "Google Benchmark run: $out/gbench.txt"
fi
echo "results: $out/results.json (the whole run took $SECONDS s)"

if ((report)); then
    source=${PELLIX_BENCH_SOURCE:-commit $(git describe --always --dirty 2>/dev/null || echo unknown)}
    python3 scripts/perf_report.py "$out/results.json" docs/performance.md --profile "$out/profile.txt" \
        --windows "$out/results-windows.json" --strips "$out/strips.json" \
        --tool-memory "$out/tool-memory.json" --whole-command "$out/whole-command.json" \
        --windows-cases "$out/windows-cases.json" \
        --chunking "$out/chunking.md" --source "$source"
fi
