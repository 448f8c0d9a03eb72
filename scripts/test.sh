#!/usr/bin/env bash
# The project's test command: installs missing tools, then configures, builds and runs the tests of
# each configuration (native Release, native ASan+UBSan, Windows i686 and x86-64 each with MinGW-w64
# and with the Microsoft C++ ABI, all under Wine) and sums them up; the configuration "python"
# installs the Python package with pip into a fresh virtual environment of Debian's python3 and
# runs its pytest suite. PELLIX_TEST_PRESETS (default: "release asan windows-i686
# windows-i686-msvc windows-x86_64 windows-x86_64-msvc python") and PELLIX_JOBS=8 may be set to
# change the run.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
read -r -a presets <<<"${PELLIX_TEST_PRESETS:-release asan windows-i686 windows-i686-msvc windows-x86_64 windows-x86_64-msvc python}"
jobs=${PELLIX_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
log_dir=build/test-logs
mkdir -p "$log_dir"

bash scripts/bootstrap.sh || exit 1

summaries=()
total_passed=0
total_failed=0

# Runs one step, its output both shown and kept in the preset's log.
step() {
    local log=$1
    shift
    echo "+ $*" | tee -a "$log"
    "$@" 2>&1 | tee -a "$log"
}

# Reads "NN% tests passed, F tests failed out of T" from a ctest log; prints "passed failed".
ctest_counts() {
    sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\2 \1/p' "$1" |
        tail -n 1 | awk '{ print $1 - $2, $2 }'
}

# Reads pytest's last line ("N passed, M failed, K errors in S s"); prints "passed failed".
pytest_counts() {
    local line passed failed errors
    line=$(grep -E '^=* ?[0-9]+ (passed|failed|errors?)' "$1" | tail -n 1)
    [[ -n "$line" ]] || return
    passed=$(sed -nE 's/.*\b([0-9]+) passed.*/\1/p' <<<"$line")
    failed=$(sed -nE 's/.*\b([0-9]+) failed.*/\1/p' <<<"$line")
    errors=$(sed -nE 's/.*\b([0-9]+) errors?.*/\1/p' <<<"$line")
    echo "${passed:-0} $((${failed:-0} + ${errors:-0}))"
}

# The Python package as a user installs it: pip from the repository, offline, into a fresh virtual
# environment of /usr/bin/python3 that sees Debian's numpy, Pillow and pytest.
python_package() {
    local log=$1 venv=build/python/venv
    rm -rf "$venv"
    step "$log" /usr/bin/python3 -m venv --system-site-packages "$venv" &&
        PELLIX_JOBS=$jobs step "$log" "$venv/bin/python" -m pip install --no-index --no-cache-dir . &&
        step "$log" "$venv/bin/python" -m pytest -p no:cacheprovider python/tests
}

for preset in "${presets[@]}"; do
    if [[ "$preset" == python ]]; then
        log=$log_dir/python.log
        : >"$log"
        start=$SECONDS
        echo "=== python ==="
        python_package "$log"
        status=$?
        counts=$(pytest_counts "$log")
        if [[ -n "$counts" ]]; then
            read -r passed failed <<<"$counts"
            ((status != 0 && failed == 0)) && failed=1
            total_passed=$((total_passed + passed))
            total_failed=$((total_failed + failed))
            summaries+=("python: $passed passed, $failed failed ($((SECONDS - start)) s)")
        else
            total_failed=$((total_failed + 1))
            summaries+=("python: install or pytest failed, counted as 1 failed ($((SECONDS - start)) s; see $log)")
        fi
        continue
    fi
    log=$log_dir/$preset.log
    ctest_log=$log_dir/$preset.ctest.log
    : >"$log"
    : >"$ctest_log"
    start=$SECONDS
    echo "=== $preset ==="
    if ! step "$log" cmake --preset "$preset"; then
        result="configure failed"
    elif ! step "$log" cmake --build --preset "$preset" -j "$jobs"; then
        result="build failed"
    else
        step "$ctest_log" ctest --preset "$preset" -j "$jobs" --no-tests=error
        ctest_status=$?
        counts=$(ctest_counts "$ctest_log")
        if [[ -z "$counts" ]]; then
            result="ctest ran no test or gave no summary (exit $ctest_status)"
        else
            read -r passed failed <<<"$counts"
            if ((ctest_status != 0 && failed == 0)); then
                failed=1 # ctest failed without a failing test, e.g. a broken fixture or test list
            fi
            total_passed=$((total_passed + passed))
            total_failed=$((total_failed + failed))
            summaries+=("$preset: $passed passed, $failed failed ($((SECONDS - start)) s)")
            continue
        fi
    fi
    # A configuration that did not get to run its tests counts as one failure.
    total_failed=$((total_failed + 1))
    summaries+=("$preset: $result, counted as 1 failed ($((SECONDS - start)) s; see $log)")
done

echo
echo "=== summary ==="
printf '%s\n' "${summaries[@]}"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0))
