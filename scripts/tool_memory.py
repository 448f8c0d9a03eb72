#!/usr/bin/env python3
"""Peak memory of the pellix tool on a large image: doc-text.pgm of the corpus tiled 4 x 4, encoded
(mode 0 with the mask at threshold 128, and mode 1) and decoded on one thread and on all, each run a
fresh process whose peak resident set /usr/bin/time reports. With --before,
the same runs of an older build of the tool, for the figures before and after. Writes JSON for
scripts/perf_report.py --tool-memory."""
import argparse
import json
import os
import subprocess
import tempfile
from pathlib import Path


def read_pgm(path):
    data = path.read_bytes()
    fields, position = [], 2
    while len(fields) < 3:
        while data[position] in b" \t\r\n":
            position += 1
        start = position
        while data[position] not in b" \t\r\n":
            position += 1
        fields.append(int(data[start:position]))
    width, height, _ = fields
    return width, height, data[position + 1:position + 1 + width * height]


def tiled(source, target, times):
    width, height, pixels = read_pgm(source)
    with open(target, "wb") as out:
        out.write(b"P5\n%d %d\n255\n" % (width * times, height * times))
        rows = [pixels[y * width:(y + 1) * width] * times for y in range(height)]
        for _ in range(times):
            out.write(b"".join(rows))
    return width * times, height * times


def measure(command):
    """Seconds and peak resident kilobytes of one run of `command`, as /usr/bin/time reports them."""
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + [str(part) for part in command],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise SystemExit(f"failed ({run.returncode}): {' '.join(map(str, command))}: {run.stderr}")
    seconds, peak_kb = run.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(peak_kb)


def runs_of(tool, label, folder, threads_all, repetitions):
    picture, mask = folder / "tiled.pgm", folder / "tiled.pbm"
    plx0, plx1 = folder / f"{label}-m0.plx", folder / f"{label}-m1.plx"
    steps = []
    for threads in (1, threads_all):
        steps += [
            ("encode, mode 0", threads,
             [tool, "encode", picture, "--threshold", "128", "--mask-out", mask, "-o", plx0, "-q"]),
            ("encode, mode 1", threads, [tool, "encode", picture, "--mode", "1", "-o", plx1, "-q"]),
            ("decode, mode 0", threads, [tool, "decode", plx0, "--reference", mask, "-o", folder / "out.pgm", "-q"]),
            ("decode, mode 1", threads, [tool, "decode", plx1, "-o", folder / "out.pgm", "-q"]),
        ]
    results = []
    for name, threads, command in steps:
        # The old tool's encode knows no --threads: it encodes on one.
        command = command + ["--threads", str(threads)] if "decode" in name or label == "after" else command
        if "encode" in name and label != "after" and threads != 1:
            continue
        best = min((measure(command) for _ in range(repetitions)), key=lambda run: run[1])
        results.append({"tool": label, "step": name, "threads": threads, "seconds": round(best[0], 3),
                        "peak_kb": best[1], "compressed_bytes": (plx0 if "mode 0" in name else plx1).stat().st_size})
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", type=Path, required=True, help="the pellix to measure")
    parser.add_argument("--before", type=Path, help="an older pellix, measured the same way")
    parser.add_argument("--corpus", type=Path, default=Path(__file__).resolve().parents[2] / "shared" / "corpus")
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1, help="the 'all' thread count")
    parser.add_argument("--repetitions", type=int, default=3, help="runs of each step; the lowest peak is kept")
    parser.add_argument("--out", type=Path, default=Path("build/bench/tool-memory.json"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="pellix-memory-") as temporary:
        folder = Path(temporary)
        width, height = tiled(args.corpus / "doc-text.pgm", folder / "tiled.pgm", 4)
        runs = []
        for label, tool in (("before", args.before), ("after", args.tool)):
            if tool:
                runs += runs_of(tool.resolve(), label, folder, args.threads, args.repetitions)
    data = {"image": {"name": "doc-text.pgm tiled 4 x 4", "width": width, "height": height,
                      "pixel_bytes": width * height},
            "threads_all": args.threads, "runs": runs}
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(data, indent=1) + "\n")
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
