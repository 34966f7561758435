"""Python client of the VxAVI video control (libdorvo.so).

Pure ctypes: the control is reached through its exported Constructor, its
class factory and IDispatch, exactly as any outside automation client would.

    import vxavi
    c = vxavi.Control()
    c.BackColor = 0xFF
    text = c.FileFilter(0)
    result, *values = c.GetDeinterlaceProperties()
    c.on("AVIChanged", lambda is_open, *rest: print(is_open, rest))
    vxavi.pump_messages(100)
"""

import ctypes
import difflib
import inspect
import operator
import os
from ctypes import POINTER, byref, c_int32, c_uint16, c_uint32, c_void_p

from . import _com, _typeinfo
from ._com import (AutomationError, GUID, VARIANT, DISPPARAMS, EXCEPINFO, Unknown, vcall,
                   check, HRESULT, ole, vxplatform, dorvo)

__all__ = ["Control", "AutomationError", "MISSING", "members", "events", "enumerations",
           "pump_messages", "constructor", "CLSID_VXAVI", "CLSID_PROPPAGE", "Picture",
           "picture_from_numpy", "verify", "Reader", "FrameSlice", "MissingFrameError",
           "UnknownMemberError", "VideoWriter", "writer_codecs"]

CLSID_VXAVI = GUID.parse("86ECE817-3FDE-11D1-AC39-0000E81C19AF")
CLSID_PROPPAGE = GUID.parse("86ECE818-3FDE-11D1-AC39-0000E81C19AF")
IID_DVXAVIEVENTS = GUID.parse("86ECE816-3FDE-11D1-AC39-0000E81C19AF")


def _new_dispatch():
    hr, factory = constructor(CLSID_VXAVI)
    check(hr, "Constructor")
    out = c_void_p()
    create = vcall(factory.ptr, 3, HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p))
    check(create(None, byref(_com.IID_IDispatch), byref(out)), "CreateInstance")
    return Unknown(out.value)


def constructor(clsid, iid=_com.IID_IClassFactory):
    """Calls the module's Constructor; returns (result, Unknown or None)."""
    out = c_void_p(1234)
    hr = dorvo.Constructor(byref(out), byref(clsid), byref(iid), 0)
    return hr, (Unknown(out.value) if out.value else None)


# The member list comes from the control's own type information.
_members, _events, enumerations = _typeinfo.read(_new_dispatch())
members = {m["name"].lower(): m for m in _members}
events = {m["id"]: m for m in _events}
for _values in enumerations.values():
    globals().update(_values)  # VXAVIMODE_NORMAL and the rest, as module constants


class _Missing:
    def __repr__(self):
        return "MISSING"


MISSING = _Missing()  # an argument left out (VT_ERROR, DISP_E_PARAMNOTFOUND)


class BITMAPINFOHEADER(ctypes.Structure):
    _fields_ = [("biSize", c_uint32), ("biWidth", c_int32), ("biHeight", c_int32),
                ("biPlanes", c_uint16), ("biBitCount", c_uint16), ("biCompression", c_uint32),
                ("biSizeImage", c_uint32), ("biXPelsPerMeter", c_int32),
                ("biYPelsPerMeter", c_int32), ("biClrUsed", c_uint32), ("biClrImportant", c_uint32)]


class _DIBSECTION(ctypes.Structure):
    _fields_ = [("bmType", c_int32), ("bmWidth", c_int32), ("bmHeight", c_int32),
                ("bmWidthBytes", c_int32), ("bmPlanes", c_uint16), ("bmBitsPixel", c_uint16),
                ("bmBits", c_void_p), ("dsBmih", BITMAPINFOHEADER), ("dsBitfields", c_uint32 * 3),
                ("dshSection", c_void_p), ("dsOffset", c_uint32)]


vxplatform.GetObject.argtypes = [c_uint32, c_int32, c_void_p]
vxplatform.GetObject.restype = c_int32
vxplatform.GetDC.argtypes = [c_uint32]
vxplatform.GetDC.restype = c_uint32
vxplatform.ReleaseDC.argtypes = [c_uint32, c_uint32]
vxplatform.GetDIBits.argtypes = [c_uint32, c_uint32, c_uint32, c_uint32, c_void_p, c_void_p, c_uint32]
vxplatform.GetDIBits.restype = c_int32
vxplatform.CopyBitmapPixels.argtypes = [c_uint32, c_void_p, c_int32, c_int32]
vxplatform.CopyBitmapPixels.restype = c_int32
# Channel orders of arrays, as the platform layer numbers them ("L": one
# channel of grey, (54 R + 183 G + 19 B) >> 8, as colour mode 3 gives it).
_ORDERS = {"BGRA": 0, "BGR": 1, "RGB": 2, "RGBA": 3, "L": 4}

# The module's own call that puts a whole frame straight into an array, and its results.
_frame_to_memory = _com.dorvo.VxFrameToMemory
_frame_to_memory.argtypes = [c_void_p, c_int32, c_void_p, ctypes.c_int64, POINTER(c_int32),
                             POINTER(c_int32), c_int32]
_frame_to_memory.restype = c_int32
_DISP_E_UNKNOWNNAME = -2147352570  # 0x80020006
# The module's call that gives the words of a control's last failure.
_last_failure = _com.dorvo.VxLastFailure
_last_failure.argtypes = [c_void_p, ctypes.c_char_p, c_int32]
_last_failure.restype = c_int32
_FRAME_OTHER_SIZE = -1
_FRAME_NOT_DELIVERED = -3
_FRAME_OUTSIDE = -5
IID_IPicture = GUID.parse("7BF80980-BF32-101A-8BBB-00AA00300CAB")


