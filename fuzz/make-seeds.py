#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/ from the conformance vectors.

Run once by hand when the seeds should change: python3 fuzz/make-seeds.py [VECTORS_DIR]. Seeds are
named seed-*; inputs kept from fuzzer findings are named crash-*, or after what they exercise, and are
left alone.
"""
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"
VECTORS = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent.parent / "shared" / "vectors"



def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def plx_blocks(data):
    """The code-table blocks of every strip of a PLX file."""
    (strip_count,) = struct.unpack_from("<I", data, 16)
    position, blocks = 20, []
    for _ in range(strip_count):
        position += 8  # start, height
        (length,) = struct.unpack_from("<I", data, position)
        blocks.append(data[position:position + length])
        position += length
        (data_length,) = struct.unpack_from("<I", data, position)
        position += 4 + data_length
    return blocks


def code_table_seeds():
    seen = set()
    for plx in sorted(VECTORS.glob("syn-*.plx")):
        for index, block in enumerate(plx_blocks(plx.read_bytes())):
            if block in seen:
                continue
            seen.add(block)
            write("fuzz_codetables", f"seed-{plx.stem}-strip{index}", block)
    # A block that ends inside its last section, and one whose stored length is shorter than it is.
    block = plx_blocks((VECTORS / "syn-w1-m0.plx").read_bytes())[0]
    write("fuzz_codetables", "seed-truncated", block[:-20])
    write("fuzz_codetables", "seed-short-length", struct.pack("<I", 100) + block[4:])


def format_seeds():
    selectors = {".pgm": 0, ".pbm": 1, ".plx": 2}
    for case in ["syn-w1-m0", "syn-w2-m1", "syn-w3-m0"]:
        for suffix, selector in selectors.items():
            data = (VECTORS / (case + suffix)).read_bytes()
            write("fuzz_formats", f"seed-{case}{suffix.replace('.', '-')}", bytes([selector]) + data)
    write("fuzz_formats", "seed-pgm-comments", b"\x00P5 # grey\n3\t2 #x\n255\n" + bytes(range(6)))
    write("fuzz_formats", "seed-pbm-padding", b"\x01P4\n9 2\n" + bytes([0xFF, 0x80, 0x55, 0x7F]))


def rebuild_cases():
    cases = {}
    for line in (VECTORS / "rebuild-cases.tsv").read_text().splitlines()[4:]:
        fields = line.split("\t")
        cases[fields[0]] = [int(c) for c in fields[1].split(",")]
    return cases


def encode_rebuild(without_reference, failing_allocation, predictors, context_counts):
    """The byte layout fuzz_rebuild.cpp takes apart."""
    out = bytes([1 if without_reference else 0, failing_allocation])
    out += struct.pack("<4I", *predictors)
    for counts in context_counts:
        width = next(w for w in (1, 2, 3, 4) if all(0 <= c < 256 ** w for c in counts))
        out += bytes([width - 1])
        out += b"".join((c % 2**32).to_bytes(4, "little")[:width] for c in counts)
    return out


def rebuild_seeds():
    cases = rebuild_cases()
    families = sorted({name.rsplit("-", 1)[0] for name in cases})
    predictors = (0x40, 0x7C, 0x1F80, 0x2000)
    for family in families:
        counts = [cases[f"{family}-{i:02d}"] for i in (0, 6, 12, 18)]
        write("fuzz_rebuild", f"seed-{family}", encode_rebuild(False, 0, predictors, counts))
    for family in families[:2]:
        counts = [cases[f"{family}-{i:02d}"] for i in (1, 2, 3, 4)]
        write("fuzz_rebuild", f"seed-mode1-{family}", encode_rebuild(True, 0, predictors, counts))
    counts = [cases[f"{families[0]}-{i:02d}"] for i in (5, 7, 9, 11)]
    write("fuzz_rebuild", "seed-failing-allocation", encode_rebuild(False, 0xC0 + 30, predictors, counts))
    huge = [[2**31 - 1 - s for s in range(64)]] * 4
    write("fuzz_rebuild", "seed-counts-too-large", encode_rebuild(False, 0, predictors, huge))


if __name__ == "__main__":
    code_table_seeds()
    format_seeds()
    rebuild_seeds()
