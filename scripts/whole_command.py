#!/usr/bin/env python3
"""The whole `pellix decode` command against the decode alone, at the same thread count: the page
(doc-text of the corpus) and a crop of it (its top left 1700 x 2200, a letter page at 200 dpi), in
both modes, in strips of 256 rows, on one thread and on all. Each run of the command is a fresh
process that writes a new file (the output of the run before is removed first, untimed), and again
into /dev/null, which leaves out what the file system costs. The decode alone is pellix_bench_strips
on the same file and threads: repeated in one process (warm, as `pellix bench` times it) and the
first decode of a fresh process. Every thread count must write the same image. Writes JSON
(scripts/perf_report.py --whole-command reads it)."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from strip_scaling import encode, first_decode_command, run, time_decode_alone  # noqa: E402
from tool_memory import read_pgm  # noqa: E402

STRIP_ROWS = 256
THREADS = [1, 0]  # 0: the tool's default, one thread per logical CPU
CROP = (1700, 2200)


def write_crop(source, target, width, height):
    full_width, full_height, pixels = read_pgm(source)
    width, height = min(width, full_width), min(height, full_height)
    rows = b"".join(pixels[y * full_width:y * full_width + width] for y in range(height))
    target.write_bytes(b"P5\n%d %d\n255\n" % (width, height) + rows)


def whole_command(tool, plx, mask, threads, output):
    command = [tool, "decode", plx, "-o", output, "-q", "--threads", threads or os.cpu_count()]
    return command + (["--reference", mask] if mask else [])


def timed(command):
    start = time.perf_counter()
    subprocess.run([str(c) for c in command], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure(tool, bench, plx, mask, runs, out_dir):
    """Per thread count: the command into a new file, into /dev/null, and the first decode of a
    fresh process, interleaved in every round."""
    samples = {t: {"file": [], "null": [], "first": []} for t in THREADS}
    outputs = {t: out_dir / f"{plx.stem}-t{t}.pgm" for t in THREADS}
    for _ in range(runs):
        for threads in THREADS:
            outputs[threads].unlink(missing_ok=True)
            samples[threads]["file"].append(timed(whole_command(tool, plx, mask, threads, outputs[threads])))
            samples[threads]["null"].append(timed(whole_command(tool, plx, mask, threads, "/dev/null")))
            first = run(first_decode_command(bench, plx, mask, threads or os.cpu_count()))
            samples[threads]["first"].append(float(first.stdout))
    single = outputs[THREADS[0]].read_bytes()
    if any(outputs[t].read_bytes() != single for t in THREADS[1:]):
        sys.exit(f"whole_command: {plx.name}: the thread counts wrote different images")
    return samples, outputs[THREADS[0]]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, type=Path, help="the pellix program")
    parser.add_argument("--bench-strips", required=True, type=Path, help="the pellix_bench_strips program")
    parser.add_argument("--image", required=True, type=Path, help="the page (PGM)")
    parser.add_argument("--out-dir", required=True, type=Path, help="for the encoded and decoded files")
    parser.add_argument("--json", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=15, help="runs of each command")
    parser.add_argument("--repetitions", type=int, default=9, help="repetitions of the decode alone")
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)

    crop = args.out_dir / "crop.pgm"
    write_crop(args.image, crop, *CROP)
    load_before = os.getloadavg()
    rows = []
    for image in (args.image, crop):
        for mode in (0, 1):
            folder = args.out_dir / image.stem
            folder.mkdir(exist_ok=True)
            plx, mask, strips = encode(args.tool, image, mode, STRIP_ROWS, folder)
            samples, expect = measure(args.tool, args.bench_strips, plx, mask, args.runs, folder)
            alone = time_decode_alone(args.bench_strips, plx, mask, expect, args.repetitions, folder)
            warm = {entry["threads"]: entry["median_s"] for entry in alone["threads"]}
            for threads in THREADS:
                s = samples[threads]
                rows.append({
                    "image": image.name, "width": alone["width"], "height": alone["height"], "mode": mode,
                    "strips": strips, "threads": threads or os.cpu_count(),
                    "command_s": statistics.median(s["file"]), "command_samples_s": s["file"],
                    "null_s": statistics.median(s["null"]), "null_samples_s": s["null"],
                    "first_s": statistics.median(s["first"]), "first_samples_s": s["first"],
                    "alone_s": warm[threads],
                })
                r = rows[-1]
                print(f"whole_command: {image.name} mode {mode}, {r['threads']} threads: command "
                      f"{r['command_s'] * 1e3:.1f} ms ({r['null_s'] * 1e3:.1f} into /dev/null), decode alone "
                      f"{r['alone_s'] * 1e3:.1f} ms warm, {r['first_s'] * 1e3:.1f} ms first: "
                      f"{r['command_s'] / r['alone_s']:.2f}x")
    start = statistics.median(timed([args.tool, "--version"]) for _ in range(args.runs))
    data = {
        "logical_cpus": os.cpu_count(),
        "strip_rows": STRIP_ROWS,
        "runs": args.runs,
        "repetitions": args.repetitions,
        "load_average_before": load_before[0],
        "load_average_after": os.getloadavg()[0],
        "version_command_s": start,
        "rows": rows,
    }
    args.json.write_text(json.dumps(data, indent=1) + "\n")


if __name__ == "__main__":
    main()
