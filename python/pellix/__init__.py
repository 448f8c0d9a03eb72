"""PellixLossless images in Python: decode PLX containers to numpy arrays and encode arrays back.

decode(data, reference=None, threads=1)  -> uint8 array, height x width
decode_file(path, reference=None, threads=1)
encode(array, mask=None, threshold=None, mode=None, strip_rows=512, exact=False) -> bytes
info(data) -> dict

A mode-0 image decodes against its bilevel reference image: a 2-D array (non-zero is black), the
bytes of a binary PBM file, or (decode_file) a path to one. Failures raise pellix.Error with the
message the pellix tool gives. The GIL is released while decoding and encoding, so threads decode
files or images in parallel; threads=N shares the strips of one image out to N threads.
"""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy

from ._pellix import Error, version
from . import _pellix

__all__ = ["Error", "decode", "decode_file", "encode", "info", "version"]
__version__ = version


def _reference_of(reference):
    """A path to a PBM file is read; arrays and bytes go to the library as they are."""
    if isinstance(reference, (str, os.PathLike)):
        with open(reference, "rb") as file:
            return file.read()
    return reference


def _decode_in_parallel(data, reference, threads):
    """Each of the threads decodes a run of consecutive strips into the one array."""
    details = _pellix.info(data)
    strips = len(details["strips"])
    threads = min(threads, strips)
    pixels = numpy.empty((details["height"], details["width"]), numpy.uint8)
    bounds = [strips * k // threads for k in range(threads + 1)]
    with ThreadPoolExecutor(max_workers=threads) as pool:
        runs = [pool.submit(_pellix.decode_strips, data, reference, first, end - first, pixels)
                for first, end in zip(bounds, bounds[1:])]
        for run in runs:
            run.result()  # the first failure, in strip order
    return pixels


def decode(data, reference=None, threads=1):
    """The image in the PLX container `data` (any bytes-like object) as a uint8 array; with
    threads > 1 its strips are shared out to that many threads."""
    reference = _reference_of(reference)
    if threads > 1:
        return _decode_in_parallel(data, reference, threads)
    return _pellix.decode(data, reference)


def decode_file(path, reference=None, threads=1):
    """decode() of a PLX file; failures name the file, as the tool does."""
    with open(path, "rb") as file:
        data = file.read()
    try:
        return decode(data, reference, threads)
    except Error as error:
        raise Error(f"{os.fspath(path)}: {error}") from None


def encode(array, mask=None, threshold=None, mode=None, strip_rows=512, exact=False):
    """The 2-D uint8 `array` as a PLX container.

    Mode 0 takes the reference image from `mask` (a 2-D array of the image's size, non-zero is
    black, or a PBM file's bytes) or from `threshold` (pixels below it are black); mode=1 takes
    neither. Pixels are quantised to the mode's 64 levels unless `exact`, which refuses any change.
    """
    if mode is None:
        mode = 0 if mask is not None or threshold is not None else None
    if mode is None:
        raise Error("encode needs mask=, threshold= (mode 0) or mode=1")
    if mode not in (0, 1):
        raise Error(f"unknown mode {mode}")
    if mode == 1 and (mask is not None or threshold is not None):
        raise Error("mode 1 encodes without a reference image")
    if mode == 0 and (mask is None) == (threshold is None):
        raise Error("mode 0 takes mask= or threshold=, not both" if mask is not None else
                    "mode 0 needs mask= or threshold=")
    return _pellix.encode(array, _reference_of(mask), threshold, mode, strip_rows, exact)


def info(data):
    """Width, height, mode, size in bytes, bits per pixel and the strips of a PLX container."""
    return _pellix.info(data)