class Picture(Unknown):
    """A picture object handed out by the control (an OLE picture over a bitmap)."""

    def _handle(self):
        pic = self.query(IID_IPicture)
        handle = c_uint32()
        check(vcall(pic.ptr, 3, HRESULT, POINTER(c_uint32))(byref(handle)), "get_Handle")
        return handle.value

    def _section(self):
        ds = _DIBSECTION()
        if vxplatform.GetObject(self._handle(), ctypes.sizeof(ds), byref(ds)) != ctypes.sizeof(ds):
            raise TypeError("the picture is not a device-independent bitmap")
        return ds

    @property
    def width(self):
        return self._section().bmWidth

    @property
    def height(self):
        return self._section().bmHeight

    @property
    def bits(self):
        return self._section().bmBitsPixel

    def to_numpy(self, order="RGB", out=None):
        """Pixels as a numpy array, height × width × channels, top row first, in
        one copy: 3 channels in the order "RGB" or "BGR" (OpenCV's), 4 in the
        order "BGRA" or "RGBA" (the fourth byte as the picture holds it: 0 in
        frames), 1 in the order "L" (grey, as colour mode 3 makes it), or 1
        channel for 8-bit grey pictures whatever the order.

        `out`, when given, is the uint8 array filled and returned instead of a
        fresh one (its rows may be a view's, its pixels must be packed); it must
        have the picture's shape, else ValueError. Reusing one array spares the
        fresh pages a new array costs on every frame."""
        import numpy as np
        if order not in _ORDERS:
            raise ValueError("order is one of " + ", ".join(_ORDERS))
        ds = self._section()
        w, h = ds.bmWidth, ds.bmHeight
        handle = self._handle()
        if ds.bmBitsPixel in (24, 32):
            # The bitmap's rows straight into the array, in the channel order asked.
            channels = len(order)
            if out is None:
                target = np.empty((h, w, channels), dtype=np.uint8)
            else:
                target = _checked_out(out, (h, w, channels))
            if vxplatform.CopyBitmapPixels(handle, target.ctypes.data, target.strides[0],
                                           _ORDERS[order]) == h:
                return target
        grey = ds.bmBitsPixel == 8 and self._is_grey()
        header = BITMAPINFOHEADER(40, w, -h, 1, 8 if grey else 32, 0, 0, 0, 0, 0, 0)
        info = (ctypes.c_uint8 * (40 + 256 * 4))()
        ctypes.memmove(info, byref(header), 40)
        stride = ((w * (8 if grey else 32) + 31) // 32) * 4
        buf = np.empty((h, stride), dtype=np.uint8)
        dc = vxplatform.GetDC(0)
        try:
            lines = vxplatform.GetDIBits(dc, handle, 0, h, buf.ctypes.data, info, 0)
        finally:
            vxplatform.ReleaseDC(0, dc)
        if lines != h:
            raise RuntimeError("the picture's pixels cannot be read")
        if grey:
            pixels = buf[:, :w].reshape(h, w, 1)
        elif order == "L":
            bgra = buf[:, :w * 4].reshape(h, w, 4).astype(np.uint16)
            pixels = ((bgra[:, :, 2] * 54 + bgra[:, :, 1] * 183 + bgra[:, :, 0] * 19) >> 8).astype(
                np.uint8).reshape(h, w, 1)
        else:
            bgra = buf[:, :w * 4].reshape(h, w, 4)
            picks = {"RGB": [2, 1, 0], "BGR": [0, 1, 2], "BGRA": [0, 1, 2, 3], "RGBA": [2, 1, 0, 3]}[order]
            pixels = bgra[:, :, picks]
        if out is None:
            return pixels.copy() if grey else pixels
        target = _checked_out(out, pixels.shape)
        target[...] = pixels
        return target

    def _is_grey(self):
        import numpy as np
        header = BITMAPINFOHEADER(40, 0, 0, 1, 8, 0, 0, 0, 0, 0, 0)
        info = (ctypes.c_uint8 * (40 + 256 * 4))()
        ctypes.memmove(info, byref(header), 40)
        dc = vxplatform.GetDC(0)
        try:
            vxplatform.GetDIBits(dc, self._handle(), 0, 0, None, info, 0)
        finally:
            vxplatform.ReleaseDC(0, dc)
        table = np.frombuffer(bytes(info)[40:], dtype=np.uint8).reshape(256, 4)[:, :3]
        return bool((table == np.arange(256, dtype=np.uint8)[:, None]).all())


class _FrameArrays:
    """The arrays whole frames are handed out in. Each is a view of an array
    kept here; one whose every view the caller has let go is filled again
    instead of a fresh array, whose pages the system would have to clear and
    fault in for every frame (as much work as an uncompressed frame itself).
    The caller never sees the difference: an array still referenced, or any
    view of it, is never filled again."""

    KEEP = 3  # frames a caller typically holds at once, plus one

    def __init__(self):
        import numpy as np
        # The first entry is referenced from here only: an entry whose count
        # of references is its count is referenced from nowhere else (each
        # entry is counted the same way, whatever the interpreter adds).
        self._owners = [np.empty(0, dtype=np.uint8)]

    def take(self, shape):
        import sys
        import numpy as np
        counts = [sys.getrefcount(owner) for owner in self._owners]
        for owner, count in zip(self._owners[1:], counts[1:]):
            if count == counts[0] and owner.shape == shape:
                return owner[...]
        owner = np.empty(shape, dtype=np.uint8)
        self._owners.append(owner)
        if len(self._owners) > self.KEEP + 1:
            del self._owners[1]
        return owner[...]


def _checked_out(out, shape):
    """`out` when it can take pixels of `shape` in place, else ValueError."""
    import numpy as np
    if not isinstance(out, np.ndarray) or out.dtype != np.uint8 or out.shape != shape:
        raise ValueError("out must be a uint8 array of shape %s" % (shape,))
    if out.strides[2] != 1 or out.strides[1] != shape[2] or out.strides[0] < shape[1] * shape[2]:
        raise ValueError("out must hold each row's pixels packed, top row first")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    return out


def picture_from_numpy(array, control=None):
    """A new picture from a numpy array, height × width × channels, top row first:
    1 channel (or 2 dimensions) gives an 8-bit grey picture, 3 (RGB) or 4 (RGBX)
    a 32-bit picture."""
    import numpy as np
    a = np.asarray(array)
    if a.ndim == 2:
        a = a[:, :, None]
    if a.ndim != 3 or a.shape[2] not in (1, 3, 4) or a.dtype != np.uint8:
        raise ValueError("expected a uint8 array of height x width x 1, 3 or 4 channels")
    h, w, channels = a.shape
    c = control or _default_control()
    pic = c.CreatePicture(w, h, 0, 8 if channels == 1 else 32)
    if pic is None:
        raise ValueError("a picture is at least 2 x 2 pixels")
    ds = pic._section()
    stride = ds.bmWidthBytes
    target = np.ctypeslib.as_array((ctypes.c_uint8 * (stride * h)).from_address(ds.bmBits))
    target = target.reshape(h, stride)[::-1]  # rows are stored bottom-up
    if channels == 1:
        target[:, :w] = a[:, :, 0]
    else:
        bgrx = target[:, :w * 4].reshape(h, w, 4)
        bgrx[:, :, :3] = a[:, :, 2::-1]  # RGB(X) to BGR
        bgrx[:, :, 3] = 0
    return pic


_control = None


def _default_control():
    global _control
    if _control is None:
        _control = Control()
    return _control


def pump_messages(milliseconds=0):
    """Delivers the calling thread's window messages and timers for the given time."""
    return vxplatform.PumpMessages(int(milliseconds))


# ---- values ----

class _ByRef:
    """A by-reference argument pointing at a ctypes holder."""

    def __init__(self, vt, holder):
        self.vt, self.holder = vt, holder


def _to_variant(value, v, vt=None):
    """Fills VARIANT v from a Python value; vt is the declared type, when known."""
    ole.VariantInit(byref(v))
    if isinstance(value, _ByRef):
        v.vt, v.ptr = value.vt, ctypes.addressof(value.holder)
    elif value is None and vt and vt & _com.VT_BYREF:
        v.vt, v.ptr = vt, None  # an out-parameter nobody wants
    elif value is MISSING:
        v.vt, v.scode = _com.VT_ERROR, _com.DISP_E_PARAMNOTFOUND
    elif value is None:
        v.vt = _com.VT_UNKNOWN if vt == _com.VT_UNKNOWN else _com.VT_EMPTY
    elif isinstance(value, Unknown):
        value.add_ref()
        v.vt, v.ptr = _com.VT_UNKNOWN, value.ptr
    elif isinstance(value, bool):
        v.vt, v.boolVal = _com.VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if -2**31 <= value < 2**31:
            v.vt, v.lVal = _com.VT_I4, value
        elif 0 <= value < 2**32:
            v.vt, v.ulVal = _com.VT_UI4, value
        elif -2**63 <= value < 2**63:
            v.vt, v.llVal = _com.VT_I8, value
        else:
            raise OverflowError("integer too large for an automation argument")
    elif isinstance(value, float):
        v.vt, v.dblVal = _com.VT_R8, value
    elif isinstance(value, str):
        v.vt, v.ptr = _com.VT_BSTR, _com.bstr_alloc(value)
    elif isinstance(value, os.PathLike):
        # A path object passes as its text (bytes paths decoded as the file system does).
        v.vt, v.ptr = _com.VT_BSTR, _com.bstr_alloc(os.fsdecode(value))
    elif getattr(getattr(value, "dtype", None), "kind", None) == "b":
        _to_variant(bool(value), v, vt)  # numpy's bool, which does not index
    elif hasattr(type(value), "__index__"):
        # Integers of other types (numpy's int64 and the like) pass as Python integers.
        _to_variant(operator.index(value), v, vt)
    elif hasattr(type(value), "__float__") and hasattr(value, "dtype"):
        # numpy's floating scalars of other sizes (float32) pass as doubles.
        v.vt, v.dblVal = _com.VT_R8, float(value)
    else:
        raise TypeError("cannot pass %s to the control" % type(value).__name__)


def _from_variant(v, owned=True):
    """A Python value from VARIANT v; with owned=True, v's string or object is taken."""
    vt = v.vt
    if vt == _com.VT_EMPTY:
        return None
    if vt in (_com.VT_I4, _com.VT_INT):
        return v.lVal
    if vt in (_com.VT_UI4, _com.VT_UINT):
        return v.ulVal
    if vt == _com.VT_I2:
        return v.iVal
    if vt == _com.VT_R4:
        return v.fltVal
    if vt == _com.VT_R8:
        return v.dblVal
    if vt == _com.VT_BOOL:
        return v.boolVal != 0
    if vt == _com.VT_BSTR:
        text = _com.bstr_text(v.ptr)
        if owned:
            ole.SysFreeString(v.ptr)
            v.vt = _com.VT_EMPTY
        return text
    if vt in (_com.VT_UNKNOWN, _com.VT_DISPATCH):
        if not v.ptr:
            return None
        if not owned:
            vcall(v.ptr, 1, c_uint32)()
        v.vt = _com.VT_EMPTY
        return Picture(v.ptr)
    if vt == _com.VT_ERROR:
        return MISSING if v.scode == _com.DISP_E_PARAMNOTFOUND else AutomationError(v.scode)
    raise TypeError("unsupported VARIANT type %d" % vt)


# ---- event sinks: a COM object made of Python callables ----

_SINK_FUNCS = [
    ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p)),   # QueryInterface
    ctypes.CFUNCTYPE(c_uint32, c_void_p),                                   # AddRef
    ctypes.CFUNCTYPE(c_uint32, c_void_p),                                   # Release
    ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(c_uint32)),                 # GetTypeInfoCount
    ctypes.CFUNCTYPE(HRESULT, c_void_p, c_uint32, c_uint32, POINTER(c_void_p)),
    ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), c_void_p, c_uint32, c_uint32, c_void_p),
    ctypes.CFUNCTYPE(HRESULT, c_void_p, c_int32, POINTER(GUID), c_uint32, c_uint16,
                     POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32)),
]
_sinks = {}  # address of the sink object -> _EventSink


