"""The Pillow plugin: PLX files open as "L" images (mode 0 with the mask beside or given), convert,
and save."""

import shutil

import numpy
import pytest
from PIL import Image

import pellix
import pellix.pillow
from conftest import VECTORS, assert_quantised, levels_of, read_pgm


def test_mode_1_file_opens_as_an_L_image():
    image = Image.open(VECTORS / "syn-extremes-m1.plx")
    assert (image.format, image.mode) == ("PLX", "L")
    assert (numpy.asarray(image) == read_pgm(VECTORS / "syn-extremes-m1.pgm")).all()


def test_mode_0_file_takes_the_mask_beside_it():
    image = Image.open(VECTORS / "syn-extremes-m0.plx")
    assert (numpy.asarray(image) == read_pgm(VECTORS / "syn-extremes-m0.pgm")).all()


def test_mode_0_file_takes_a_given_mask_or_says_it_needs_one(tmp_path):
    alone = tmp_path / "alone.plx"
    shutil.copy(VECTORS / "syn-extremes-m0.plx", alone)
    with pytest.raises(pellix.Error, match="needs its reference image"):
        Image.open(alone).load()
    mask = Image.open(VECTORS / "syn-extremes-m0.pbm")
    image = pellix.pillow.open(alone, reference=mask)
    assert (numpy.asarray(image) == read_pgm(VECTORS / "syn-extremes-m0.pgm")).all()


def test_an_opened_image_converts_and_saves_in_other_formats(tmp_path):
    image = Image.open(VECTORS / "syn-extremes-m1.plx")
    image.convert("RGB").save(tmp_path / "x.png")
    again = Image.open(tmp_path / "x.png").convert("L")
    assert (numpy.asarray(again) == numpy.asarray(image)).all()


@pytest.mark.parametrize("options", [{}, {"mode": 1, "strip_rows": 64}, {"threshold": 128}])
def test_save_encodes_and_the_file_opens_again(tmp_path, corpus, options):
    name, pixels = corpus[0]
    path = tmp_path / "saved.plx"
    Image.fromarray(pixels).save(path, **options)
    mask = pixels < 128 if "threshold" in options else None
    expected = pellix.decode(path.read_bytes(), reference=mask)
    assert (numpy.asarray(pellix.pillow.open(path, reference=mask)) == expected).all(), name
    assert_quantised(expected, pixels, levels_of(0 if "threshold" in options else 1), name)


def test_saving_a_colour_image_is_refused(tmp_path):
    with pytest.raises(OSError, match="cannot write mode RGB"):
        Image.new("RGB", (8, 8)).save(tmp_path / "x.plx")


def test_other_files_are_not_taken_for_plx(tmp_path):
    Image.new("L", (8, 8)).save(tmp_path / "x.png")
    assert Image.open(tmp_path / "x.png").format == "PNG"
