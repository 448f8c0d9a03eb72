#!/usr/bin/env python3
"""The Windows builds against native with one program that every build has: pellix_bench_cases, the
decode of PLX files through the loaded module with the C runtime alone (the Microsoft-ABI build has
no more than that). Encodes each corpus image with the native tool, as one strip like the suite, in
mode 0 (the mask of --threshold 128) and mode 1, in the first container (which the program reads),
with the image it decodes to; then runs the native program and each Windows build's under Wine on
the same files, the builds taking turns in every round. Each Wine prefix keeps one wineserver with its
system services up for the whole run, started before the first round: otherwise every round's first
Wine process boots them anew, and they run beside the timed decodes. On a shared machine a process
tends to run either at full speed or slowed throughout by the others' load, so the run takes many short
rounds: the median over rounds (median_s), and the best round (best_s), which such load only slows.
Writes JSON (scripts/perf_report.py --windows-cases reads it)."""

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from strip_scaling import run  # noqa: E402
from tool_memory import read_pgm  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
IMAGES = ["camera", "coins", "motorcycle", "page", "text", "doc-text"]


def make_cases(tool, corpus, folder):
    names = []
    for image in IMAGES:
        source = corpus / f"{image}.pgm"
        rows = -(-read_pgm(source)[1] // 32) * 32  # one strip
        mask = folder / f"{image}-m0.pbm"
        for mode in (0, 1):
            name = f"{image}-m{mode}"
            plx = folder / f"{name}.plx"
            options = ["--threshold", "128", "--mask-out", mask] if mode == 0 else ["--mode", "1"]
            run([tool, "encode", source, *options, "-o", plx, "--strip-rows", rows, "--container", "1", "-q"])
            if mode == 1:
                (folder / f"{name}.pbm").write_bytes(mask.read_bytes())  # any mask of its size
            reference = ["--reference", folder / f"{name}.pbm"] if mode == 0 else []
            run([tool, "decode", plx, *reference, "-o", folder / f"{name}.pgm", "-q"])
            names.append(name)
    return names


def times(command):
    out = {}
    for line in run(command).stdout.splitlines():
        name, seconds = line.split()
        out[name] = float(seconds)
    return out


def measure(builds, options, names, rounds):
    """Each build's seconds per case, one sample a round, the builds taking turns."""
    samples = {build: {name: [] for name in names} for build in builds}
    for _ in range(rounds):
        for build, command in builds.items():
            for name, seconds in times(command + options).items():
                samples[build][name].append(seconds)
    return samples


def wine_server(prefix, action):
    """Starts (action "--start-server") or ends ("--stop-server") the prefix's wineserver."""
    run([ROOT / "cmake" / "wine-run.sh", "--prefix", prefix, action])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, type=Path, help="the native pellix program")
    parser.add_argument("--native", required=True, type=Path, help="the native pellix_bench_cases")
    parser.add_argument("--windows", action="append", default=[], metavar="PRESET=EXE",
                        help="a Windows build's pellix_bench_cases.exe (its build folder holds the Wine prefix)")
    parser.add_argument("--corpus", required=True, type=Path)
    parser.add_argument("--out-dir", required=True, type=Path)
    parser.add_argument("--json", required=True, type=Path)
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)
    names = make_cases(args.tool, args.corpus, args.out_dir)
    builds = {"native": [args.native]}
    prefixes = []
    for entry in args.windows:
        preset, exe = entry.split("=", 1)
        exe = Path(exe)
        prefix = exe.parent.parent / "wineprefix"
        prefixes.append(prefix)
        builds[preset] = [ROOT / "cmake" / "wine-run.sh", "--prefix", prefix, exe]
    load_before = os.getloadavg()[0]
    try:
        for prefix in prefixes:
            wine_server(prefix, "--start-server")
        samples = measure(builds, [args.out_dir, *names, "--repetitions", args.repetitions], names, args.rounds)
    finally:
        for prefix in prefixes:
            wine_server(prefix, "--stop-server")
    medians = {build: {name: statistics.median(s) for name, s in per.items()} for build, per in samples.items()}
    best = {build: {name: min(s) for name, s in per.items()} for build, per in samples.items()}
    data = {"rounds": args.rounds, "repetitions": args.repetitions, "load_average_before": load_before,
            "load_average_after": os.getloadavg()[0], "cases": names, "median_s": medians, "best_s": best,
            "samples_s": samples}
    args.json.write_text(json.dumps(data, indent=1) + "\n")
    for build in builds:
        if build != "native":
            for label, seconds in (("median", medians), ("best", best)):
                print(f"windows_cases: {build} ({label}): " + ", ".join(
                    f"{n} {seconds[build][n] / seconds['native'][n]:.2f}" for n in names))


if __name__ == "__main__":
    main()
