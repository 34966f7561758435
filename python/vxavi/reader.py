"""A video file as a sequence of numpy frames, read through one control.

    with vxavi.open("clip.avi") as v:
        print(len(v), v.fps, v.shape)
        first, last = v[0], v[-1]
        batch = v.get_batch([7, 3, 7])        # 3 x H x W x 3, in the order asked
        for frame in v[::10]:                  # every tenth frame, one reused array
            ...

A reader belongs to the thread that opened it (as its control does); each
thread opens its own. A reader pickles as its file and options and opens the
file again where it is unpickled.
"""

from __future__ import annotations

import ctypes
import operator
import os
import threading
from ctypes import POINTER, byref, c_int32, c_uint16, c_uint32
from fractions import Fraction
from typing import TYPE_CHECKING, Iterable, Iterator, Optional, Sequence, Tuple, Union, overload

from . import _com
from . import Control, _ORDERS, _open_error

if TYPE_CHECKING:
    import numpy

__all__ = ["open", "Reader", "FrameSlice", "MissingFrameError"]

# What a frame that the control reports missing gives.
_MISSING_CHOICES = ("raise", "none")
# The whole mode frame, as rectangles count it (0 meaning all of it).
_WHOLE = (0, 0, 0, 0)
# Frame rates: the control hands out a single-precision rate, which some
# readers derive from a frame duration in 100-ns units.
_DURATION_UNITS = 10_000_000  # 100-ns units per second
_FLOAT32_EPSILON = 2.0 ** -23  # relative rounding of a single-precision rate
_NTSC_DENOMINATOR = 1001  # rates of the NTSC family: k * 1000 / 1001
_NTSC_NUMERATOR_STEP = 1000
_SMALL_DENOMINATOR = 1001  # the largest denominator a rate is recovered with
_FALLBACK_DENOMINATOR = 1_000_000  # a rate matching no small fraction
_RESULT_NOTHING_OPEN = -2
_RESULT_NOT_IN_TIME = -10


class MissingFrameError(LookupError):
    """A frame the control cannot give: its data is missing from the stream
    (damaged or lost), so the control would show another frame's picture, or
    it cannot be decoded. `.frame` is the frame's number."""

    def __init__(self, frame: int, path: str = ""):
        self.frame = frame
        self.path = path
        super().__init__("frame %d%s is missing from the stream (its data is damaged or lost)"
                         % (frame, " of " + path if path else ""))


def _fraction_of_rate(rate: float) -> Fraction:
    """The frame rate as a fraction, from the control's single-precision rate:
    a whole number, else a rate of the NTSC family (30000/1001 and the like),
    else the nearest fraction of a denominator up to 1001, each only when the
    rate is that fraction as nearly as a single-precision number of a rate
    derived from a 100-ns frame duration can be; else the rate as it is."""
    if not rate or rate <= 0:
        return Fraction(0)
    value = Fraction(rate)
    # The rate's own rounding, and a frame duration rounded to a 100-ns unit.
    tolerance = value * Fraction(_FLOAT32_EPSILON) + value * value / (2 * _DURATION_UNITS)
    ntsc = Fraction(round(value * _NTSC_DENOMINATOR / _NTSC_NUMERATOR_STEP) * _NTSC_NUMERATOR_STEP,
                    _NTSC_DENOMINATOR)
    for candidate in (Fraction(round(value)), ntsc, value.limit_denominator(_SMALL_DENOMINATOR)):
        if candidate > 0 and abs(candidate - value) <= tolerance:
            return candidate
    return value.limit_denominator(_FALLBACK_DENOMINATOR)


