#!/usr/bin/env bash
# The first thing to run on a fresh machine: installs what the build needs (scripts/bootstrap.sh),
# builds the Release tool and module, decodes every sample in samples/ through the module with the
# tool and checks the result against the sample's original picture. Exits non-zero on any failure.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
say() { echo "demo: $*"; }
fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}
# Runs a build step quietly; its output is shown only when it fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        fail "$*"
    fi
    rm -f "$log"
}
milliseconds() { echo $(($(date +%s%N) / 1000000)); }

bash scripts/bootstrap.sh || fail "scripts/bootstrap.sh could not provide the packages the build needs"

start=$(milliseconds)
quietly cmake --preset release
quietly cmake --build --preset release --target pellix pellix_module
tool=build/release/bin/pellix
module=build/release/bin/Image.Codec.PellixLossless.so
[[ -x "$tool" && -f "$module" ]] || fail "the build made no $tool and $module"
say "built $tool and the module $(basename "$module") (Release) in $((($(milliseconds) - start) / 1000)) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
samples=(samples/*.plx)
((${#samples[@]} > 0)) || fail "no samples/*.plx"
for plx in "${samples[@]}"; do
    base=${plx%.plx}
    original=$base.pgm
    [[ -f "$original" ]] || fail "$plx has no original picture $original"
    # A mode-0 sample comes with its reference image; mode 1 needs none.
    mask=()
    mode=(--mode 1)
    if [[ -f "$base.pbm" ]]; then
        mask=(--reference "$base.pbm")
        mode=("${mask[@]}")
    fi
    decoded=$work/$(basename "$base").pgm

    start=$(milliseconds)
    details=$("$tool" decode "$plx" "${mask[@]}" -o "$decoded" -v 2>&1) || fail "$details"
    elapsed=$(($(milliseconds) - start))
    # "decoded X: W x H, mode M, N strips, B bits per pixel, in S s"
    read -r width height <<<"$(sed -n 's/.*: \([0-9]*\) x \([0-9]*\),.*/\1 \2/p' <<<"$details")"
    rest=${details#*, }
    say "$plx: $(wc -c <"$plx") bytes for $width x $height pixels ($((width * height)) bytes), ${rest%, in *}"

    # The PLX holds the original quantised to the mode's levels ...
    check=$("$tool" verify "$original" "${mode[@]}" --plx "$plx" 2>&1) || fail "$check"
    # ... and the file the tool wrote holds exactly what the PLX decodes to.
    "$tool" verify "$decoded" "${mode[@]}" --plx "$plx" --exact -q 2>&1 || fail "the decoded $decoded"
    change=$(sed -n 's/.*largest change \([0-9]*\).*/\1/p' <<<"$check")
    say "decoded through the module in $elapsed ms; the result equals $original quantised to 64 levels" \
        "(largest change $change)"
done
say "OK"