class _EventSink:
    E_NOINTERFACE = -2147467262
    E_NOTIMPL = -2147467263

    def __init__(self, callback):
        self.callback = callback
        self.refs = 0
        funcs = [
            _SINK_FUNCS[0](self._query), _SINK_FUNCS[1](self._add_ref),
            _SINK_FUNCS[2](self._release), _SINK_FUNCS[3](lambda this, n: self.E_NOTIMPL),
            _SINK_FUNCS[4](lambda this, i, l, out: self.E_NOTIMPL),
            _SINK_FUNCS[5](lambda this, r, n, c, l, ids: self.E_NOTIMPL),
            _SINK_FUNCS[6](self._invoke),
        ]
        self._funcs = funcs  # kept alive as long as the sink
        self._table = (c_void_p * len(funcs))(*[ctypes.cast(f, c_void_p) for f in funcs])
        self._object = (c_void_p * 1)(ctypes.cast(self._table, c_void_p))
        self.address = ctypes.addressof(self._object)
        _sinks[self.address] = self

    def _query(self, this, iid, out):
        if iid[0] in (_com.IID_IUnknown, _com.IID_IDispatch, IID_DVXAVIEVENTS):
            out[0] = this
            self._add_ref(this)
            return 0
        out[0] = None
        return self.E_NOINTERFACE

    def _add_ref(self, this):
        self.refs += 1
        return self.refs

    def _release(self, this):
        self.refs -= 1
        return self.refs

    def _invoke(self, this, dispid, riid, lcid, flags, params, result, excep, arg_err):
        try:
            p = params[0]
            args = [_from_variant(p.rgvarg[i], owned=False) for i in reversed(range(p.cArgs))]
            event = events.get(dispid)
            self.callback(event["name"] if event else dispid, *args)
        except Exception:  # an exception must not unwind through the control
            import traceback
            traceback.print_exc()
        return 0


