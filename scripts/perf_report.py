#!/usr/bin/env python3
"""Turns the benchmark suite's results (build/bench/results.json, written by scripts/bench.sh) into
docs/performance.md. The document is generated: change this script or rerun the suite, never the
document. With --profile, the callgrind summary that scripts/profile.sh writes is included too; with
--windows, the same suite's run of the 32-bit Windows build under Wine, set against the native run;
with --strips, the thread scaling of `pellix decode` that scripts/strip_scaling.py measures."""

import argparse
import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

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


def clock_word(machine):
    """Which clock the cycles of a table count, for its headings."""
    return {"core clock": "core", "time-stamp counter": "TSC"}.get(machine.get("clock_kind"), "TSC")


def clock_text(machine):
    clock, kind = machine["clock_hz"], machine.get("clock_kind")
    if not clock:
        return "- Clock: unknown, so no cycles per pixel."
    if kind != "core clock":
        return f"- Clock for cycles per pixel: {clock / 1e6:.1f} MHz ({machine['clock_source']})."
    text = (f"- Clock for cycles per pixel: the core clock, {clock / 1e6:.1f} MHz at the start of the run, found by "
            "timing a chain of dependent register adds (one cycle each) against the steady clock, and measured "
            "again right before and after each image: an image's cycles use the mean of its two, given with its "
            "table. Core cycles are what the decoder costs the processor.")
    tsc = machine.get("tsc_hz")
    if tsc:
        text += (f" The time-stamp counter ticks at a fixed {tsc / 1e6:.1f} MHz; the core clock ran "
                 f"{(clock / tsc - 1) * 100:.0f} % faster at the start, so a figure in the counter's cycles would "
                 f"be about {tsc / clock:.2f} × the one given (the JSON results hold both).")
    return text


def ratio(numerator, denominator):
    if not numerator or not denominator:
        return None
    return numerator / denominator