class _MissingQuery:
    """IsFrameMissing(n) called straight through IDispatch::Invoke, with its
    arguments made once: asked after every frame, it must cost next to nothing
    beside the frame."""

    def __init__(self, control: Control):
        self._dispid = control.dispid("IsFrameMissing")
        self._invoke = _com.vcall(control._pointer(), 6, _com.HRESULT, c_int32, POINTER(_com.GUID),
                                  c_uint32, c_uint16, POINTER(_com.DISPPARAMS),
                                  POINTER(_com.VARIANT), POINTER(_com.EXCEPINFO), POINTER(c_uint32))
        self._argument = _com.VARIANT()
        self._argument.vt = _com.VT_I4
        self._params = _com.DISPPARAMS(ctypes.pointer(self._argument), None, 1, 0)
        self._result = _com.VARIANT()
        self._refs = (byref(_com.IID_NULL), byref(self._params), byref(self._result))

    def __call__(self, frame: int) -> bool:
        self._argument.lVal = frame
        iid, params, result = self._refs
        hr = self._invoke(self._dispid, iid, 0, _com.DISPATCH_PROPERTYGET, params, result, None,
                          None)
        if hr < 0:
            raise _com.AutomationError(hr, "IsFrameMissing")
        return self._result.vt == _com.VT_BOOL and self._result.boolVal != 0


def open(path: Union[str, os.PathLike], mode: int = 0, order: str = "RGB", source_type: int = 0,
         missing: str = "raise", rect: Optional[Sequence[int]] = None) -> "Reader":
    """Opens a video file (or an image sequence, or a playlist) for reading its
    frames as numpy arrays. `mode` is the video mode (VXAVIMODE_NORMAL,
    VXAVIMODE_FIELDS for the fields of interlaced frames, turns, ...),
    `source_type` the reader to use (0: the control's choice; see
    vxavi.enumerations['VxAVI_SourceType']), `order` the channels of the arrays
    ("RGB", "BGR", "BGRA", "RGBA", or "L" for grey, which gives 2-D arrays),
    `missing` what a frame the control reports missing gives: "raise"
    (MissingFrameError) or "none" (None). `rect` = (x, y, width, height) reads
    that part of every frame only.

    FileNotFoundError when there is no such file, OSError when it cannot be
    opened, ValueError for an option the reader does not know."""
    return Reader(path, mode=mode, order=order, source_type=source_type, missing=missing,
                  rect=rect)


def _reopen(path, mode, order, source_type, missing, rect):
    """A reader unpickled: the file opened again with the same options."""
    return Reader(path, mode=mode, order=order, source_type=source_type, missing=missing, rect=rect)