# ---- the control ----

class UnknownMemberError(AutomationError, AttributeError):
    """A name the control has no member of: an AttributeError (so hasattr and
    getattr's default work) that is also the control's own automation error
    (DISP_E_UNKNOWNNAME), with the nearest member names suggested."""

    def __init__(self, hresult, name):
        close = difflib.get_close_matches(name.lower(), members, n=_SUGGESTIONS)
        hint = "; did you mean %s?" % " or ".join(members[m]["name"] for m in close) if close else ""
        AutomationError.__init__(self, hresult, "the control has no member %r%s" % (name, hint))
        self.name_asked = name

    # AttributeError keeps the name asked in .name; here .name stays the
    # automation error's (DISP_E_UNKNOWNNAME) and the name asked is .name_asked.
    name = property(AutomationError.name.fget, lambda self, value: None)


_SUGGESTIONS = 3  # the nearest member names an unknown name's error lists

# Python types of the declared types, for the signatures of members.
_ANNOTATIONS = {_com.VT_I4: int, _com.VT_R4: float, _com.VT_R8: float, _com.VT_BOOL: bool,
                _com.VT_BSTR: str, _com.VT_VARIANT: object, _com.VT_UNKNOWN: "Picture | None",
                _com.VT_EMPTY: None}


def _is_out(param):
    return bool(param["vt"] & _com.VT_BYREF)


class _Member:
    """A member of a control, bound to it: called as the member is, with
    positional or keyword arguments (the type information's parameter names).
    Its signature and its text come from the type information."""

    __slots__ = ("_control", "_desc")

    def __init__(self, control, desc):
        self._control, self._desc = control, desc

    def __call__(self, *args, **kwargs):
        if kwargs:
            args = _bind(self._desc, args, kwargs)
        return self._control.call(self._desc["name"], *args)

    @property
    def __name__(self):
        return self._desc["name"]

    @property
    def __signature__(self):
        params = [inspect.Parameter(p["name"], inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                    annotation=_ANNOTATIONS.get(p["vt"], p["type"]))
                  for p in self._desc["params"] if not _is_out(p)]
        result = _ANNOTATIONS.get(self._desc["result_vt"], self._desc["result"])
        if any(_is_out(p) for p in self._desc["params"]):
            result = tuple
        return inspect.Signature(params, return_annotation=result)

    @property
    def __doc__(self):
        return _member_doc(self._desc)

    def __repr__(self):
        return "<member %s%s of %r>" % (self._desc["name"], self.__signature__, self._control)


