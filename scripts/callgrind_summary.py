#!/usr/bin/env python3
"""Summarises a callgrind profile of N decodes of an image (scripts/profile.sh): exclusive counts per
function (inlined code counted where it was written, so the pixel step shows apart from the loops
around it) and per part of the decoder, per pixel. Reads callgrind_annotate's output."""

import argparse
import re
import subprocess
from collections import defaultdict

EVENTS = ["Ir", "Bc", "Bcm", "Bi", "Bim", "D1mr", "D1mw"]
# Parts of the decode, by the source file the instructions come from.
PARTS = [
    ("pixel step (bit reader, Huffman lookup, escape, count, predictor)",
     re.compile(r"pixelstep\.h|bitreader\.h|fastdecodetable\.h|ResolveSlowCode|LookUpLongCode")),
    ("row and segment loops", re.compile(r"rowdecoder\w*\.cpp|huffmandecoder\.(cpp|h)|banddriver\.")),
    ("row classification (run-list operations, segments)", re.compile(r"pixelclasses\.")),
    ("code rebuild (trees, sort, code tables)", re.compile(r"huffmantree\.|huffmancodetable\.")),
    ("decode-table build", re.compile(r"huffmandecodetable\.|fastdecodetable\.cpp")),
    ("allocator (doAlloc, malloc, free)", re.compile(r"malloc|allocationmeter|memory\.cpp|new_op|del_op")),
    ("memset / memcpy", re.compile(r"memset|memcpy|memmove")),
]


def annotate(path):
    command = ["callgrind_annotate", "--auto=no", "--inclusive=no", "--threshold=100", "--show=" + ",".join(EVENTS),
               "--sort=Ir", path]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def rows(text):
    """(counts, file, function) for each function line of the annotation."""
    number = r"([\d,]+|\.)\s+(?:\([\s\d.]+%\)\s+)?"
    pattern = re.compile(r"^\s*" + number * len(EVENTS) + r"(.+)$")
    for line in text.splitlines():
        match = pattern.match(line)
        if not match or "PROGRAM TOTALS" in line:
            continue
        counts = [0 if g == "." else int(g.replace(",", "")) for g in match.groups()[: len(EVENTS)]]
        place = re.sub(r"\s+\[[^\]]*\]$", "", match.groups()[-1].strip())
        file, _, function = place.partition(":")
        yield counts, file, function


def short_name(function):
    name = function.replace("Image::(anonymous namespace)::", "").replace("Image::", "")
    classes = ["run interior", "gap interior", "run edge", "gap edge"]
    name = re.sub(r"\(PixelClass\)(\d)", lambda m: classes[int(m.group(1))], name)
    name = name.replace("(DecodeVariant)0", "fast").replace("(DecodeVariant)1", "careful")
    depth, cut = 0, len(name)
    for i, c in enumerate(name):  # drop the parameter list after the name and template arguments
        if c in "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            cut = i
            break
    return name[:cut]


def part_of(file, function):
    for part, pattern in PARTS:
        if pattern.search(file) or pattern.search(function):
            return part
    return "other"


def table(title, entries, pixels, total_ir, limit):
    lines = [title, f"{'Ir/px':>8} {'share':>6} {'Bc/px':>7} {'Bcm/px':>7} {'Bim/px':>7} {'D1mr/px':>8}  what"]
    for name, c in sorted(entries.items(), key=lambda item: -item[1][0])[:limit]:
        lines.append(f"{c[0] / pixels:8.2f} {100 * c[0] / total_ir:5.1f}% {c[1] / pixels:7.2f} {c[2] / pixels:7.3f} "
                     f"{c[4] / pixels:7.3f} {c[5] / pixels:8.3f}  {name}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("profile")
    parser.add_argument("--pixels", type=int, required=True, help="pixels decoded in all (decodes × pixels)")
    parser.add_argument("--title", default="")
    parser.add_argument("--top", type=int, default=18)
    args = parser.parse_args()
    by_function, by_part = defaultdict(lambda: [0] * len(EVENTS)), defaultdict(lambda: [0] * len(EVENTS))
    for counts, file, function in rows(annotate(args.profile)):
        for target in (by_function[short_name(function)], by_part[part_of(file, function)]):
            for i, value in enumerate(counts):
                target[i] += value
    total = [sum(c[i] for c in by_part.values()) for i in range(len(EVENTS))]
    out = [args.title] if args.title else []
    out.append(f"per pixel: {total[0] / args.pixels:.1f} instructions, {total[1] / args.pixels:.2f} conditional "
               f"branches ({total[2] / args.pixels:.3f} mispredicted), {total[3] / args.pixels:.3f} indirect "
               f"({total[4] / args.pixels:.3f} mispredicted), {total[5] / args.pixels:.3f} D1 read misses")
    out += [""] + table("by part:", by_part, args.pixels, total[0], 20)
    out += [""] + table("by function:", by_function, args.pixels, total[0], args.top)
    print("\n".join(out))


if __name__ == "__main__":
    main()
