"""A Pillow plugin for PLX images, registered on import:

    import pellix.pillow
    image = PIL.Image.open("page.plx")      # an "L" image; mode 0 takes page.pbm from beside it
    image = pellix.pillow.open("page.plx", reference=mask)   # or the reference image given
    image.save("copy.plx")                  # mode 1; mode=0 with mask= or threshold=, strip_rows=, exact=

Image.open passes no options to a plugin, so a reference image that does not lie beside the file
is given through pellix.pillow.open, or set as `image.reference` before the pixels are first used.
It may be a 2-D array (non-zero is black), a PIL image (black pixels are black) or PBM bytes.
"""

import builtins
import os

import numpy
from PIL import Image, ImageFile

from . import Error, _pellix, decode, encode

__all__ = ["PlxImageFile", "open"]

_MAGIC = b"PLX1"


def _accept(prefix):
    return prefix[:4] == _MAGIC


def _as_mask(reference):
    """A PIL image becomes an array whose black pixels are non-zero; others pass unchanged."""
    if isinstance(reference, Image.Image):
        return numpy.asarray(reference.convert("L")) == 0
    return reference


def _set_mode_and_size(image, mode, size):
    # Newer Pillow keeps both behind read-only properties.
    image._size = size
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class PlxImageFile(ImageFile.ImageFile):
    format = "PLX"
    format_description = "PellixLossless"

    def _open(self):
        data = self.fp.read()
        try:
            details = _pellix.info(data)
        except Error as error:
            raise SyntaxError(str(error)) from None
        _set_mode_and_size(self, "L", (details["width"], details["height"]))
        self.info["plx_mode"] = details["mode"]
        self.info["plx_strips"] = len(details["strips"])
        self.tile = []
        self.reference = None
        self._plx = data

    def _beside(self):
        """The reference image NAME.pbm beside the file NAME.plx, when there is one."""
        name = getattr(self, "filename", None)
        if not name:
            return None
        path = os.path.splitext(os.fspath(name))[0] + ".pbm"
        if not os.path.exists(path):
            return None
        with builtins.open(path, "rb") as file:
            return file.read()

    def load(self):
        if self._plx is not None:
            reference = self.reference
            if reference is None and self.info["plx_mode"] == 0:
                reference = self._beside()
                if reference is None:
                    raise Error(f"{self.filename or 'the image'}: a mode-0 image needs its reference image: "
                                "put NAME.pbm beside it or give it to pellix.pillow.open(..., reference=)")
            pixels = decode(self._plx, _as_mask(reference))
            # The image maps the decoded array's memory: no copy of the pixels.
            self.im = Image.fromarray(pixels, "L").im
            self._plx = None
        return Image.Image.load(self)


def open(fp, reference=None):
    """PIL.Image.open for a PLX file with its reference image given."""
    image = Image.open(fp, formats=["PLX"])
    image.reference = reference
    return image


def _save(image, fp, filename):
    if image.mode != "L":
        raise OSError(f"cannot write mode {image.mode} as PLX (convert to L first)")
    options = image.encoderinfo
    mask = options.get("mask")
    threshold = options.get("threshold")
    mode = options.get("mode", 0 if mask is not None or threshold is not None else 1)
    fp.write(encode(numpy.asarray(image), mask=_as_mask(mask), threshold=threshold, mode=mode,
                    strip_rows=options.get("strip_rows", 512), exact=options.get("exact", False)))


Image.register_open(PlxImageFile.format, PlxImageFile, _accept)
Image.register_save(PlxImageFile.format, _save)
Image.register_extension(PlxImageFile.format, ".plx")