def _member_doc(desc):
    """A member's text: its declaration, its help string, its kind and what it returns."""
    params = ", ".join("%s %s" % (p["type"], p["name"]) for p in desc["params"])
    lines = ["%s %s(%s)" % (desc["result"], desc["name"], params), ""]
    if desc["help"]:
        lines += [desc["help"][0].upper() + desc["help"][1:] + ".", ""]
    lines.append("Kind: %s." % desc["kind"])
    outs = [p["name"] for p in desc["params"] if _is_out(p)]
    if outs:
        lines.append("Out-parameters left out come back after the result: (result, %s)."
                     % ", ".join(outs))
    return "\n".join(lines)


def _bind(desc, args, kwargs):
    """The arguments of a call with keywords, in the member's parameter order.
    Positional arguments fill the parameters that are not out-parameters, in
    order (all of them when there are more); out-parameters not given are
    left out, so that their values come back after the result."""
    params = desc["params"]
    names = [p["name"] for p in params]
    for key in kwargs:
        if key not in names:
            close = difflib.get_close_matches(key, names, n=1)
            raise TypeError("%s() has no parameter %r%s (its parameters: %s)" % (
                desc["name"], key, "; did you mean %r?" % close[0] if close else "",
                ", ".join(names)))
    ins = [i for i, p in enumerate(params) if not _is_out(p)]
    order = ins if len(args) <= len(ins) else list(range(len(params)))
    if len(args) > len(params):
        raise TypeError("%s() takes %d arguments, %d given" % (desc["name"], len(params), len(args)))
    slots = dict(zip(order, args))
    for key, value in kwargs.items():
        i = names.index(key)
        if i in slots:
            raise TypeError("%s() got several values for %r" % (desc["name"], key))
        slots[i] = value
    lacking = [names[i] for i in range(len(params)) if i not in slots and not _is_out(params[i])]
    if lacking:
        raise TypeError("%s() lacks the argument %s" % (desc["name"], ", ".join(map(repr, lacking))))
    given_outs = [i for i in range(len(params)) if _is_out(params[i]) and i in slots]
    if given_outs:
        # Some out-parameters given: every one left out gets a null pointer.
        return [slots.get(i) for i in range(len(params))]
    return [slots[i] for i in ins]


