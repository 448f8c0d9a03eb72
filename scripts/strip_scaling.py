#!/usr/bin/env python3
"""How `pellix decode` of a large page of several strips scales with threads. Encodes the page with
the tool in both modes at two strip heights, then times (a) the whole command, as a user runs it,
(b) the time the tool itself prints with -v (reading the input, decoding, writing the output; not the
process start and end), and the decode alone, from memory to memory, by pellix_bench_strips, which
shares out the strips as the tool does: (c) the first decode of a fresh process, as the tool's one
decode runs, and (d) the decode repeated in one process, warm, with each strip's own time. Every
thread count must write the same image. Writes JSON (scripts/perf_report.py --strips reads it)."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

THREADS = [1, 2, 4, 0]  # 0: the tool's default, one thread per logical CPU
STRIP_ROWS = [512, 256]
DETAIL_TIME = re.compile(r"decoded .* in ([0-9.]+) s$", re.MULTILINE)


def run(command):
    return subprocess.run([str(c) for c in command], check=True, capture_output=True, text=True)


def encode(tool, image, mode, rows, out_dir):
    plx = out_dir / f"m{mode}-r{rows}.plx"
    mask = out_dir / "mask.pbm"
    mode_options = ["--threshold", "128", "--mask-out", mask] if mode == 0 else ["--mode", "1"]
    run([tool, "encode", image, *mode_options, "-o", plx, "--strip-rows", rows, "-q"])
    strips = int(re.search(r"(\d+) strips?", run([tool, "info", plx]).stdout).group(1))
    return plx, (mask if mode == 0 else None), strips


def decode_command(tool, plx, mask, threads, output):
    command = [tool, "decode", plx, "-o", output, "-v"]
    if mask:
        command += ["--reference", mask]
    if threads:
        command += ["--threads", threads]
    return command


def first_decode_command(bench, plx, mask, threads):
    command = [bench, plx, "--first", "--threads", threads]
    return command + (["--reference", mask] if mask else [])


def time_fresh_processes(tool, bench, plx, mask, runs, out_dir):
    """Per thread count: the whole command, its -v time and a fresh process's first decode, the
    thread counts and the two programs interleaved in every round."""
    walls, details, firsts = ({t: [] for t in THREADS} for _ in range(3))
    outputs = {t: out_dir / f"{plx.stem}-t{t}.pgm" for t in THREADS}
    for _ in range(runs):
        for threads in THREADS:
            start = time.perf_counter()
            result = run(decode_command(tool, plx, mask, threads, outputs[threads]))
            walls[threads].append(time.perf_counter() - start)
            found = DETAIL_TIME.search(result.stderr + result.stdout)
            if found:
                details[threads].append(float(found.group(1)))
            firsts[threads].append(float(run(first_decode_command(bench, plx, mask, threads)).stdout))
    single = outputs[THREADS[0]].read_bytes()
    for threads in THREADS[1:]:
        if outputs[threads].read_bytes() != single:
            sys.exit(f"strip_scaling: pellix decode --threads {threads} wrote another image than 1 thread")
    return walls, details, firsts, outputs[THREADS[0]]


def time_decode_alone(bench, plx, mask, expect, repetitions, out_dir):
    json_path = out_dir / f"{plx.stem}-alone.json"
    command = [bench, plx, "--threads", ",".join(str(t) for t in THREADS), "--repetitions", repetitions,
               "--expect", expect, "--json", json_path]
    if mask:
        command += ["--reference", mask]
    run(command)
    return json.loads(json_path.read_text())


def processor():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, type=Path, help="the pellix program")
    parser.add_argument("--bench-strips", required=True, type=Path, help="the pellix_bench_strips program")
    parser.add_argument("--image", required=True, type=Path, help="the page (PGM)")
    parser.add_argument("--out-dir", required=True, type=Path, help="for the encoded and decoded files")
    parser.add_argument("--json", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=11, help="runs of the whole command per thread count")
    parser.add_argument("--repetitions", type=int, default=9, help="repetitions of the decode alone")
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)

    load_before = os.getloadavg()
    configurations = []
    for mode in (0, 1):
        for rows in STRIP_ROWS:
            plx, mask, strips = encode(args.tool, args.image, mode, rows, args.out_dir)
            walls, details, firsts, single_output = time_fresh_processes(
                args.tool, args.bench_strips, plx, mask, args.runs, args.out_dir)
            alone = time_decode_alone(args.bench_strips, plx, mask, single_output, args.repetitions, args.out_dir)
            alone_by_threads = {entry["threads"]: entry for entry in alone["threads"]}
            rows_out = []
            for threads in THREADS:
                rows_out.append({
                    "threads": threads,
                    "workers": alone_by_threads[threads]["workers"],
                    "command_s": statistics.median(walls[threads]),
                    "command_samples_s": walls[threads],
                    "detail_s": statistics.median(details[threads]) if details[threads] else None,
                    "detail_samples_s": details[threads],
                    "first_s": statistics.median(firsts[threads]),
                    "first_samples_s": firsts[threads],
                    "alone_s": alone_by_threads[threads]["median_s"],
                    "alone_samples_s": alone_by_threads[threads]["samples_s"],
                })
            configurations.append({"file": plx.name, "mode": mode, "strip_rows": rows, "strips": strips,
                                   "width": alone["width"], "height": alone["height"],
                                   "strip_times": alone["strips"], "threads": rows_out})
            print(f"strip_scaling: {plx.name}: {strips} strips, " + ", ".join(
                f"{r['threads'] or 'all'} threads {r['command_s'] * 1e3:.0f}/{r['first_s'] * 1e3:.1f}/"
                f"{r['alone_s'] * 1e3:.1f} ms" for r in rows_out) + " (command/first decode/warm decode)")
    data = {
        "image": args.image.name,
        "processor": processor(),
        "logical_cpus": os.cpu_count(),
        "load_average_before": load_before[0],
        "load_average_after": os.getloadavg()[0],
        "runs": args.runs,
        "repetitions": args.repetitions,
        "configurations": configurations,
    }
    args.json.write_text(json.dumps(data, indent=1) + "\n")


if __name__ == "__main__":
    main()