class Reader:
    """A video file's frames as numpy arrays (see vxavi.open)."""

    def __init__(self, path: Union[str, os.PathLike], mode: int = 0, order: str = "RGB",
                 source_type: int = 0, missing: str = "raise",
                 rect: Optional[Sequence[int]] = None):
        import numpy  # the reader hands out arrays: without numpy it fails here, not later
        self._np = numpy
        if order not in _ORDERS:
            raise ValueError("order is one of " + ", ".join(_ORDERS))
        if missing not in _MISSING_CHOICES:
            raise ValueError("missing is one of " + ", ".join(map(repr, _MISSING_CHOICES)))
        self._path = os.fspath(path)
        if isinstance(self._path, bytes):
            self._path = os.fsdecode(self._path)
        self._mode, self._order, self._missing = operator.index(mode), order, missing
        self._asked_source_type = operator.index(source_type)
        self._rect = None if rect is None or tuple(rect) == _WHOLE else tuple(map(operator.index, rect))
        if self._rect is not None and (len(self._rect) != len(_WHOLE) or min(self._rect) < 0):
            raise ValueError("rect is (x, y, width, height) of 0 or more each")
        self._thread = threading.get_ident()
        self._control = None
        control = Control()
        try:
            result = control.AVIOpenAs(self._path, self._mode, self._asked_source_type)
            if result != 0:
                raise _open_error(self._path, result, self._asked_source_type, control)
            self._count = control.NumberOfFrames
            self._rate = control.FrameRate
            self._source_type = control.SourceType
            self._is_missing_query = _MissingQuery(control)
        except BaseException:
            control.close()
            raise
        self._control = control
        self._grey = order == "L"
        self._channels = len(order)
        self._fps = _fraction_of_rate(self._rate)
        self._size = self._first_size()

    # -- what the file is --
    @property
    def path(self) -> str:
        return self._path

    @property
    def fps(self) -> Fraction:
        """Frames per second of the mode frames, as a fraction (see _fraction_of_rate:
        the control hands out a single-precision rate)."""
        return self._fps

    @property
    def frame_size(self) -> Tuple[int, int]:
        """(width, height) of a frame as this reader gives it (the first frame's)."""
        return self._size

    @property
    def shape(self) -> Tuple[int, ...]:
        """(frames, height, width, channels), or (frames, height, width) for grey."""
        width, height = self._size
        return (self._count, height, width) + (() if self._grey else (self._channels,))

    @property
    def source_type(self) -> int:
        """The reader of the control that opened the file (VxAVI_SourceType)."""
        return self._source_type

    @property
    def mode(self) -> int:
        return self._mode

    @property
    def order(self) -> str:
        return self._order

    @property
    def control(self) -> Control:
        """The control that reads the file (for members the reader has no word of its own for)."""
        self._check()
        return self._control

    def __len__(self) -> int:
        return self._count

    def __repr__(self):
        state = "closed" if self._control is None else "%d frames of %d x %d at %s fps" % (
            self._count, self._size[0], self._size[1], self._fps)
        return "<vxavi.Reader %r: %s>" % (self._path, state)

    # -- frames --
    @overload
    def __getitem__(self, index: int) -> Optional["numpy.ndarray"]: ...

    @overload
    def __getitem__(self, index: slice) -> "FrameSlice": ...

    def __getitem__(self, index):
        """Frame `index` (negative from the end) as an array of its own, or
        the frames of a slice as a FrameSlice, read only as they are asked."""
        if isinstance(index, slice):
            return FrameSlice(self, range(self._count)[index])
        self._check()
        return self._read(self._position(index), None)

    def is_missing(self, index: int) -> bool:
        """Whether the control reports the frame missing from the stream (its
        data damaged or lost). It reads the frame when it is not the one read last."""
        self._check()
        return self._is_missing_query(self._position(index))

    def get_batch(self, indices: Iterable[int], out: Optional["numpy.ndarray"] = None
                  ) -> "numpy.ndarray":
        """The frames asked, as one array N x H x W x C (N x H x W for grey), in
        the order asked. Each frame is read once (a frame asked twice is
        copied), in ascending order, straight into the array: `out`, when
        given (uint8, of that shape, each frame's rows packed), else a new one.
        IndexError for a frame outside the file (before anything is read);
        MissingFrameError for a missing frame whatever `missing` the reader
        has, as an array has no place for None; ValueError for a frame of
        another size (playlists of several sizes) or an `out` that does not fit."""
        self._check()
        np = self._np
        wanted = [self._position(i) for i in indices]
        shape = (len(wanted),) + self.shape[1:]
        if out is None:
            out = np.empty(shape, dtype=np.uint8)
        elif (not isinstance(out, np.ndarray) or out.dtype != np.uint8 or out.shape != shape
              or not out.flags.writeable):
            raise ValueError("out must be a writeable uint8 array of shape %s" % (shape,))
        first_place = {}
        for place, n in enumerate(wanted):
            first_place.setdefault(n, place)
        for n in sorted(first_place):
            place = first_place[n]
            self._read(n, out[place], batch=True)
        for place, n in enumerate(wanted):
            if first_place[n] != place:
                out[place] = out[first_place[n]]
        return out

    def __iter__(self) -> Iterator[Optional["numpy.ndarray"]]:
        return self.iter()

    def iter(self, start: int = 0, stop: Optional[int] = None, step: int = 1,
             copy: bool = False) -> Iterator[Optional["numpy.ndarray"]]:
        """The frames start, start + step, ... before stop, in order. Without
        `copy` every frame comes in the same array, filled again for the next
        (keep a frame with .copy()); with it each is an array of its own."""
        return self._iterate(range(self._count)[start:stop:step], copy)

    def _iterate(self, numbers: range, copy: bool) -> Iterator[Optional["numpy.ndarray"]]:
        self._check()
        buffer = None
        for n in numbers:
            self._check()
            frame = self._read(n, None if copy else buffer)
            if not copy and frame is not None and buffer is None:
                buffer = frame
            yield frame

    # -- the reader's life --
    def close(self) -> None:
        """Closes the file; the reader reads nothing more (ValueError)."""
        control, self._control = self._control, None
        if control is not None:
            self._check_thread()
            control.AVIClose()
            control.close()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __reduce__(self):
        return (_reopen, (self._path, self._mode, self._order, self._asked_source_type,
                          self._missing, self._rect))

    # -- inside --
    def _check_thread(self):
        if threading.get_ident() != self._thread:
            raise RuntimeError("a vxavi reader belongs to the thread that opened it: open one "
                               "reader per thread (vxavi.open in each)")

    def _check(self):
        if self._control is None:
            raise ValueError("the reader is closed")
        if threading.get_ident() != self._thread:
            self._check_thread()

    def _position(self, index) -> int:
        n = operator.index(index)
        if n < 0:
            n += self._count
        if not 0 <= n < self._count:
            raise IndexError("frame %d is outside the file (frames 0 ... %d, or -%d ... -1)"
                             % (operator.index(index), self._count - 1, self._count))
        return n

    def _first_size(self) -> Tuple[int, int]:
        """(width, height) of the frames as read: the rectangle's, else the
        first mode frame's as the control reports it."""
        if self._rect is not None:
            x, y, w, h = self._rect
            if w and h:
                return w, h
        if self._count <= 0:
            return 0, 0
        if self._rect is not None:
            frame = self._control.frame(0, rect=self._rect, order=self._order)
            return (frame.shape[1], frame.shape[0]) if frame is not None else (0, 0)
        width, height = c_int32(0), c_int32(0)
        from . import _frame_to_memory
        _frame_to_memory(self._control._pointer(), 0, None, 0, byref(width), byref(height),
                         _ORDERS[self._order])
        return width.value, height.value

    def _read(self, n: int, out: Optional["numpy.ndarray"], batch: bool = False
              ) -> Optional["numpy.ndarray"]:
        """Frame n (checked) as an array, into `out` when given (of the
        reader's shape for one frame); None or MissingFrameError for one the
        control cannot give."""
        control = self._control
        target = out
        if out is not None and self._grey:
            # The control fills height x width x 1: the same memory as a 3-D view.
            target = self._np.lib.stride_tricks.as_strided(
                out, shape=out.shape + (1,), strides=out.strides + (1,))
        if self._rect is None:
            result, frame = control._frame_into(n, self._order, target)
        else:
            frame = control.frame(n, rect=self._rect, order=self._order, out=target)
            result = 0 if frame is not None else _RESULT_NOTHING_OPEN
        if result == 0 and not self._is_missing_query(n):
            if out is not None:
                if batch and frame is not target:
                    raise ValueError("frame %d is not of the size of the others" % n)
                return out
            return frame[:, :, 0] if self._grey else frame
        if result == _RESULT_NOT_IN_TIME:
            raise TimeoutError("frame %d of %s was not decoded in time" % (n, self._path))
        if result == _RESULT_NOTHING_OPEN and self._control is None:
            raise ValueError("the reader is closed")
        if self._missing == "raise" or batch:
            raise MissingFrameError(n, self._path)
        return None