class Control:
    """One video control. Members are called by name, as automation clients do:
    properties read and assign as attributes, methods and indexed properties are
    called. Out-parameters that are not given come back after the result."""

    def __init__(self):
        object.__setattr__(self, "_dispatch", _new_dispatch())
        object.__setattr__(self, "_connections", {})

    def _pointer(self):
        """The control's interface pointer; ValueError once it is closed."""
        pointer = self._dispatch.ptr
        if not pointer:
            raise ValueError("the control is closed: make a new vxavi.Control()")
        return pointer

    def _query(self, iid):
        self._pointer()  # ValueError once closed
        return self._dispatch.query(iid)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __reduce__(self):
        raise TypeError("a vxavi.Control cannot be pickled: it is a live object of this process "
                        "and thread (pickle a reader of vxavi.open instead, which opens its file "
                        "again)")

    def __dir__(self):
        return sorted(set(object.__dir__(self)) | {m["name"] for m in members.values()})

    # -- calls --
    def dispid(self, name):
        """The DISPID of a member, as the control resolves the name."""
        data = (name + "\0").encode("utf-16-le")
        buf = ctypes.create_string_buffer(data, len(data))
        names = (c_void_p * 1)(ctypes.cast(buf, c_void_p))
        out = c_int32()
        fn = vcall(self._pointer(), 5, HRESULT, POINTER(GUID), c_void_p, c_uint32, c_uint32,
                   POINTER(c_int32))
        hr = fn(byref(_com.IID_NULL), names, 1, 0, byref(out))
        if hr == _DISP_E_UNKNOWNNAME:
            raise UnknownMemberError(hr, name)
        check(hr, name)
        return out.value

    def invoke(self, member, flags, args=(), named=()):
        """Raw IDispatch::Invoke by name or DISPID; args are VARIANT-ready Python values
        in natural order; returns the result value."""
        dispid = member if isinstance(member, int) else self.dispid(member)
        desc = next((m for m in members.values() if m["id"] == dispid), None)
        types = [p["vt"] for p in desc["params"]] if desc else []
        n = len(args)
        arr = (VARIANT * max(n, 1))()
        for i, value in enumerate(args):
            vt = types[i] if i < len(types) else None
            if flags & _com.DISPATCH_PROPERTYPUT and desc:
                vt = desc["result_vt"]
            _to_variant(value, arr[n - 1 - i], vt)
        named_ids = (c_int32 * max(len(named), 1))(*named)
        dp = DISPPARAMS(arr if n else None, named_ids if named else None, n, len(named))
        result = VARIANT()
        info = EXCEPINFO()
        arg_err = c_uint32(0xFFFFFFFF)
        fn = vcall(self._pointer(), 6, HRESULT, c_int32, POINTER(GUID), c_uint32, c_uint16,
                   POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32))
        try:
            hr = fn(dispid, byref(_com.IID_NULL), 0, flags, byref(dp), byref(result), byref(info),
                    byref(arg_err))
        finally:
            for i in range(n):
                if arr[i].vt & _com.VT_BYREF == 0:
                    ole.VariantClear(byref(arr[i]))
        if hr < 0:
            what = str(member)
            if info.bstrDescription:
                what += ": " + _com.bstr_text(info.bstrDescription)
            for b in (info.bstrSource, info.bstrDescription, info.bstrHelpFile):
                ole.SysFreeString(b)
            raise AutomationError(hr, what)
        return _from_variant(result)

    def call(self, name, *args):
        """Calls a method or reads a property (with its index arguments). When the
        out-parameters are left out, their values follow the result in a tuple;
        None passed for one gives the control a null pointer."""
        desc = members.get(name.lower())
        values = list(args)
        holders = []
        if desc:
            params = desc["params"]
            out_slots = [i for i, p in enumerate(params) if p["vt"] & _com.VT_BYREF]
            if out_slots and len(values) == len(params) - len(out_slots):
                for i in out_slots:
                    vt = params[i]["vt"]
                    holder = c_int32(0) if vt == _com.VT_I4 | _com.VT_BYREF else c_void_p()
                    holders.append(holder)
                    values.insert(i, _ByRef(vt, holder))
        result = self.invoke(name, _com.DISPATCH_METHOD | _com.DISPATCH_PROPERTYGET, values)
        if not holders:
            return result
        outs = [h.value if isinstance(h, c_int32) else (Picture(h.value) if h.value else None)
                for h in holders]
        return (result, *outs)

    def __getattr__(self, name):
        # Python's own names (pickle's, copy's, the client's private ones) are no
        # members: asking the control for them would recurse before __init__ ran.
        if name.startswith("_"):
            raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name))
        desc = members.get(name.lower())
        if desc is None:
            self.dispid(name)  # raises UnknownMemberError, with the nearest names
            return lambda *args: self.invoke(name, _com.DISPATCH_METHOD, args)
        if desc["kind"].startswith(("property", "stock")) and not desc["params"]:
            return self.invoke(desc["id"], _com.DISPATCH_PROPERTYGET)
        return _Member(self, desc)

    def __setattr__(self, name, value):
        self.put(name, value)

    def frame(self, sample, rect=(0, 0, 0, 0), size=(0, 0), interpolation=0, color_mode=0, reuse=None,
              order="RGB", out=None):
        """Mode frame `sample` of the open file as a numpy array (height x width x
        channels, top row first, channels in `order`: "RGB", "BGR", "BGRA",
        "RGBA" or "L", one channel of grey): the rectangle (x, y, w, h) of the
        mode frame, 0 meaning all of it, fitted into `size` when one is given.
        None when nothing is open or the frame cannot be prepared; IndexError
        for a frame outside the file (the control itself would hand out the
        last frame instead). With `out`, the pixels go into that array (see
        Picture.to_numpy) and it is returned.

        The whole frame (no rectangle, size, colour mode or reuse picture) goes
        from the decoder or the file straight into the array, in one call and
        one pass where the video mode allows; the pixels are those of the
        picture path."""
        if (color_mode == 0 and reuse is None and tuple(rect) == (0, 0, 0, 0)
                and tuple(size) == (0, 0)):
            return self._whole_frame(sample, order, out)
        count = self.NumberOfFrames
        if count <= 0:
            return None
        # The array is a copy, so the picture behind it is the client's own: it
        # is kept and filled again by the next call (the control reuses a
        # picture of the same size and depth), which spares a fresh frame-sized
        # allocation per call.
        own = reuse is None
        if own:
            reuse = self.__dict__.get("_frame_buffer")
        picture = self._frame_picture(sample, count, rect, size, interpolation, color_mode, reuse)
        if own:
            object.__setattr__(self, "_frame_buffer", picture)
        return picture.to_numpy(order, out) if picture is not None else None

    def frames(self, start=0, stop=None, step=1, rect=(0, 0, 0, 0), size=(0, 0), interpolation=0,
               color_mode=0, order="RGB", out=None):
        """The mode frames start, start + step, ... before stop (default: the end)
        as numpy arrays, as frame() gives them; a frame that cannot be prepared
        comes as None. With `out`, every frame is that same array, filled again
        for each."""
        count = self.NumberOfFrames
        stop = count if stop is None else min(stop, count)
        if (color_mode == 0 and tuple(rect) == (0, 0, 0, 0) and tuple(size) == (0, 0)):
            for n in range(start, stop, step):
                yield self._whole_frame(n, order, out)
            return
        reuse = None
        for n in range(start, stop, step):
            picture = self._frame_picture(n, count, rect, size, interpolation, color_mode, reuse)
            if picture is None:
                yield None
                continue
            reuse = picture
            yield picture.to_numpy(order, out)

    def _whole_frame(self, sample, order, out):
        """The whole mode frame `sample` straight into an array (frame())."""
        return self._frame_into(sample, order, out)[1]

    def _frame_into(self, sample, order, out):
        """(result, array) of the whole mode frame `sample` read straight into
        an array: result 0 with the array, or VxFrameToMemory's failure (-2
        nothing open, -3 not delivered, -10 not in time) with None. IndexError
        for a frame outside the file."""
        code = _ORDERS.get(order)
        if code is None:
            raise ValueError("order is one of " + ", ".join(_ORDERS))
        # The frame size last seen is the first guess; the module answers the
        # frame's own size when it is another (a playlist of several sizes).
        width, height = self.__dict__.get("_frame_size", (c_int32(0), c_int32(0)))
        channels = len(order)
        for _ in range(2):
            shape = (height.value, width.value, channels)
            if out is not None and out.shape == shape:
                target = _checked_out(out, shape)
            elif out is None and shape[0] > 0 and shape[1] > 0:
                arrays = self.__dict__.get("_frame_arrays")
                if arrays is None:
                    arrays = _FrameArrays()
                    object.__setattr__(self, "_frame_arrays", arrays)
                target = arrays.take(shape)
            else:
                target = None
            result = _frame_to_memory(self._pointer(), sample,
                                      target.ctypes.data if target is not None else None,
                                      target.strides[0] if target is not None else 0,
                                      byref(width), byref(height), code)
            object.__setattr__(self, "_frame_size", (width, height))
            if result == 0:
                return result, target
            if result == _FRAME_OUTSIDE:
                count = self.NumberOfFrames
                raise IndexError("frame %d is outside the file (frames 0 ... %d)" % (sample, count - 1))
            if result != _FRAME_OTHER_SIZE:
                return result, None
            if out is not None and out.shape != (height.value, width.value, channels):
                _checked_out(out, (height.value, width.value, channels))  # raises ValueError
        return _FRAME_NOT_DELIVERED, None

    def _frame_picture(self, sample, count, rect, size, interpolation, color_mode, reuse):
        """PicturePartExPix of a frame of a file of `count` frames; IndexError
        for one outside it (the control itself would hand out the last frame)."""
        if not 0 <= sample < count:
            raise IndexError("frame %d is outside the file (frames 0 ... %d)" % (sample, count - 1))
        return self.call("PicturePartExPix", sample, size[0], size[1], *rect, color_mode,
                         interpolation, reuse)

    def put(self, name, value):
        self.invoke(name, _com.DISPATCH_PROPERTYPUT, [value], [_com.DISPID_PROPERTYPUT])

    # -- events --
    def _connection_point(self):
        cpc = self._query(_com.IID_IConnectionPointContainer)
        out = c_void_p()
        fn = vcall(cpc.ptr, 4, HRESULT, POINTER(GUID), POINTER(c_void_p))
        check(fn(byref(IID_DVXAVIEVENTS), byref(out)), "FindConnectionPoint")
        return Unknown(out.value)

    def advise(self, callback):
        """Connects callback(event_name, *args) to every event; returns a cookie."""
        sink = _EventSink(callback)
        cp = self._connection_point()
        cookie = c_uint32()
        fn = vcall(cp.ptr, 5, HRESULT, c_void_p, POINTER(c_uint32))
        check(fn(sink.address, byref(cookie)), "Advise")
        self._connections[cookie.value] = sink
        return cookie.value

    def unadvise(self, cookie):
        cp = self._connection_point()
        check(vcall(cp.ptr, 6, HRESULT, c_uint32)(cookie), "Unadvise")
        sink = self._connections.pop(cookie, None)
        if sink is not None:
            _sinks.pop(sink.address, None)

    def on(self, event_name, handler):
        """Calls handler(*args) for one named event; returns the cookie."""
        wanted = event_name.lower()
        return self.advise(lambda name, *args: handler(*args) if str(name).lower() == wanted
                           else None)

    # -- persistent state --
    def save_state(self, clear_dirty=True):
        """The control's persistent state as bytes."""
        persist = self._query(_com.IID_IPersistStreamInit)
        stream = _new_stream()
        check(vcall(persist.ptr, 6, HRESULT, c_void_p, c_int32)(stream.ptr, int(clear_dirty)),
              "Save")
        vcall(stream.ptr, 5, HRESULT, ctypes.c_int64, c_uint32, c_void_p)(0, 0, None)
        chunks = []
        buf = ctypes.create_string_buffer(4096)
        read = c_uint32()
        while True:
            vcall(stream.ptr, 3, HRESULT, c_void_p, c_uint32, POINTER(c_uint32))(
                buf, 4096, byref(read))
            if not read.value:
                break
            chunks.append(buf.raw[:read.value])
        return b"".join(chunks)

    def load_state(self, data):
        persist = self._query(_com.IID_IPersistStreamInit)
        stream = _new_stream()
        buf = ctypes.create_string_buffer(bytes(data), len(data))
        vcall(stream.ptr, 4, HRESULT, c_void_p, c_uint32, c_void_p)(buf, len(data), None)
        vcall(stream.ptr, 5, HRESULT, ctypes.c_int64, c_uint32, c_void_p)(0, 0, None)
        check(vcall(persist.ptr, 5, HRESULT, c_void_p)(stream.ptr), "Load")

    @property
    def is_dirty(self):
        persist = self._query(_com.IID_IPersistStreamInit)
        return vcall(persist.ptr, 4, HRESULT)() == 0

    def last_failure(self):
        """The words of the control's last failure (why a file did not open, a
        picture was not saved, a writer did not start), or "" when none came."""
        if not self._dispatch.ptr:
            return ""
        length = _last_failure(self._dispatch.ptr, None, 0)
        if length <= 0:
            return ""
        text = ctypes.create_string_buffer(length + 1)
        _last_failure(self._dispatch.ptr, text, length + 1)
        return text.value.decode("utf-8", "replace")

    def close(self):
        """Lets the control go; a member called afterwards raises ValueError."""
        if not self._dispatch.ptr:
            return
        for cookie in list(self._connections):
            self.unadvise(cookie)
        self._dispatch.release()


