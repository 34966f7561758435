"""An AVI file written from numpy arrays, through a control's writer members.

    with vxavi.VideoWriter("out.avi", fps=Fraction(30000, 1001)) as w:
        for frame in frames:          # H x W x 3 (RGB) or H x W (grey), uint8
            w.write(frame)
"""

from __future__ import annotations

import os
import threading
from fractions import Fraction
from typing import List, Optional, Tuple, Union

from . import Control, picture_from_numpy

__all__ = ["VideoWriter", "writer_codecs"]

# FFV1 keeps every pixel as it was given (RGB and grey alike) and every
# reader of the control decodes it.
DEFAULT_CODEC = "FFV1"
_FCC_LENGTH = 4
_LARGEST_TERM = 2 ** 31 - 1  # rate and scale are 32-bit members
_RESIZE_CROP = 0  # VXAVI_RC_CROP: a frame of the file's size is written as it is
_BACKGROUND = 0


def _code(text: str) -> str:
    """A four-character code as the control compares them: cut or padded with
    blanks to four characters, upper case."""
    return text[:_FCC_LENGTH].ljust(_FCC_LENGTH).upper()


def writer_codecs(control: Optional[Control] = None) -> List[str]:
    """The four-character codes the control's writer can write ("DIB " being
    uncompressed), as the control lists them."""
    c = control or Control()
    try:
        return [c.AVIWriteCompressorFCC(i) for i in range(c.AVIWriteNumberOfCompressors)]
    finally:
        if control is None:
            c.close()


def _fps_fraction(fps) -> Fraction:
    rate = Fraction(fps)
    if rate <= 0:
        raise ValueError("fps must be more than 0")
    if rate.denominator > _LARGEST_TERM:
        rate = rate.limit_denominator(_LARGEST_TERM)  # a float's binary fraction
    if rate.numerator > _LARGEST_TERM:
        raise ValueError("fps %s does not fit the file's 32-bit rate" % rate)
    return rate


class VideoWriter:
    """A new AVI file at `path`, `fps` frames per second (a Fraction, written
    exactly as rate / scale; an int or float is turned into one), coded with
    `codec` (a four-character code of writer_codecs(); the default FFV1 is lossless),
    of frames `size` = (width, height), else of the first frame's size.

    write(array) appends a frame: uint8, height x width x 3 (RGB) or 4 (RGBX),
    or height x width (grey); every frame of one file has the size and the
    kind (colour or grey) of the first. ValueError for a codec the writer does
    not have or a frame that does not fit; OSError when the file cannot be
    begun or a frame cannot be written."""

    def __init__(self, path: Union[str, os.PathLike], fps=Fraction(25), codec: str = DEFAULT_CODEC,
                 size: Optional[Tuple[int, int]] = None):
        self._path = os.fsdecode(os.fspath(path))
        self._fps = _fps_fraction(fps)
        self._size = tuple(size) if size is not None else None
        self._grey = None  # the kind of the first frame, which every frame keeps
        self._frames = 0
        self._thread = threading.get_ident()
        self._open = False
        self._control = Control()
        try:
            available = writer_codecs(self._control)
            wanted = _code(codec)
            if wanted not in (_code(a) for a in available):
                raise ValueError("the writer has no codec %r; it has %s" % (
                    codec, ", ".join(a.strip() for a in available)))
            self._control.AVIWriteCurrentCompressorFCC = codec
            if _code(self._control.AVIWriteCurrentCompressorFCC) != wanted:
                raise ValueError("the writer did not take the codec %r" % codec)
            self._codec = wanted.strip()
            if self._size is not None:
                self._begin(*self._size)
        except BaseException:
            self._control.close()
            raise

    @property
    def path(self) -> str:
        return self._path

    @property
    def fps(self) -> Fraction:
        return self._fps

    @property
    def codec(self) -> str:
        return self._codec

    @property
    def size(self) -> Optional[Tuple[int, int]]:
        """(width, height) of the frames, None before the first when no size was given."""
        return self._size

    @property
    def frames(self) -> int:
        """Frames written so far."""
        return self._frames

    def _begin(self, width: int, height: int):
        result = self._control.AVIWriteOpen(self._path, width, height, self._fps.denominator,
                                            self._fps.numerator)
        if result != 0:
            raise OSError("cannot write %s: %s" % (self._path, self._control.last_failure() or
                                                   "the writer refused frames of %d x %d pixels"
                                                   % (width, height)))
        self._size = (width, height)
        self._open = True

    def write(self, frame) -> None:
        """Appends one frame (see the class)."""
        import numpy as np
        if self._control is None:
            raise ValueError("the writer is closed")
        if threading.get_ident() != self._thread:
            raise RuntimeError("a vxavi writer belongs to the thread that made it")
        a = np.asarray(frame)
        if a.ndim == 3 and a.shape[2] == 1:
            a = a[:, :, 0]
        if a.dtype != np.uint8 or not (a.ndim == 2 or (a.ndim == 3 and a.shape[2] in (3, 4))):
            raise ValueError("a frame is a uint8 array of height x width x 3 (RGB) or 4 (RGBX), "
                             "or height x width (grey); got %s %s" % (a.dtype, a.shape))
        height, width = a.shape[:2]
        grey = a.ndim == 2
        if self._grey is not None and grey != self._grey:
            raise ValueError("every frame of a file is %s, as its first is" % (
                "grey" if self._grey else "in colour"))
        if not self._open:
            if self._size is None:
                self._begin(width, height)
            else:
                self._begin(*self._size)
        if (width, height) != self._size:
            raise ValueError("frames of this file are %d x %d pixels; this one is %d x %d"
                             % (self._size + (width, height)))
        picture = picture_from_numpy(a, self._control)
        if self._control.AVIWriteAppendFrame(picture, _RESIZE_CROP, _BACKGROUND) != 0:
            raise OSError("frame %d could not be written to %s" % (self._frames, self._path))
        self._grey = grey
        self._frames += 1

    def close(self) -> None:
        """Finishes the file (its index and headers)."""
        control, self._control = self._control, None
        if control is None:
            return
        try:
            if self._open and control.AVIWriteClose() != 0:
                raise OSError("%s could not be finished" % self._path)
        finally:
            control.close()

    def __enter__(self) -> "VideoWriter":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __reduce__(self):
        raise TypeError("a vxavi.VideoWriter cannot be pickled: its file is being written here")
