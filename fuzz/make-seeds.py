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


def plx_first_strip(data):
    """Width, height, attributes, and the first strip's code-table block and data."""
    width, height, attributes = struct.unpack_from("<III", data, 4)
    position = 28
    (length,) = struct.unpack_from("<I", data, position)
    block = data[position:position + length]
    position += length
    (data_length,) = struct.unpack_from("<I", data, position)
    return width, height, attributes, block, data[position + 4:position + 4 + data_length]


def pbm_runs(data):
    """The runs of black pixels of every row of a P4 file, as (start, end) pairs."""
    fields = data.split(maxsplit=3)  # the vectors' headers have no comments
    width, height = int(fields[1]), int(fields[2])
    header_end = data.index(fields[2], len(fields[0]) + len(fields[1])) + len(fields[2]) + 1
    raster = data[header_end:]
    row_bytes = (width + 7) // 8
    rows = []
    for y in range(height):
        packed = raster[y * row_bytes:(y + 1) * row_bytes]
        bits = [(packed[x // 8] >> (7 - x % 8)) & 1 for x in range(width)]
        runs, x = [], 0
        while x < width:
            if bits[x]:
                start = x
                while x < width and bits[x]:
                    x += 1
                runs.append((start, x))
            else:
                x += 1
        rows.append(runs)
    return rows


def in_range_bytes(value, low, high):
    """The bytes from which the fuzz input's TakeInRange(low, high) reads `value`."""
    span = high - low
    size = 1 if span <= 0xFF else 2 if span <= 0xFFFF else 4
    return (value - low).to_bytes(size, "little")


def run_list(runs, width):
    """A run list as the fuzz targets take it: signed steps where they fit a byte, else raw entries."""
    position, steps = 0, []
    for start, end in runs:
        steps += [start - position, end - start]
        position = end
    if all(-128 <= step <= 127 for step in steps):
        return bytes([2]) + in_range_bytes(len(runs), 0, width + 16) + struct.pack(f"<{len(steps)}b", *steps)
    runs = runs[:64]
    entries = [(start & 0xFFFF) | (end << 16) for start, end in runs]
    return bytes([3, len(runs)]) + struct.pack(f"<{len(entries)}I", *entries)


def code_set_bytes(block):
    return bytes([1]) + in_range_bytes(len(block), 8, 700) + block


DECODE_CASES = [
    "syn-w1-m0", "syn-w1-m1", "syn-w3-m0", "syn-w12-bands-m0", "syn-w12-bands-m1", "syn-runs-m0",
    "syn-escapes-m0", "syn-escapes-m1", "syn-raw-tables-m0", "syn-short-escape-m0", "syn-long-escape-m1",
    "syn-extremes-m0", "syn-header-gt63-m0", "syn-noise-m1", "syn-wide-m0", "syn-long-escape-m0",
]


def decode_seeds():
    for case in DECODE_CASES:
        width, _, attributes, block, data = plx_first_strip((VECTORS / f"{case}.plx").read_bytes())
        rows = pbm_runs((VECTORS / f"{case}.pbm").read_bytes())
        data = data[:2048]
        without_reference = attributes & 1
        if not without_reference:
            for careful in (0, 4):
                seed = in_range_bytes(width, 1, 4096) + bytes([2 | careful])
                seed += run_list(rows[0], width) + run_list(rows[1], width) + bytes([2])
                seed += run_list(rows[2], width) + run_list(rows[3], width)
                seed += bytes([3]) + code_set_bytes(block) + data
                write("fuzz_classify", f"seed-{case}{'-careful' if careful else ''}", seed)
        seed = bytes([without_reference]) + in_range_bytes(width, 1, 4096) + bytes([3])
        if not without_reference:
            seed += bytes([4, 0]) + b"".join(run_list(rows[y], width) for y in range(5))
        seed += code_set_bytes(block) + data
        write("fuzz_differential", f"seed-{case}", seed)


def pbm_bits(data):
    """The pixels of a P4 file row after row, one bit each, packed lowest bit first without padding."""
    rows = pbm_runs(data)
    width = int(data.split(maxsplit=3)[1])
    bits = []
    for runs in rows:
        row = [0] * width
        for start, end in runs:
            row[start:end] = [1] * (end - start)
        bits += row
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))


def decoder_seed(case, strip_index, operations=(), folder=None):
    """One strip of a vector as fuzz_decoder.cpp takes it apart, with a script of host calls."""
    folder = folder or VECTORS
    data = (folder / f"{case}.plx").read_bytes()
    width, height, attributes = struct.unpack_from("<III", data, 4)
    position, strips = 20, []
    for _ in range(struct.unpack_from("<I", data, 16)[0]):
        start, rows, length = struct.unpack_from("<III", data, position)
        block = data[position + 8:position + 8 + length]
        position += 8 + length
        (data_length,) = struct.unpack_from("<I", data, position)
        strips.append((start, rows, block, data[position + 4:position + 4 + data_length]))
        position += 4 + data_length
    start, rows, block, strip_data = strips[strip_index]
    to_the_end = start + rows == height
    seed = in_range_bytes(width, 1, 4096) + in_range_bytes(height, 1, 512) + struct.pack("<I", attributes)
    seed += bytes([0]) + in_range_bytes(start // 32, 0, (height - 1) // 32)
    seed += in_range_bytes(0 if to_the_end else rows // 32, 0, 16)
    seed += bytes([0, 0, 0]) + in_range_bytes(len(block), 0, 700) + block
    pattern = pbm_bits((folder / f"{case}.pbm").read_bytes()) if attributes & 1 == 0 else b"\0"
    seed += bytes([1]) + in_range_bytes(len(pattern), 1, 8192) + pattern
    seed += in_range_bytes(len(operations), 0, 32)
    seed += b"".join(bytes([kind]) + struct.pack("<H", size) for kind, size in operations)
    return seed + strip_data


PUSH, PULL, FINISH, PUSH_AFTER_FINISH = range(4)
DECODER_CASES = [
    ("syn-w1-m0", 0, ()), ("syn-w1-m1", 0, ((PUSH, 3), (PULL, 5), (PUSH, 1), (PULL, 0), (PULL, 7))),
    ("syn-w2-m0", 1, ((PULL, 10), (PUSH, 100), (PULL, 10), (PULL, 10))), ("syn-w3-m1", 1, ()),
    ("syn-w12-bands-m0", 0, ((PUSH, 17), (PULL, 13), (PUSH, 4000), (FINISH, 0), (PULL, 1), (FINISH, 0))),
    ("syn-escapes-m1", 0, ()), ("syn-runs-m0", 0, ((PUSH, 2), (PULL, 37), (PUSH, 999), (PULL, 500))),
    ("syn-extremes-m0", 0, ()), ("syn-header-gt63-m1", 0, ()), ("syn-raw-tables-m0", 0, ()),
    ("syn-short-escape-m1", 0, ()), ("syn-long-escape-m0", 0, ((PUSH, 1), (PULL, 1), (PUSH, 1), (PULL, 1))),
    ("syn-strips64-m0", 3, ((FINISH, 0), (PUSH_AFTER_FINISH, 5))), ("syn-strips96-m1", 2, ()),
]


def decoder_seeds():
    for case, strip, operations in DECODER_CASES:
        write("fuzz_decoder", f"seed-{case}-strip{strip}", decoder_seed(case, strip, operations))
    # The input of a finding (kept as crash-*): a fuzzed strip whose second band, cut after 4096 bytes,
    # once decoded from bits that were not there.
    cases = ROOT.parent / "tests" / "data" / "cases"
    write("fuzz_decoder", "crash-chunk-dependent-m1",
          decoder_seed("chunk-dependent-m1", 0, ((PUSH, 4096), (PULL, 65535)), cases))


def code_table_block(tables, header=b"\0\0\0\0"):
    """A stored code-table block from four tables of (code, length) fields, escape entry first."""
    def section(fields):
        bits = []
        for code, length in fields:
            bits += [(length >> (4 - i)) & 1 for i in range(5)]
            bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]
        bits += [0] * (-len(bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    body = header + b"".join(section(tables[k]) for k in (0, 2, 1, 3))
    return struct.pack("<I", len(body) + 4) + body


# Every symbol a 16-bit code that starts with 8 zero bits, symbol 0 escaped: 22 bits a pixel.
LONGEST_CODES = [(0, 16)] + [(s << 8, 16) for s in range(64)]
SIX_BIT_CODES = [(0, 0)] + [(s, 6) for s in range(64)]


def touching_runs_seeds():
    """Rows of touching two-pixel runs, each junction decoding a pixel of its own, with the longest
    codes: the most input a row can take. The data leaves the fast rows enough input."""
    width = 64
    runs = [(x, x + 2) for x in range(0, width, 2)]
    block = code_table_block([LONGEST_CODES] * 4)
    seed = in_range_bytes(width, 1, 4096) + bytes([0]) + run_list(runs, width)
    write("fuzz_classify", "seed-touching-runs-longest-codes", seed + bytes([0]) + code_set_bytes(block) + bytes(400))
    seed = bytes([0]) + in_range_bytes(width, 1, 4096) + bytes([1, 2, 0]) + run_list(runs, width) * 3
    write("fuzz_differential", "seed-touching-runs-longest-codes", seed + code_set_bytes(block) + bytes(800))
    width, height = 8, 32
    runs = [(x, x + 2) for x in range(0, width, 2)]
    block = code_table_block([LONGEST_CODES, SIX_BIT_CODES, LONGEST_CODES, LONGEST_CODES])
    seed = in_range_bytes(width, 1, 4096) + in_range_bytes(height, 1, 512) + struct.pack("<I", 0)
    seed += bytes([0, 0, 0, 0, 0, 0]) + in_range_bytes(len(block), 0, 700) + block
    seed += bytes([0]) + in_range_bytes(1, 1, 8) + run_list(runs, width) + in_range_bytes(0, 0, 32)
    write("fuzz_decoder", "seed-touching-runs-longest-codes", seed + bytes(1000))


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
    decode_seeds()
    decoder_seeds()
    touching_runs_seeds()