def _new_stream():
    out = c_void_p()
    check(ole.CreateStreamOnHGlobal(None, 1, byref(out)), "CreateStreamOnHGlobal")
    return Unknown(out.value)


# ---- verifying random access ----

def _frames_to_check(count, random, seed):
    """The frames verify reads out of order, after the reading in order that
    ends at the last frame: the first, the last ten from the end backwards,
    then `random` frames at random, every fourth followed by the frame before
    it. The numbers come from splitmix64, so a seed asks the same frames as
    `vxavi verify --seed` does."""
    mask = (1 << 64) - 1
    asked = [0] + list(range(count - 1, max(0, count - 10) - 1, -1))
    state = seed
    for i in range(random):
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        n = (z ^ (z >> 31)) % count
        asked.append(n)
        if i % 4 == 3 and n > 0:
            asked.append(n - 1)
    return asked


_OPEN_NO_FILE = -2
_OPEN_EMPTY_NAME = -3


def _open_error(path, result, source_type, control=None):
    """The exception for AVIOpenAs's failure `result`: FileNotFoundError when
    there is no such file, else OSError, with the control's words for why."""
    if result == _OPEN_NO_FILE:
        return FileNotFoundError("cannot open %s: the file does not exist" % path)
    why = control.last_failure() if control is not None else ""
    return OSError("cannot open %s: %s (result %d)" % (
        path, why or ("the name is empty" if result == _OPEN_EMPTY_NAME else
                      "the reader of that source type cannot open it" if source_type else
                      "no reader can open it"), result))


