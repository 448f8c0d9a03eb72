"""pellix.encode: round trips on the real images in both modes, strided arrays, and bad options."""

import numpy
import pytest

import pellix
from conftest import assert_quantised, levels_of


def test_encode_then_decode_round_trips_on_the_corpus(corpus):
    for name, image in corpus:
        for options, mask in (({"mode": 1}, None), ({"threshold": 128}, image < 128)):
            plx = pellix.encode(image, strip_rows=256, **options)
            decoded = pellix.decode(plx, reference=mask)
            # Decoding gives the image quantised to the mode's 64 levels: close, and kept exactly.
            assert decoded.shape == image.shape, name
            assert_quantised(decoded, image, levels_of(options.get("mode", 0)), name)
            same = {"mode": 1} if mask is None else {"mask": mask}
            again = pellix.encode(decoded, exact=True, strip_rows=256, **same)
            assert (pellix.decode(again, reference=mask) == decoded).all(), name


def test_rows_apart_in_memory_encode_as_the_contiguous_image(corpus):
    name, image = corpus[0]
    wide = numpy.zeros((image.shape[0], image.shape[1] + 13), numpy.uint8)
    wide[:, 3 : 3 + image.shape[1]] = image
    view = wide[:, 3 : 3 + image.shape[1]]
    assert not view.flags.c_contiguous
    assert pellix.encode(view, mode=1) == pellix.encode(numpy.ascontiguousarray(image), mode=1), name


def test_exact_refuses_a_pixel_off_the_levels():
    image = numpy.arange(256, dtype=numpy.uint8).reshape(4, 64)
    with pytest.raises(pellix.Error, match="not exactly representable"):
        pellix.encode(image, mode=1, exact=True)


@pytest.mark.parametrize(
    "options,message",
    [
        ({}, "needs mask=, threshold="),
        ({"mode": 1, "threshold": 10}, "mode 1 encodes without"),
        ({"mode": 0}, "needs mask= or threshold="),
        ({"threshold": 10, "strip_rows": 33}, "multiple of 32"),
        ({"threshold": 300}, "outside 0 to 256"),
        ({"mask": numpy.zeros((2, 2), bool)}, "the reference image is 2 x 2"),
    ],
)
def test_bad_options_raise_pellix_error(options, message):
    image = numpy.zeros((40, 40), numpy.uint8)
    with pytest.raises(pellix.Error, match=message):
        pellix.encode(image, **options)


def test_an_array_that_is_not_2d_uint8_is_an_error():
    with pytest.raises(pellix.Error, match="2-D"):
        pellix.encode(numpy.zeros((4, 4, 3), numpy.uint8), mode=1)
    with pytest.raises(pellix.Error, match="must be a uint8 array, not int64"):
        pellix.encode(numpy.full((4, 4), 300, numpy.int64), mode=1)


def test_a_mask_of_any_type_is_black_where_non_zero(corpus):
    name, image = corpus[0]
    black = image < 100
    plx = pellix.encode(image, mask=black)
    assert plx == pellix.encode(image, mask=black * 0.5) == pellix.encode(image, mask=black.astype(numpy.uint8) * 7)
    assert (pellix.decode(plx, reference=black * 0.5) == pellix.decode(plx, reference=black)).all(), name
