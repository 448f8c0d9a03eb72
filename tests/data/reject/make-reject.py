#!/usr/bin/env python3
"""Makes the files of this folder from the mode-1 vector syn-escapes-m1.plx: each a single change of
its code-table block or data (see README.md). Run from this folder; the files are committed."""
import struct

SOURCE = "../vectors/syn-escapes-m1.plx"
SECTION_ORDER = (0, 2, 1, 3)


def read_plx(path):
    b = open(path, "rb").read()
    head = b[:20]
    start, height, length = struct.unpack("<3I", b[20:32])
    block = b[28:28 + length]
    o = 28 + length
    (data_length,) = struct.unpack("<I", b[o:o + 4])
    return head, start, height, block, b[o + 4:o + 4 + data_length]


def write_plx(path, head, start, height, block, data):
    with open(path, "wb") as f:
        f.write(head + struct.pack("<2I", start, height) + block + struct.pack("<I", len(data)) + data)


class Bits:
    """Bit-packed fields most significant bit first; each section starts with a fresh byte."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, count):
        value = 0
        for _ in range(count):
            value = value << 1 | (self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1
            self.pos += 1
        return value

    def align(self):
        self.pos = (self.pos + 7) & ~7


def parse_sections(block):
    """The four sections, each [escape, entry 0 ... entry 63] as (length, code), in block order."""
    bits, sections = Bits(block[8:]), []
    for _ in SECTION_ORDER:
        bits.align()
        fields = []
        for _ in range(65):
            length = bits.read(5)
            fields.append((length, bits.read(length)))
        sections.append(fields)
    return sections, (bits.pos + 7) >> 3


def write_block(header, sections, trailing=b""):
    out, acc, n = bytearray(), 0, 0
    for fields in sections:
        if n:
            out.append(acc << (8 - n))
            acc, n = 0, 0
        for length, code in fields:
            for value, count in ((length, 5), (code, length)):
                for i in reversed(range(count)):
                    acc, n = acc << 1 | (value >> i) & 1, n + 1
                    if n == 8:
                        out.append(acc)
                        acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    body = header + bytes(out) + trailing
    return struct.pack("<I", 4 + len(body)) + body


def main():
    head, start, height, block, data = read_plx(SOURCE)
    header = block[4:8]
    sections, used = parse_sections(block)
    assert write_block(header, sections)[:used + 8] == block[:used + 8], "the block does not round-trip"

    def plx(name, new_block=None, new_data=None):
        write_plx(name, head, start, height, new_block or block, data if new_data is None else new_data)

    # A length field above 16, in the first section's escape entry.
    long_field = [list(s) for s in sections]
    long_field[0][0] = (17, 0)
    plx("table-length-17.plx", write_block(header, long_field))
    # The stored length (168, the least a PLX file holds) ends inside the last section.
    cut = block[:168]
    plx("table-block-cut.plx", struct.pack("<I", len(cut)) + cut[4:])
    # In every section, the entry of symbol 1 takes the code of symbol 0: not a prefix code.
    clash = [list(s) for s in sections]
    for fields in clash:
        fields[2] = fields[1]
    plx("table-not-prefix.plx", write_block(header, clash))
    # The data ends inside the second of the four bands (enough bytes for a bit per pixel).
    plx("data-cut-in-band.plx", new_data=data[:1400])
    # In context 1 (the third section), the only one of mode 1, a codeword grows by a 0 bit, so the
    # same bits with a 1 are no codeword; the data start with them.
    hole = [list(s) for s in sections]
    fields = hole[2]
    symbol = max((i for i in range(1, 65) if fields[i] != fields[0] and fields[i][0] < 16),
                 key=lambda i: fields[i][0])
    length, code = fields[symbol]
    fields[symbol] = (length + 1, code)
    length, code = length + 1, code | 1 << length
    stream = [(code >> i) & 1 for i in range(length)] * 64
    words = bytearray()
    for at in range(0, len(stream) - 15, 16):
        value = sum(bit << i for i, bit in enumerate(stream[at:at + 16]))
        words += struct.pack("<H", value)
    plx("data-no-codeword.plx", write_block(header, hole), bytes(words) + data[len(words):])
    # Leniencies: the same pixels as the vector.
    plx("lenient-trailing-table-bytes.plx", write_block(header, sections, trailing=bytes(range(1, 9))))
    plx("lenient-header-byte-2.plx", write_block(header[:2] + bytes([0xA5]) + header[3:], sections))


main()
