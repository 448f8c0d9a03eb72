#!/usr/bin/env python3
"""Turns the benchmark suite's results (build/bench/results.json, written by scripts/bench.sh) into
docs/performance.md. The document is generated: change this script or rerun the suite, never the
document. With --profile, the callgrind summary that scripts/profile.sh writes is included too."""

import argparse
import json
import sys
from pathlib import Path

KIND_TEXT = {
    "module": "this decoder through the loaded module, as a host drives it",
    "core": "this decoder's core (CHuffmanDecoder band loop with the code rebuilds), no module",
    "floor": "serial floor: the stripped per-pixel loop over the same bytes and decode tables",
    "peer": "peer codec on its own lossless encoding of the same quantised image",
}


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def find(results, result_id):
    return next((r for r in results if r["id"] == result_id), None)


def fastest(results, kind, mode):
    rows = [r for r in results if r["kind"] == kind and r["mode"] == mode]
    return min(rows, key=lambda r: r["median_s"]) if rows else None


def summary_table(images):
    lines = [
        "| image | size | ours m0 MP/s | m0 cycles/px | m0 floor cycles/px | ours m1 MP/s | m1 cycles/px "
        "| m1 floor cycles/px |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for image in images:
        results = image["results"]
        m0, m1 = find(results, "module-m0"), find(results, "module-m1")
        f0, f1 = fastest(results, "floor", 0), fastest(results, "floor", 1)
        lines.append(
            f"| {image['name']} | {image['width']} × {image['height']} "
            f"| {fmt(m0 and m0['mp_per_s'], 1)} | {fmt(m0 and m0['cycles_per_pixel'])} "
            f"| {fmt(f0 and f0['cycles_per_pixel'])} "
            f"| {fmt(m1 and m1['mp_per_s'], 1)} | {fmt(m1 and m1['cycles_per_pixel'])} "
            f"| {fmt(f1 and f1['cycles_per_pixel'])} |"
        )
    return lines


def peer_summary_table(images):
    """Each peer's decode time over ours (module) in the peers' mode, and bits per pixel side by side."""
    peers = []
    for image in images:
        for r in image["results"]:
            if r["kind"] == "peer" and r["label"] not in peers:
                peers.append(r["label"])
    if not peers:
        return []
    lines = [
        "| image | ours bits/px | " + " | ".join(f"{p} time / ours, bits/px" for p in peers) + " |",
        "|---|---:|" + "---:|" * len(peers),
    ]
    for image in images:
        results = image["results"]
        ours = find(results, f"module-m{image['peer_mode']}")
        cells = []
        for label in peers:
            r = next((r for r in results if r["label"] == label), None)
            cells.append(f"{fmt(r['time_vs_ours'])}, {fmt(r['bits_per_pixel'], 3)}" if r else "-")
        lines.append(f"| {image['name']} | {fmt(ours and ours['bits_per_pixel'], 3)} | " + " | ".join(cells) + " |")
    return lines


def image_table(image):
    lines = [
        f"### {image['name']} ({image['width']} × {image['height']}, "
        f"{image['width'] * image['height'] / 1e6:.3f} MP; peers store the mode {image['peer_mode']} image)",
        "",
        "| decoder | MP/s | ns/px | cycles/px | bits/px | spread | time / ours |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for r in image["results"]:
        spread = (r["max_s"] - r["min_s"]) / 2 / r["median_s"] * 100 if r["median_s"] else 0
        lines.append(
            f"| {r['label']} | {fmt(r['mp_per_s'], 1)} | {fmt(r['ns_per_pixel'])} "
            f"| {fmt(r['cycles_per_pixel'])} | {fmt(r['bits_per_pixel'], 3)} | ±{spread:.1f} % "
            f"| {fmt(r['time_vs_ours'])} |"
        )
    return lines


def memory_table(images):
    lines = [
        "| image | decoder | peak blocks | peak bytes | doAlloc in construction "
        "| doAlloc while decoding | bands | of those in band attempts |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for image in images:
        for r in image["results"]:
            f = r.get("footprint")
            if not f:
                continue
            attempts = "-" if f["band_attempt_allocations"] < 0 else str(f["band_attempt_allocations"])
            peak_bytes = "-" if f["peak_bytes"] < 0 else str(f["peak_bytes"])
            lines.append(
                f"| {image['name']} | {r['label']} | {f['peak_blocks']} | {peak_bytes} "
                f"| {f['construction_allocations']} | {f['decoding_allocations']} | {f['bands']} | {attempts} |"
            )
    return lines


def peer_forms(images):
    seen = {}
    for image in images:
        for r in image["results"]:
            if r["kind"] == "peer":
                seen.setdefault(r["label"], r["form"])
    return [f"- {label}: {form}." for label, form in seen.items()]


def render(data, profile_text):
    machine, settings, images = data["machine"], data["settings"], data["images"]
    clock = machine["clock_hz"]
    out = [
        "# Performance",
        "",
        "Generated by `scripts/perf_report.py` from the results of `scripts/bench.sh`; do not edit by hand.",
        "",
        "## Machine and build",
        "",
        f"- Processor: {machine['processor']}, {machine['logical_cpus']} logical CPUs; {machine['system']}.",
        f"- Compiler: {machine['compiler']}; build type {machine['build_type']}, flags `{machine['flags'].strip()}`.",
        f"- Clock for cycles per pixel: {clock / 1e6:.1f} MHz ({machine['clock_source']})."
        if clock
        else "- Clock: unknown, so no cycles per pixel.",
        "",
        "## How it is measured",
        "",
        "- Each corpus image is quantised to the 64 levels of a mode (each pixel to the nearest byte of the "
        "mode's level table, the lower of two equally near), and encoded once, as one strip, by the project's "
        "encoder; mode 0 codes against the mask made by thresholding (pixel < 128 is black). Every decoder's "
        "output is checked byte for byte against the quantised image before timing.",
        "- Only decoding is timed: in memory, single thread. A sample runs one decoder's decode a fixed number "
        f"of times (at least {settings['sample_seconds'] * 1000:.0f} ms); {settings['repetitions']} "
        "repetitions are interleaved across all decoders of an image, and the median per decode is reported. "
        "Spread is half the range of the repetitions, relative to the median. The machine is shared, so "
        "single numbers move by some per cent between runs; compare rows of one table.",
        "- Bits per pixel: the stored bytes (for ours the code-table block and the data; the mask of mode 0 is "
        "the host's and not counted) × 8 / pixels. Time / ours: the row's median over the median of this "
        "decoder through the module in the same mode.",
        "",
        "Rows:",
        "",
    ]
    out += [f"- {kind}: {text}." for kind, text in KIND_TEXT.items()]
    out += [
        "- The module rows include creating the decoder (parameters are set up once), pushing the compressed "
        "strip as one chunk and pulling all rows into one buffer; the core rows include constructing the "
        "Huffman decoder and every code rebuild; the floor does no rebuild, classification or end-of-input "
        "test (mode 0 replays the decoder's segments, computed beforehand).",
        "",
        "Peers:",
        "",
    ]
    out += peer_forms(images)
    if settings.get("missing_peers"):
        out += ["", "Missing from this build: " + ", ".join(settings["missing_peers"]) + "."]
    out += ["", "## Summary", "", "This decoder through the module, and the fastest serial floor of the same mode:", ""]
    out += summary_table(images)
    peer_lines = peer_summary_table(images)
    if peer_lines:
        out += ["", "Peers against this decoder (module, the peers' mode; above 1: the peer is slower):", ""]
        out += peer_lines
    out += ["", "## Per image", ""]
    for image in images:
        out += image_table(image) + [""]
    out += [
        "## Decoder memory and allocations",
        "",
        "Framework blocks (doAlloc) live at the peak of one decode beyond those before it, and their bytes "
        "(the allocator's usable size); doAlloc calls during the decoder's construction and during decoding. "
        "Band attempts are counted apart on the core path: the rest of the calls while decoding are the code "
        "rebuilds between bands (Huffman tree nodes).",
        "",
    ]
    out += memory_table(images)
    if profile_text:
        out += ["", "## Profile", "", "```", profile_text.rstrip(), "```"]
    out += [
        "",
        "## Reproducing",
        "",
        "```sh",
        "scripts/bench.sh            # Release build, all corpus images -> build/bench/results.json",
        "scripts/profile.sh          # optional: callgrind of the core decode -> build/bench/profile.txt",
        "python3 scripts/perf_report.py build/bench/results.json docs/performance.md "
        "[--profile build/bench/profile.txt]",
        "# one image, as a table:",
        "build/release/bin/pellix_bench_table ../shared/corpus/camera.pgm --peers --repetitions 15",
        "# the same decoders as Google Benchmark cases:",
        "build/release/bin/pellix_bench ../shared/corpus/camera.pgm",
        "```",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--profile", type=Path, help="callgrind summary to include")
    args = parser.parse_args()
    data = json.loads(args.results.read_text())
    profile_text = args.profile.read_text() if args.profile and args.profile.exists() else ""
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(render(data, profile_text))
    print(f"perf_report: wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
