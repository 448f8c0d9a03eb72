"""pellix.decode against the conformance vectors, and the errors a caller meets."""

import struct

import pytest

import pellix
from conftest import VECTORS, read_pgm, vector_cases, with_strip_data


@pytest.mark.parametrize("name,mode", vector_cases())
def test_every_vector_decodes_to_its_expected_image(name, mode):
    plx = (VECTORS / f"{name}.plx").read_bytes()
    decoded = pellix.decode(plx, reference=(VECTORS / f"{name}.pbm").read_bytes())
    expected = read_pgm(VECTORS / f"{name}.pgm")
    assert decoded.dtype == "uint8" and decoded.shape == expected.shape
    assert (decoded == expected).all()
    assert pellix.info(plx)["mode"] == mode


def test_reference_as_path_pbm_bytes_or_array_decodes_alike():
    import numpy
    from PIL import Image

    name = "syn-extremes-m0"
    pbm = VECTORS / f"{name}.pbm"
    expected = read_pgm(VECTORS / f"{name}.pgm")
    black = numpy.asarray(Image.open(pbm).convert("L")) == 0
    padded = numpy.zeros((black.shape[0], black.shape[1] + 5), numpy.uint8)
    padded[:, : black.shape[1]] = black  # rows further apart than the width
    for reference in (pbm, str(pbm), pbm.read_bytes(), black, padded[:, : black.shape[1]]):
        assert (pellix.decode_file(VECTORS / f"{name}.plx", reference=reference) == expected).all()


def test_mode_0_without_reference_is_an_error_naming_the_file():
    path = VECTORS / "syn-w2-m0.plx"
    with pytest.raises(pellix.Error, match=r"syn-w2-m0\.plx: a mode-0 image needs its reference image"):
        pellix.decode_file(path)


def cut_strip_data(plx):
    """The container with its first strip's compressed data cut in half (the container stays whole)."""
    return with_strip_data(plx, 0, lambda data: data[: len(data) // 2])


@pytest.mark.parametrize(
    "damage,message",
    [
        (lambda plx: b"XXXX" + plx[4:], "magic"),
        (lambda plx: plx[:10], "."),
        (lambda plx: plx + b"x", "."),
        (cut_strip_data, r"strip 0 \(rows 0-99\): (the compressed data ended|The PellixLossless compressed data is corrupt)"),
        (lambda plx: plx[:4] + struct.pack("<I", 2**31 - 1) + plx[8:], "."),
    ],
    ids=["wrong magic", "cut header", "trailing byte", "cut strip data", "width beyond memory"],
)
def test_damaged_containers_raise_pellix_error(damage, message):
    plx = (VECTORS / "syn-w1-m1.plx").read_bytes()
    with pytest.raises(pellix.Error, match=message):
        pellix.decode(damage(plx))


def test_reference_of_the_wrong_size_is_an_error():
    import numpy

    plx = (VECTORS / "syn-w2-m0.plx").read_bytes()
    with pytest.raises(pellix.Error, match="the reference image is 3 x 3"):
        pellix.decode(plx, reference=numpy.zeros((3, 3), numpy.uint8))


def test_info_lists_the_strips():
    plx = (VECTORS / "syn-w2-m0.plx").read_bytes()
    info = pellix.info(plx)
    assert (info["width"], info["height"], info["mode"]) == (2, 70, 0)
    assert [(s["start"], s["height"]) for s in info["strips"]] == [(0, 32), (32, 32), (64, 6)]
    assert info["size"] == len(plx)
