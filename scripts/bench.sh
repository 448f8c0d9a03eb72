#!/usr/bin/env bash
# The benchmark suite on the corpus: builds Release (build/release), times this decoder (module and
# core, modes 0 and 1), the serial floor and the peer codecs on every corpus image, and writes the raw
# results to build/bench/results.json (and Google Benchmark's own run to build/bench/gbench.json).
# With --report it also regenerates docs/performance.md from them (scripts/perf_report.py), with the
# profile of scripts/profile.sh when there is one.
# PELLIX_BENCH_REPETITIONS (15), PELLIX_BENCH_SAMPLE_MS (50), PELLIX_SHARED_DIR and PELLIX_JOBS change
# the run; PELLIX_BENCH_GBENCH=0 skips the Google Benchmark run.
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

bash scripts/bootstrap.sh || exit 1
cmake --preset release >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
grep -E '^-- bench:' "$out/configure.log" || true
cmake --build --preset release -j "$jobs" --target pellix_module pellix_bench_table \
    $(grep -q 'pellix_bench is not built' "$out/configure.log" || echo pellix_bench)

paths=()
for image in "${images[@]}"; do
    [[ -f "$corpus/$image.pgm" ]] || { echo "bench: $corpus/$image.pgm is missing" >&2; exit 1; }
    paths+=("$corpus/$image.pgm")
done

build/release/bin/pellix_bench_table "${paths[@]}" --peers \
    --repetitions "${PELLIX_BENCH_REPETITIONS:-15}" --sample-ms "${PELLIX_BENCH_SAMPLE_MS:-50}" \
    --json "$out/results.json" | tee "$out/results.txt"

if [[ "${PELLIX_BENCH_GBENCH:-1}" != 0 && -x build/release/bin/pellix_bench ]]; then
    build/release/bin/pellix_bench "${paths[@]}" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_out="$out/gbench.json" \
        --benchmark_out_format=json >"$out/gbench.txt"
    echo "Google Benchmark run: $out/gbench.txt"
fi
echo "results: $out/results.json"

if ((report)); then
    python3 scripts/perf_report.py "$out/results.json" docs/performance.md --profile "$out/profile.txt"
fi