class FrameSlice:
    """Some frames of a reader, read only when asked: a slice of it (v[a:b:c]),
    indexed, sliced and iterated as the reader is."""

    def __init__(self, reader: Reader, numbers: range):
        self._reader, self._numbers = reader, numbers

    @property
    def frames(self) -> range:
        """The reader's frame numbers this slice holds."""
        return self._numbers

    def __len__(self) -> int:
        return len(self._numbers)

    @overload
    def __getitem__(self, index: int) -> Optional["numpy.ndarray"]: ...

    @overload
    def __getitem__(self, index: slice) -> "FrameSlice": ...

    def __getitem__(self, index):
        if isinstance(index, slice):
            return FrameSlice(self._reader, self._numbers[index])
        return self._reader[self._numbers[index]]

    def __iter__(self) -> Iterator[Optional["numpy.ndarray"]]:
        return self._reader._iterate(self._numbers, copy=False)

    def iter(self, copy: bool = False) -> Iterator[Optional["numpy.ndarray"]]:
        """The frames in order, each in the same array unless `copy` (see Reader.iter)."""
        return self._reader._iterate(self._numbers, copy)

    def to_numpy(self, out: Optional["numpy.ndarray"] = None) -> "numpy.ndarray":
        """All the frames as one array (Reader.get_batch)."""
        return self._reader.get_batch(self._numbers, out)

    def __repr__(self):
        return "<frames %r of %r>" % (self._numbers, self._reader)