def summary_table(images, word):
    """Per image: both modes and their floors, mode 0's time per pixel over mode 1's, and each mode's floor
    time over ours (at or above 1: ours is at least as fast as its floor)."""
    lines = [
        f"| image | size | ours m0 MP/s | m0 {word} cycles/px | m0 floor {word} cycles/px | ours m1 MP/s "
        f"| m1 {word} cycles/px | m1 floor {word} cycles/px | m0 / m1 per pixel | m0 floor / ours "
        "| m1 floor / ours |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for image in images:
        results = image["results"]
        m0, m1 = find(results, "module-m0"), find(results, "module-m1")
        f0, f1 = fastest(results, "floor", 0), fastest(results, "floor", 1)
        seconds = lambda r: r and r["median_s"]  # noqa: E731
        lines.append(
            f"| {image['name']} | {image['width']} × {image['height']} "
            f"| {fmt(m0 and m0['mp_per_s'], 1)} | {fmt(m0 and m0['cycles_per_pixel'])} "
            f"| {fmt(f0 and f0['cycles_per_pixel'])} "
            f"| {fmt(m1 and m1['mp_per_s'], 1)} | {fmt(m1 and m1['cycles_per_pixel'])} "
            f"| {fmt(f1 and f1['cycles_per_pixel'])} "
            f"| {fmt(ratio(seconds(m0), seconds(m1)))} | {fmt(ratio(seconds(f0), seconds(m0)))} "
            f"| {fmt(ratio(seconds(f1), seconds(m1)))} |"
        )
    return lines


def peer_labels(images):
    labels = []
    for image in images:
        for r in image["results"]:
            if r["kind"] == "peer" and r["label"] not in labels:
                labels.append(r["label"])
    return labels


def peer_summary_table(images, word):
    """Per peer and image: its decode time over ours (module, the peers' mode), its cycles per pixel and
    its bits per pixel; ours first, as the row the others are set against."""
    peers = peer_labels(images)
    if not peers:
        return []
    lines = [
        "| decoder | " + " | ".join(image["name"] for image in images) + " |",
        "|---|" + "---:|" * len(images),
    ]
    ours = [find(image["results"], f"module-m{image['peer_mode']}") for image in images]
    lines.append("| ours, module | " + " | ".join(
        f"1.00, {fmt(r and r['cycles_per_pixel'], 1)}, {fmt(r and r['bits_per_pixel'], 3)}" for r in ours) + " |")
    for label in peers:
        cells = []
        for image in images:
            r = next((r for r in image["results"] if r["label"] == label), None)
            cells.append(f"{fmt(r['time_vs_ours'])}, {fmt(r['cycles_per_pixel'], 1)}, {fmt(r['bits_per_pixel'], 3)}"
                         if r else "-")
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return [f"Each cell: time / ours, {word} cycles per pixel, bits per pixel.", ""] + lines


def image_clock_text(image, word):
    if not image.get("clock_hz"):
        return ""
    return (f"Cycles per pixel count {word} cycles at {image['clock_hz'] / 1e6:.0f} MHz, the mean of "
            f"{image['clock_before_hz'] / 1e6:.0f} MHz before this image and {image['clock_after_hz'] / 1e6:.0f} "
            "MHz after it.")


def image_table(image, word):
    lines = [
        f"### {image['name']} ({image['width']} × {image['height']}, "
        f"{image['width'] * image['height'] / 1e6:.3f} MP; peers store the mode {image['peer_mode']} image)",
        "",
    ]
    clock = image_clock_text(image, word)
    if clock:
        lines += [clock, ""]
    lines += [
        f"| decoder | MP/s | ns/px | {word} cycles/px | bits/px | spread | time / ours |",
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


WINDOWS_TARGET = 1.3  # the Windows build's time at most this many times the native one
WINDOWS_ROWS = [("module", "module"), ("core", "core")]


def geometric_mean(values):
    values = [v for v in values if v and v > 0]
    if not values:
        return None
    product = 1.0
    for v in values:
        product *= v
    return product ** (1 / len(values))


def windows_section(native, windows):
    """The Windows build's medians over the native ones, per image and mode, and its two floors."""
    machine = windows["machine"]
    native_images = {image["name"]: image for image in native["images"]}
    lines = [
        "## 32-bit Windows build under Wine against native",
        "",
        f"- Build: the `windows-i686` preset, {machine['compiler']}, build type {machine['build_type']}, flags "
        f"`{machine['flags'].strip()}`; run as {machine['system']}, on the same machine, right after the native "
        f"run, with the same suite, images and settings ({windows['settings']['repetitions']} repetitions), "
        "peers left out.",
        f"- Target: the Windows time within {WINDOWS_TARGET}× of the native time. Ratio: Windows median over "
        "native median of the same decoder, image and mode; below 1 the Windows build is faster.",
        "- The framework allocator: a doAlloc and doFree pair (of the small blocks a code rebuild makes) "
        f"costs {fmt(native['machine'].get('allocator_pair_ns'), 1)} ns natively and "
        f"{fmt(machine.get('allocator_pair_ns'), 1)} ns under Wine. Less the allocator: the Windows time less "
        "the decode's doAlloc calls times that difference, over the native time — what the ratio would be "
        "with an allocator as fast as the native one (an estimate).",
        "",
        "| image | mode | native module ms | Windows module ms | module ratio | core ratio | within "
        f"{WINDOWS_TARGET}× | doAlloc calls | less the allocator |",
        "|---|---:|---:|---:|---:|---:|---|---:|---:|",
    ]
    extra_ns = None
    if native["machine"].get("allocator_pair_ns") and machine.get("allocator_pair_ns"):
        extra_ns = machine["allocator_pair_ns"] - native["machine"]["allocator_pair_ns"]
    ratios = []
    for image in windows["images"]:
        base = native_images.get(image["name"])
        if not base:
            continue
        for mode in (0, 1):
            cells, module_ratio = [], None
            for kind, _ in WINDOWS_ROWS:
                here, there = find(base["results"], f"{kind}-m{mode}"), find(image["results"], f"{kind}-m{mode}")
                ratio = there["median_s"] / here["median_s"] if here and there else None
                if kind == "module":
                    module_ratio = ratio
                    cells += [fmt(here and here["median_s"] * 1e3, 3), fmt(there and there["median_s"] * 1e3, 3)]
                cells.append(fmt(ratio))
            if module_ratio is None:
                continue
            ratios.append(module_ratio)
            verdict = "yes" if module_ratio <= WINDOWS_TARGET else "**no**"
            here, there = find(base["results"], f"module-m{mode}"), find(image["results"], f"module-m{mode}")
            footprint = there.get("footprint") or {}
            calls = footprint.get("construction_allocations", 0) + footprint.get("decoding_allocations", 0)
            less = (there["median_s"] - calls * extra_ns * 1e-9) / here["median_s"] if extra_ns and calls else None
            lines.append(f"| {image['name']} | {mode} | " + " | ".join(cells) + f" | {verdict} | {calls or '-'} "
                         f"| {fmt(less)} |")
    within = sum(1 for r in ratios if r <= WINDOWS_TARGET)
    lines += [
        "",
        f"Module ratio: {within} of {len(ratios)} image and mode pairs within {WINDOWS_TARGET}×; geometric mean "
        f"{fmt(geometric_mean(ratios))}, largest {fmt(max(ratios) if ratios else None)}.",
        "",
        "The two bit buffers of the serial floor on each build (MP/s; the buffer ratio is the 64-bit buffer's "
        "time over the 32-bit one's, above 1: the 32-bit buffer is faster):",
        "",
        "| image | mode | native 32-bit/16 | native 64-bit/8 | native buffer ratio | Windows 32-bit/16 "
        "| Windows 64-bit/8 | Windows buffer ratio |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for image in windows["images"]:
        base = native_images.get(image["name"])
        if not base:
            continue
        for mode in (0, 1):
            cells = []
            for results in (base["results"], image["results"]):
                narrow, wide = find(results, f"floor32-m{mode}"), find(results, f"floor64-m{mode}")
                cells += [fmt(narrow and narrow["mp_per_s"], 1), fmt(wide and wide["mp_per_s"], 1),
                          fmt(wide["median_s"] / narrow["median_s"] if narrow and wide else None)]
            lines.append(f"| {image['name']} | {mode} | " + " | ".join(cells) + " |")
    return lines


def windows_cases_section(data):
    """Both Windows builds against native through pellix_bench_cases (scripts/windows_cases.py)."""
    builds = [b for b in data["median_s"] if b != "native"]
    native = data["median_s"]["native"]
    best = data["best_s"]
    lines = [
        "## Both 32-bit Windows builds against native, through one program",
        "",
        "- `pellix_bench_cases` decodes PLX files through the loaded module with the C runtime alone, so "
        "that the Microsoft-ABI build (`windows-i686-msvc`: clang, lld-link, Wine's msvcrt, libc++ headers), "
        "which has no more of a benchmark than that, runs the same program as the MinGW build "
        "(`windows-i686`) and the native one. Each corpus image encoded by the native tool as one strip, "
        "mode 0 with the mask of `--threshold 128`, mode 1 without; every strip through ISimpleCodec, the "
        "data in one chunk, the rows into one image.",
        f"- Median of {data['rounds']} rounds (the builds taking turns) of medians of {data['repetitions']} "
        f"repetitions; load average {data['load_average_before']:.1f} before and "
        f"{data['load_average_after']:.1f} after. Ratio: the Windows time over the native one. Target: "
        f"at most {WINDOWS_TARGET}.",
        "- Best rounds: the ratio of each side's fastest round. Load from other work on the shared machine "
        "only slows a round, and it comes and goes over a run, so the medians of the two sides can come "
        "from different phases of it; the best rounds are what each build does unhindered.",
        "",
        "| image | mode | native ms | "
        + " | ".join(f"{b} ms | {b} ratio | {b} best rounds" for b in builds) + " |",
        "|---|---:|---:|" + "---:|---:|---:|" * len(builds),
    ]
    worst = {b: 0.0 for b in builds}
    worst_best = {b: 0.0 for b in builds}
    marked = lambda ratio: fmt(ratio) if ratio <= WINDOWS_TARGET else f"**{fmt(ratio)}**"  # noqa: E731
    for name in data["cases"]:
        image, _, mode = name.rpartition("-m")
        cells = []
        for build in builds:
            ratio = data["median_s"][build][name] / native[name]
            best_ratio = best[build][name] / best["native"][name]
            worst[build] = max(worst[build], ratio)
            worst_best[build] = max(worst_best[build], best_ratio)
            cells += [fmt(data["median_s"][build][name] * 1e3, 3), marked(ratio), marked(best_ratio)]
        lines.append(f"| {image} | {mode} | {fmt(native[name] * 1e3, 3)} | " + " | ".join(cells) + " |")
    lines += ["", "Largest ratio: " + ", ".join(f"{b} {fmt(worst[b])}" for b in builds)
              + "; of the best rounds: " + ", ".join(f"{b} {fmt(worst_best[b])}" for b in builds) + "."]
    return lines


def ideal_speedup(strip_seconds, workers):
    """The speed-up of perfect threads that take the strips in order as they finish one (as the tool's
    workers do), from each strip's single-thread time."""
    finish = [0.0] * max(1, workers)
    for seconds in strip_seconds:
        earliest = finish.index(min(finish))
        finish[earliest] += seconds
    return sum(strip_seconds) / max(finish) if strip_seconds else None


def strip_label(config):
    return f"{config['strips']} × {config['strip_rows']} rows"


def strips_section(data):
    cpus = data["logical_cpus"]
    first = data["configurations"][0]
    lines = [
        "## Parallel strips: `pellix decode` with threads",
        "",
        f"- The page {data['image']} ({first['width']} × {first['height']}) encoded by `pellix encode` in strips "
        "of 512 and of 256 rows, mode 0 with the mask of `--threshold 128`, mode 1 without; decoded by "
        f"`pellix decode --threads N` (all: no `--threads`, the tool's default of one thread per logical CPU, "
        f"{cpus} here; the tool starts no more workers than there are strips). Every thread count writes the "
        "same image.",
        f"- Command: the whole command as a user runs it. -v: the time the tool prints with -v, from reading "
        "the input to the written output (not the process start and end). First decode: the decode alone, "
        "from memory to memory, in a fresh process (`pellix_bench_strips --first`), as the tool's one decode "
        "runs: the same strip decode through the loaded module (each worker takes the next strip, hands the "
        "module a reference image of its own and copies the rows into the image), on a heap whose pages are "
        f"touched for the first time. Medians of {data['runs']} runs of each, the thread counts interleaved. "
        "Warm decode: the same strips repeated in one process, each decoded straight into its rows of an "
        f"image made once, median of {data['repetitions']} interleaved repetitions.",
        "- Ideal: perfect threads taking the strips in order, from each strip's own warm single-thread time. "
        "Target: a speed-up of at least 0.8 × min(threads, strips).",
        f"- The machine is shared: load average {data['load_average_before']:.1f} before the run and "
        f"{data['load_average_after']:.1f} after it, on {cpus} logical CPUs. Other work takes CPUs from the "
        "workers, most at the thread counts near the number of CPUs.",
        "",
        "Times (medians, ms):",
        "",
        "| strips | mode | threads | workers | command | -v | first decode | warm decode |",
        "|---|---:|---|---:|---:|---:|---:|---:|",
    ]
    keys = ("command_s", "detail_s", "first_s", "alone_s")
    for config in data["configurations"]:
        for row in config["threads"]:
            label = str(row["threads"]) if row["threads"] else f"all ({cpus})"
            cells = [fmt(row.get(key) and row[key] * 1e3, 1) for key in keys]
            lines.append(f"| {strip_label(config)} | {config['mode']} | {label} | {row['workers']} | "
                         + " | ".join(cells) + " |")
    lines += [
        "",
        "Speed-ups over one thread:",
        "",
        "| strips | mode | threads | command | -v | first decode | warm decode | ideal | target "
        "| first decode meets it | warm decode meets it |",
        "|---|---:|---|---:|---:|---:|---:|---:|---:|---|---|",
    ]
    for config in data["configurations"]:
        single = config["threads"][0]
        strip_seconds = [s["median_s"] for s in config["strip_times"]]
        for row in config["threads"][1:]:
            target = 0.8 * min(row["threads"] or cpus, config["strips"])
            speedups = [single[k] / row[k] if single.get(k) and row.get(k) else None for k in keys]
            verdicts = ["yes" if v and v >= target else "**no**" for v in speedups[2:]]
            label = str(row["threads"]) if row["threads"] else f"all ({cpus})"
            lines.append(
                f"| {strip_label(config)} | {config['mode']} | {label} | "
                + " | ".join(fmt(v) for v in speedups)
                + f" | {fmt(ideal_speedup(strip_seconds, row['workers']))} | {target:.1f} | "
                + " | ".join(verdicts) + " |"
            )
    lines += [
        "",
        "Where one thread's whole command goes (medians, ms): the first decode, the rest of -v (reading the "
        "PLX file and the mask, the image memory, loading the module, writing the PGM file) and the process "
        "start and end:",
        "",
        "| strips | mode | command | -v | first decode | rest of -v | start and end |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for config in data["configurations"]:
        row = config["threads"][0]
        detail = row["detail_s"]
        lines.append(
            f"| {strip_label(config)} | {config['mode']} | {fmt(row['command_s'] * 1e3, 1)} "
            f"| {fmt(detail and detail * 1e3, 0)} | {fmt(row['first_s'] * 1e3, 1)} "
            f"| {fmt(detail and (detail - row['first_s']) * 1e3, 1)} "
            f"| {fmt(detail and (row['command_s'] - detail) * 1e3, 1)} |"
        )
    return lines


def whole_command_section(data):
    """The whole `pellix decode` against the decode alone (scripts/whole_command.py)."""
    cpus = data["logical_cpus"]
    lines = [
        "## The whole command against the decode alone",
        "",
        f"- `pellix decode IN.plx [--reference MASK.pbm] -o OUT.pgm --threads N`, as a user runs it: a fresh "
        "process that reads the PLX file (and the mask), decodes and writes a new PGM file (the output of the "
        "run before is removed first, untimed); /dev/null: the same command writing into /dev/null, without "
        f"what the file system costs. The page doc-text.pgm and its top left 1700 × 2200, in strips of "
        f"{data['strip_rows']} rows, mode 0 with the mask of `--threshold 128`, mode 1 without; one thread "
        f"and all ({cpus}: the tool starts no more workers than there are strips).",
        "- Decode alone: `pellix_bench_strips` on the same file and threads, the strips decoded through the "
        "loaded module from memory to memory as the tool shares them out, repeated in one process, each "
        "straight into its rows of an image made once (warm, median of "
        f"{data['repetitions']}); first: the first decode of a fresh process. Ratio: the command over the warm "
        "decode alone. Target: at most 2.",
        f"- A command that does nothing (`pellix --version`) takes {fmt(data['version_command_s'] * 1e3, 1)} "
        "ms here: starting a process and loading the C++ runtime. Medians of "
        f"{data['runs']} runs; the machine is shared (load average {data['load_average_before']:.1f} before, "
        f"{data['load_average_after']:.1f} after).",
        "",
        "| image | mode | threads | command ms | into /dev/null ms | decode alone ms | ratio | within 2× "
        "| first decode ms | command over first decode |",
        "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|",
    ]
    for row in data["rows"]:
        ratio = row["command_s"] / row["alone_s"]
        lines.append(
            f"| {row['image']} ({row['width']} × {row['height']}) | {row['mode']} | {row['threads']} "
            f"| {fmt(row['command_s'] * 1e3, 1)} | {fmt(row['null_s'] * 1e3, 1)} | {fmt(row['alone_s'] * 1e3, 1)} "
            f"| {fmt(ratio)} | {'yes' if ratio <= 2 else '**no**'} | {fmt(row['first_s'] * 1e3, 1)} "
            f"| {fmt(row['command_s'] / row['first_s'])} |")
    lines += [
        "",
        "Speed-up of the whole command on all threads over one thread (target: at least 0.6 × min(threads, "
        "strips)):",
        "",
        "| image | mode | strips | threads | speed-up | into /dev/null | decode alone (warm) | target | met |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    by_key = {}
    for row in data["rows"]:
        by_key.setdefault((row["image"], row["mode"]), []).append(row)
    for (image, mode), rows in by_key.items():
        single, many = min(rows, key=lambda r: r["threads"]), max(rows, key=lambda r: r["threads"])
        if single is many:
            continue
        speedup = single["command_s"] / many["command_s"]
        target = 0.6 * min(many["threads"], many["strips"])
        lines.append(f"| {image} | {mode} | {many['strips']} | {many['threads']} | {fmt(speedup)} "
                     f"| {fmt(single['null_s'] / many['null_s'])} | {fmt(single['alone_s'] / many['alone_s'])} "
                     f"| {target:.1f} "
                     f"| {'yes' if speedup >= target else '**no**'} |")
    return lines


def tool_memory_section(data):
    image = data["image"]
    pixel_mb = image["pixel_bytes"] / 1e6
    lines = [
        "## Peak memory of `pellix`",
        "",
        f"{image['name']}: {image['width']} × {image['height']}, {pixel_mb:.1f} MB of pixels. Each step is a "
        "fresh process; peak resident set as `/usr/bin/time` reports it, the lowest of three runs. \"before\" is the tool as it was before the image was written band by band "
        f"(its encode has no threads); \"all\" is {data['threads_all']} threads. Strips of 512 rows.",
        "",
        "| step | tool | threads | compressed MB | peak MB | peak / pixels | seconds |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    for run in sorted(data["runs"], key=lambda r: (r["step"], r["threads"], r["tool"] != "before")):
        threads = "all" if run["threads"] == data["threads_all"] and run["threads"] != 1 else str(run["threads"])
        peak_mb = run["peak_kb"] * 1024 / 1e6
        lines.append(
            f"| {run['step']} | {run['tool']} | {threads} | {run['compressed_bytes'] / 1e6:.1f} | {peak_mb:.0f} "
            f"| {peak_mb / pixel_mb:.2f} | {run['seconds']:.2f} |"
        )
    return lines


CHUNKING_TITLE = "## Input in small chunks"


def chunking_section(after, before):
    """The tables of bench/benchchunking.cpp: after is (source, table), before too or None."""
    lines = [
        CHUNKING_TITLE,
        "",
        "`pellix_bench_chunking` decodes one strip through the decoder object, from memory to memory, pushing "
        "it in one chunk and in chunks of 1 B, 97 B, 4 KiB and 64 KiB and pulling into 64 KiB buffers after "
        "every push. Each cell is the decode's time and its ratio to the one-chunk time (the same bytes, so "
        "also per byte); a decode that ran past the time limit gives a lower bound from the part it got "
        "through. Each time is the best of three (in the table from before, one run for the chunked "
        "decodes). With 1-byte chunks every byte costs a push and a pull of its own, and every other pull "
        "a band attempt that decodes the few pixels of one more word: a cost per call that resuming cannot "
        "take away.",
        "",
        f"After, measured at {after[0]}: band attempts resume where the last one ran out of input, and the "
        "input queue appends into spare room of its block.",
        "",
    ]
    lines += after[1].strip().splitlines()
    if before:
        lines += ["", f"Before, measured at {before[0]}: every push decoded the pending band again from its "
                  "first byte, and every join copied all unread bytes into a new block.", ""]
        lines += before[1].strip().splitlines()
    return lines


def replace_chunking_section(text, section):
    """`text` with its chunking section replaced by `section`, or with it put before the last section."""
    lines = text.rstrip("\n").split("\n")
    if CHUNKING_TITLE in lines:
        start = lines.index(CHUNKING_TITLE)
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
        lines[start:end] = section + [""]
    else:
        end = max(i for i, line in enumerate(lines) if line.startswith("## "))
        lines[end:end] = section + [""]
    return "\n".join(lines) + "\n"


def render(data, profile_text, windows=None, strips=None, source=None, tool_memory=None, whole_command=None,
           windows_cases=None):
    machine, settings, images = data["machine"], data["settings"], data["images"]
    word = clock_word(machine)
    out = [
        "# Performance",
        "",
        "Generated by `scripts/perf_report.py` from the results of `scripts/bench.sh`; do not edit by hand."
        + (f" Measured at {source}." if source else ""),
        "",
        "## Machine and build",
        "",
        f"- Processor: {machine['processor']}, {machine['logical_cpus']} logical CPUs; {machine['system']}.",
        f"- Compiler: {machine['compiler']}; build type {machine['build_type']}, flags `{machine['flags'].strip()}`.",
        clock_text(machine),
        "",
        "## How it is measured",
        "",
        "- Each corpus image is quantised to the 64 levels of a mode (each pixel to the nearest byte of the "
        "mode's level table, the lower of two equally near), and encoded once, as one strip, by the project's "
        "encoder; mode 0 codes against the mask made by thresholding (pixel < 128 is black). Every decoder's "
        "output is checked byte for byte against the quantised image before timing.",
        "- Every decoder writes into an output buffer allocated once per decoder, before timing, and reused by "
        "each decode (and WebP into an RGB buffer made the same way). What a library allocates inside its own "
        "decode is timed with it, as its users meet it: QOI's qoi_decode returns an RGB image it allocates on "
        "every call (three bytes per grey pixel, its interface has no other way), libpng's read structures, "
        "libspng's context and libjxl's decoder are made per decode, as their users make one per image; zstd's "
        "context and libdeflate's decompressor are made once and reused, as their interfaces intend.",
        "- Only decoding is timed: in memory, single thread. A sample runs one decoder's decode a fixed number "
        f"of times (at least {settings['sample_seconds'] * 1000:.0f} ms); {settings['repetitions']} "
        "repetitions are interleaved across all decoders of an image, and the median per decode is reported. "
        "Spread is half the range of the repetitions, relative to the median. The machine is shared, so "
        "single numbers move by some per cent between runs; compare rows of one table.",
        "- Bits per pixel: the stored bytes (for ours the code-table block and the data; the mask of mode 0 is "
        "the host's and not counted) × 8 / pixels; WebP and QOI store the grey image as RGB and are counted, like every decoder, per grey pixel. Time / ours: the row's median over the median of this "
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
    out += ["", "## Summary", "", "This decoder through the module, and the fastest serial floor of the same mode. "
            "m0 / m1: mode 0's time per pixel over mode 1's (target: at most 1.25). Floor / ours: the floor's time "
            "over ours (target in mode 0: at least 1, that is ours at least as fast as its floor):", ""]
    out += summary_table(images, word)
    peer_lines = peer_summary_table(images, word)
    if peer_lines:
        out += ["", "Peers against this decoder (module, the peers' mode; above 1: the peer is slower):", ""]
        out += peer_lines
    out += ["", "## Per image", ""]
    for image in images:
        out += image_table(image, word) + [""]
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
    if windows:
        out += [""] + windows_section(data, windows)
    if windows_cases:
        out += [""] + windows_cases_section(windows_cases)
    if strips:
        out += [""] + strips_section(strips)
    if whole_command:
        out += [""] + whole_command_section(whole_command)
    if tool_memory:
        out += [""] + tool_memory_section(tool_memory)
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
        "[--profile build/bench/profile.txt] [--windows build/bench/results-windows.json] "
        "[--strips build/bench/strips.json] [--tool-memory build/bench/tool-memory.json] "
        "[--whole-command build/bench/whole-command.json] [--windows-cases build/bench/windows-cases.json] "
        "[--chunking build/bench/chunking.md]",
        "python3 scripts/tool_memory.py --tool build/release/bin/pellix [--before OLD/pellix]  # peak memory",
        "# the chunking table alone, into the existing report:",
        "build/release/bin/pellix_bench_chunking > build/bench/chunking.md",
        "python3 scripts/perf_report.py - docs/performance.md --chunking build/bench/chunking.md --chunking-only "
        "--source \"commit $(git describe --always --dirty)\"",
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
    parser.add_argument("--windows", type=Path, help="the suite's results of the Windows build under Wine")
    parser.add_argument("--strips", type=Path, help="the thread scaling of scripts/strip_scaling.py")
    parser.add_argument("--tool-memory", type=Path, help="the peak memory of scripts/tool_memory.py")
    parser.add_argument("--whole-command", type=Path, help="the whole command of scripts/whole_command.py")
    parser.add_argument("--windows-cases", type=Path, help="both Windows builds of scripts/windows_cases.py")
    parser.add_argument("--source", help="the source measured, e.g. the commit")
    parser.add_argument("--chunking", type=Path, help="the table of pellix_bench_chunking")
    parser.add_argument("--chunking-before", type=Path, default=ROOT / "bench" / "results" / "chunking-before.md",
                        help="the same table measured before the change it compares with; its first line names "
                             "the source measured")
    parser.add_argument("--chunking-only", action="store_true",
                        help="only put the chunking section into OUTPUT, which must exist; RESULTS is not read")
    args = parser.parse_args()
    chunking = None
    if args.chunking and args.chunking.exists():
        before = None
        if args.chunking_before.exists():
            first, _, table = args.chunking_before.read_text().partition("\n")
            before = (first.strip(), table)
        chunking = chunking_section((args.source or "this checkout", args.chunking.read_text()), before)
    if args.chunking_only:
        if not chunking:
            parser.error("--chunking-only needs --chunking")
        args.output.write_text(replace_chunking_section(args.output.read_text(), chunking))
        print(f"perf_report: put the chunking section into {args.output}", file=sys.stderr)
        return
    data = json.loads(args.results.read_text())
    profile_text = args.profile.read_text() if args.profile and args.profile.exists() else ""
    optional = [
        json.loads(p.read_text()) if p and p.exists() else None
        for p in (args.windows, args.strips, args.tool_memory, args.whole_command, args.windows_cases)
    ]
    args.output.parent.mkdir(parents=True, exist_ok=True)
    text = render(data, profile_text, *optional[:2], source=args.source, tool_memory=optional[2],
                  whole_command=optional[3], windows_cases=optional[4])
    args.output.write_text(replace_chunking_section(text, chunking) if chunking else text)
    print(f"perf_report: wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
