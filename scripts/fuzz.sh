#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each for a bounded time on a scratch copy
# of its committed corpus; prints executions, time and findings per target and writes them, with the
# commit fuzzed, to build/fuzz/summary.tsv. The repository's corpora are never written: new inputs stay
# in the scratch folder, and a finding is kept by copying it into fuzz/corpus/<target>/ by hand once it
# is fixed.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# Environment: PELLIX_FUZZ_TARGETS="fuzz_codetables ..." (default: all built), PELLIX_FUZZ_PARALLEL=N
# targets at once (default 4), PELLIX_JOBS=N build jobs (default 8 at most), PELLIX_FUZZ_DIR (default
# build/fuzz). Exit status: 0 without findings, 1 with findings, 2 when the build fails.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: $0 [SECONDS_PER_TARGET]" >&2
    exit 2
fi
build_dir=${PELLIX_FUZZ_DIR:-build/fuzz}
jobs=${PELLIX_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
parallel=${PELLIX_FUZZ_PARALLEL:-4}
work_dir=$build_dir/work
summary=$build_dir/summary.tsv

# The commit whose code is fuzzed, marked when the fuzzed code has uncommitted changes; the
# reliability report calls a run current only for the code of the commit it describes.
code_paths=(image quartocore host tools fuzz ':!fuzz/corpus' ':!fuzz/pending' ':!fuzz/findings.tsv' ':!fuzz/README.md'
    ':!fuzz/make-seeds.py')
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n "$(git status --porcelain --untracked-files=no -- "${code_paths[@]}" 2>/dev/null)" ]]; then
    commit="$commit+changes"
fi

echo "=== configure and build ($build_dir) ==="
mkdir -p "$build_dir"
if ! cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLIX_FUZZ=ON -DPELLIX_BUILD_TESTS=OFF >"$build_dir/configure.log" 2>&1; then
    cat "$build_dir/configure.log" >&2
    exit 2
fi
if ! cmake --build "$build_dir" --target fuzz_all -j "$jobs"; then
    exit 2
fi

if [[ -n "${PELLIX_FUZZ_TARGETS:-}" ]]; then
    read -r -a targets <<<"$PELLIX_FUZZ_TARGETS"
else
    targets=()
    for binary in "$build_dir"/bin/fuzz_*; do
        [[ -x "$binary" ]] && targets+=("$(basename "$binary")")
    done
fi
if ((${#targets[@]} == 0)); then
    echo "no fuzz targets built" >&2
    exit 2
fi

# Runs one target in its scratch folder; everything it says goes to its log.
run_target() {
    local target=$1
    local dir=$work_dir/$target
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    if [[ -d fuzz/corpus/$target ]]; then
        cp -r "fuzz/corpus/$target/." "$dir/corpus/"
    fi
    local start=$SECONDS
    "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
    echo "$? $((SECONDS - start))" >"$dir/result"
}

# The value of one of libFuzzer's final "stat::" lines, or 0.
final_stat() {
    local value
    value=$(sed -nE "s/^stat::$2: *([0-9]+)$/\1/p" "$1" | tail -n 1)
    echo "${value:-0}"
}

echo "=== fuzzing ${#targets[@]} targets for ${seconds} s each, $parallel at once ==="
running=0
for target in "${targets[@]}"; do
    if [[ ! -x "$build_dir/bin/$target" ]]; then
        echo "no such fuzz target: $target" >&2
        exit 2
    fi
    run_target "$target" &
    running=$((running + 1))
    if ((running >= parallel)); then
        wait -n
        running=$((running - 1))
    fi
done
wait

printf 'target\tseconds\texecutions\texec_per_second\tnew_inputs\tcorpus_inputs\tfindings\tstatus\tfinding_files\tcommit\n' \
    >"$summary"
total_findings=0
for target in "${targets[@]}"; do
    dir=$work_dir/$target
    read -r status elapsed <"$dir/result"
    executions=$(final_stat "$dir/log" number_of_executed_units)
    rate=$(final_stat "$dir/log" average_exec_per_sec)
    new_inputs=$(final_stat "$dir/log" new_units_added)
    corpus_inputs=$(find "$dir/corpus" -type f | wc -l)
    mapfile -t findings < <(find "$dir/artifacts" -type f -printf '%f\n' | sort)
    finding_count=${#findings[@]}
    if ((finding_count == 0 && status != 0)); then
        finding_count=1 # the fuzzer stopped on something without writing an input (see the log)
    fi
    state=ok
    ((finding_count > 0)) && state=finding
    total_findings=$((total_findings + finding_count))
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$target" "$elapsed" "$executions" "$rate" "$new_inputs" \
        "$corpus_inputs" "$finding_count" "$state" "$(IFS=,; echo "${findings[*]}")" "$commit" >>"$summary"
    printf '%-20s %6s s %12s executions %8s/s %5s new inputs  %s findings\n' "$target" "$elapsed" \
        "$executions" "$rate" "$new_inputs" "$finding_count"
    for file in "${findings[@]}"; do
        echo "    reproduce: $build_dir/bin/$target $dir/artifacts/$file   (log: $dir/log)"
    done
    if ((finding_count > 0 && ${#findings[@]} == 0)); then
        echo "    fuzzer exit status $status, see $dir/log"
    fi
done
echo "summary: $summary"
((total_findings == 0))