def verify(path, source_type=0, mode=0, random=200, seed=1):
    """Proves that random access is exact on a file, as `vxavi verify` does:
    opens it with AVIOpenAs(path, mode, source_type) on a control of its own,
    reads every frame in order and keeps a hash of each one's pixels, then reads
    frames out of order (see _frames_to_check; `random` of them at random, the
    same ones for the same seed, 0 ... 2**32 - 1) and compares each with the
    frame's own picture in order.

    Returns a dict: file, source_type (the reader that opened it), mode, frames
    (NumberOfFrames), width, height, missing (the frames the reader reports
    missing), no_picture (frames that gave no picture in order),
    random_checked (the frames read out of order), mismatches (one
    {"asked": n, "got": m, "picture": True} per wrong picture; m is the frame
    whose picture in order came, None when no frame's did, and picture False
    when none came at all), seed, seconds and ok (True when nothing is missing
    or wrong). OSError (FileNotFoundError when there is no such file) when the
    file cannot be opened; ValueError for a negative count, a seed out of
    range or a source type the control does not know."""
    import hashlib
    import time
    if random < 0:
        raise ValueError("random is a count of 0 or more")
    if not 0 <= seed < 2 ** 32:
        raise ValueError("seed is one of 0 ... 2**32 - 1")
    if source_type not in enumerations.get("VxAVI_SourceType", {}).values():
        raise ValueError("no source type %r (see vxavi.enumerations['VxAVI_SourceType'])"
                         % (source_type,))
    start = time.monotonic()
    c = Control()
    try:
        result = c.AVIOpenAs(path, mode, source_type)
        if result != 0:
            raise _open_error(path, result, source_type, c)
        count = c.NumberOfFrames
        report = {"file": path, "source_type": c.SourceType, "mode": mode, "frames": count,
                  "width": c.FrameWidth, "height": c.FrameHeight, "missing": [],
                  "no_picture": [], "random_checked": 0, "mismatches": [], "seed": seed}

        def picture_hash(n):
            # A new picture of the whole frame at its own size in 32 bits, so
            # that a frame that cannot be prepared never passes for the last.
            picture = c._frame_picture(n, count, (0, 0, 0, 0), (0, 0), 0, 0, None)
            if picture is None:
                return None
            pixels = picture.to_numpy("BGRA")
            return hashlib.blake2b(repr(pixels.shape).encode() + pixels.tobytes(),
                                   digest_size=16).digest()

        in_order = []
        frames_of = {}  # picture hash -> the frames that gave it in order
        for n in range(count):
            h = picture_hash(n)
            in_order.append(h)
            if h is None:
                report["no_picture"].append(n)
            else:
                frames_of.setdefault(h, []).append(n)
            # The source stands at the frame now: this asks no new reading.
            if c.IsFrameMissing(n):
                report["missing"].append(n)
        for n in (_frames_to_check(count, random, seed) if count > 0 else []):
            got = picture_hash(n)
            report["random_checked"] += 1
            if in_order[n] is None or got == in_order[n]:
                continue
            others = frames_of.get(got, []) if got is not None else []
            mismatch = {"asked": n, "got": min(others, key=lambda m: abs(m - n)) if others else None,
                        "picture": got is not None}
            if mismatch not in report["mismatches"]:
                report["mismatches"].append(mismatch)
        c.AVIClose()
    finally:
        c.close()
    report["seconds"] = round(time.monotonic() - start, 3)
    report["ok"] = (count > 0 and not report["missing"] and not report["no_picture"]
                    and not report["mismatches"])
    return report


# The reader of files as numpy frames (vxavi.open), built on the control above.
# (open is left out of __all__: a star import would hide the builtin open.)
from . import reader as _reader  # noqa: E402
from .reader import Reader, FrameSlice, MissingFrameError  # noqa: E402
open = _reader.open
from .writer import VideoWriter, writer_codecs  # noqa: E402
