"""Where the tests find their files: the conformance vectors and real images beside the project
(../shared, or PELLIX_SHARED_DIR), else the small set copied into tests/data."""

import os
import pathlib

import numpy
import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def shared_dir():
    given = os.environ.get("PELLIX_SHARED_DIR")
    for candidate in ([pathlib.Path(given)] if given else []) + [REPOSITORY.parent / "shared"]:
        if (candidate / "vectors").is_dir():
            return candidate
    return None


SHARED = shared_dir()
VECTORS = SHARED / "vectors" if SHARED else REPOSITORY / "tests" / "data" / "vectors"


def vector_cases():
    """(name, mode) of every listed vector whose files are here."""
    cases = []
    for line in (VECTORS / "MANIFEST.tsv").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, mode = line.split("\t")[:2]
        if (VECTORS / f"{name}.plx").exists():
            cases.append((name, int(mode)))
    return cases


def read_pgm(path):
    """The raster of a binary PGM with maxval 255 as a uint8 array."""
    data = pathlib.Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P5" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    return numpy.frombuffer(data, numpy.uint8, width * height, at + 1).reshape(height, width)


def corpus_images():
    """The real images beside the project, else the vectors' expected images."""
    if SHARED and (SHARED / "corpus").is_dir():
        return sorted((SHARED / "corpus").glob("*.pgm"))
    return sorted(VECTORS.glob("*.pgm"))


def pytest_report_header(config):
    note = "" if SHARED else " (../shared is not here: the small set of tests/data only)"
    return f"pellix test data: {VECTORS}{note}"


@pytest.fixture(scope="session")
def corpus():
    return [(path.stem, read_pgm(path)) for path in corpus_images()]


def levels_of(mode):
    """The mode's 64 output levels, as decoding every byte value gives them."""
    import pellix

    ramp = numpy.arange(256, dtype=numpy.uint8).reshape(4, 64)
    white = numpy.zeros(ramp.shape, bool)
    if mode == 1:
        return numpy.unique(pellix.decode(pellix.encode(ramp, mode=1))).astype(int)
    return numpy.unique(pellix.decode(pellix.encode(ramp, mask=white), reference=white)).astype(int)


def assert_quantised(decoded, image, levels, name):
    """Each pixel came back as one of the nearest levels to the byte it was."""
    pixels = image.astype(int)
    above = numpy.searchsorted(levels, pixels).clip(0, len(levels) - 1)
    below = (above - 1).clip(0, len(levels) - 1)
    nearest = numpy.minimum(numpy.abs(levels[above] - pixels), numpy.abs(levels[below] - pixels))
    assert (numpy.abs(decoded.astype(int) - pixels) == nearest).all(), name


def with_strip_data(plx, index, change):
    """The PLX1 container (layout in the README) with strip `index`'s data replaced by
    change(data), its length field following."""
    import struct

    at = 20
    for strip in range(struct.unpack_from("<I", plx, 16)[0]):
        tables = struct.unpack_from("<I", plx, at + 8)[0]
        length_at = at + 8 + tables
        length = struct.unpack_from("<I", plx, length_at)[0]
        end = length_at + 4 + length
        if strip == index:
            data = change(plx[length_at + 4 : end])
            return plx[:length_at] + struct.pack("<I", len(data)) + data + plx[end:]
        at = end
    raise IndexError(index)
