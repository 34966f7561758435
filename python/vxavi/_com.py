"""The COM binary interface in ctypes: GUIDs, VARIANTs and calls through
interface tables, using nothing but the exported helpers of libvxole.so (automation)
and libvxplatform.so (message pump, drawing)."""

import ctypes
import glob
import os
import subprocess
import struct
import uuid
from ctypes import (POINTER, Structure, Union, byref, c_double, c_float,
                    c_int16, c_int32, c_int64, c_uint16, c_uint32, c_uint64,
                    c_void_p)

HRESULT = c_int32

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 8, 9, 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_BYREF = 0x4000

DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
DISP_E_PARAMNOTFOUND = -2147352572  # 0x80020004

ERRORS = {
    0x80004001: "E_NOTIMPL", 0x80004002: "E_NOINTERFACE", 0x80004003: "E_POINTER",
    0x80004005: "E_FAIL", 0x80070057: "E_INVALIDARG", 0x8007000E: "E_OUTOFMEMORY",
    0x80040110: "CLASS_E_NOAGGREGATION", 0x80040111: "CLASS_E_CLASSNOTAVAILABLE",
    0x80020003: "DISP_E_MEMBERNOTFOUND", 0x80020004: "DISP_E_PARAMNOTFOUND",
    0x80020005: "DISP_E_TYPEMISMATCH", 0x80020006: "DISP_E_UNKNOWNNAME",
    0x80020008: "DISP_E_BADVARTYPE", 0x80020009: "DISP_E_EXCEPTION",
    0x8002000A: "DISP_E_OVERFLOW", 0x8002000E: "DISP_E_BADPARAMCOUNT",
    0x8002000F: "DISP_E_PARAMNOTOPTIONAL", 0x80040200: "CONNECT_E_NOCONNECTION",
    0x80040202: "CONNECT_E_CANNOTCONNECT",
}


class AutomationError(Exception):
    """A failed automation call; .hresult holds the result code."""

    def __init__(self, hresult, what=""):
        self.hresult = hresult
        code = hresult & 0xFFFFFFFF
        name = ERRORS.get(code, "0x%08X" % code)
        super().__init__("%s%s (0x%08X)" % (what + ": " if what else "", name, code))

    @property
    def name(self):
        return ERRORS.get(self.hresult & 0xFFFFFFFF, "")


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", ctypes.c_ubyte * 8)]

    @classmethod
    def parse(cls, text):
        g = cls()
        ctypes.memmove(byref(g), uuid.UUID(text).bytes_le, 16)
        return g

    def __str__(self):
        return "{%s}" % str(uuid.UUID(bytes_le=bytes(self))).upper()

    def __eq__(self, other):
        return bytes(self) == bytes(other)


IID_IUnknown = GUID.parse("00000000-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.parse("00000001-0000-0000-C000-000000000046")
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")
IID_NULL = GUID()
IID_IConnectionPointContainer = GUID.parse("B196B284-BAB4-101A-B69C-00AA00341D07")
IID_IPersistStreamInit = GUID.parse("7FD52380-4E07-101B-AE2D-08002B2EC713")
IID_IPropertyPage = GUID.parse("B196B28D-BAB4-101A-B69C-00AA00341D07")


class _Rec(Structure):
    _fields_ = [("pvRecord", c_void_p), ("pRecInfo", c_void_p)]


class _Value(Union):
    _fields_ = [("llVal", c_int64), ("ullVal", c_uint64), ("lVal", c_int32), ("ulVal", c_uint32),
                ("iVal", c_int16), ("fltVal", c_float), ("dblVal", c_double),
                ("boolVal", c_int16), ("scode", c_int32), ("ptr", c_void_p), ("rec", _Rec)]


class VARIANT(Structure):
    _anonymous_ = ("u",)
    _fields_ = [("vt", c_uint16), ("r1", c_uint16), ("r2", c_uint16), ("r3", c_uint16),
                ("u", _Value)]


assert ctypes.sizeof(VARIANT) == 24


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(c_int32)),
                ("cArgs", c_uint32), ("cNamedArgs", c_uint32)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", c_uint16), ("wReserved", c_uint16), ("bstrSource", c_void_p),
                ("bstrDescription", c_void_p), ("bstrHelpFile", c_void_p),
                ("dwHelpContext", c_uint32), ("pvReserved", c_void_p),
                ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


assert ctypes.sizeof(EXCEPINFO) == 64


def _recorded_library_dir():
    """The folder of the libraries recorded when the package was installed
    (setup.py writes _libdir.py), or None."""
    try:
        from ._libdir import LIB_DIR
    except ImportError:
        return None
    return LIB_DIR


def _find_library_dir():
    """Where libdorvo.so is: the variable (a build tree), the folder recorded
    at install time, beside the package, the source tree's build, the prefix
    the package was installed into, pkg-config's answer; None leaves it to the
    system's library path."""
    env = os.environ.get("VXAVI_LIB_DIR")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    recorded = _recorded_library_dir()
    candidates = ([recorded] if recorded else []) + [here, os.path.join(here, "..", "..", "build", "bin")]
    # An installed package lies under its prefix (P/lib/pythonX.Y/site-packages,
    # or Debian's P/local/lib/pythonX.Y/dist-packages): the libraries are in
    # the lib folder of one of its ancestors.
    folder = here
    for _ in range(5):
        folder = os.path.dirname(folder)
        candidates.append(os.path.join(folder, "lib"))
        candidates += glob.glob(os.path.join(folder, "lib", "*-linux-gnu"))
    for candidate in candidates:
        if os.path.exists(os.path.join(candidate, "libdorvo.so")):
            return os.path.normpath(candidate)
    try:
        out = subprocess.run(["pkg-config", "--variable=libdir", "vxavi"], capture_output=True,
                             text=True, timeout=10)
        libdir = out.stdout.strip()
        if out.returncode == 0 and os.path.exists(os.path.join(libdir, "libdorvo.so")):
            return libdir
    except (OSError, subprocess.SubprocessError):
        pass
    return None


LIB_DIR = _find_library_dir()


def _load(name):
    path = os.path.join(LIB_DIR, name) if LIB_DIR else name
    try:
        return ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
    except OSError as e:
        where = ("in VXAVI_LIB_DIR=%s" % LIB_DIR if os.environ.get("VXAVI_LIB_DIR")
                 else "in %s" % LIB_DIR if LIB_DIR else "on the system's library path")
        raise ImportError("vxavi cannot load %s %s (%s): set VXAVI_LIB_DIR to the folder that "
                          "holds libdorvo.so, libvxole.so and libvxplatform.so (a build tree's "
                          "build/bin, an installation's lib)" % (name, where, e)) from e


ole = _load("libvxole.so")
vxplatform = _load("libvxplatform.so")
dorvo = _load("libdorvo.so")

ole.SysAllocStringLen.restype = c_void_p
ole.SysAllocStringLen.argtypes = [c_void_p, c_uint32]
ole.SysFreeString.argtypes = [c_void_p]
ole.SysStringLen.restype = c_uint32
ole.SysStringLen.argtypes = [c_void_p]
ole.VariantInit.argtypes = [c_void_p]
ole.VariantClear.argtypes = [c_void_p]
ole.VariantClear.restype = HRESULT
ole.CreateStreamOnHGlobal.argtypes = [c_void_p, c_int32, POINTER(c_void_p)]
ole.CreateStreamOnHGlobal.restype = HRESULT
ole.CoTaskMemFree.argtypes = [c_void_p]
vxplatform.PumpMessages.argtypes = [c_uint32]
vxplatform.PumpMessages.restype = c_uint32
dorvo.Constructor.argtypes = [POINTER(c_void_p), POINTER(GUID), POINTER(GUID), c_uint32]
dorvo.Constructor.restype = HRESULT


def bstr_alloc(text):
    data = text.encode("utf-16-le")
    buf = ctypes.create_string_buffer(data, len(data))
    p = ole.SysAllocStringLen(buf, len(data) // 2)
    if not p and data:
        raise MemoryError("SysAllocStringLen")
    return p


def bstr_text(p):
    if not p:
        return ""
    n = ole.SysStringLen(p)
    return ctypes.string_at(p, n * 2).decode("utf-16-le", errors="replace")


_prototypes = {}


def vcall(this, index, restype, *argtypes):
    """The function at 'index' in the interface table of 'this', ready to call."""
    key = (restype, argtypes)
    proto = _prototypes.get(key)
    if proto is None:
        proto = _prototypes[key] = ctypes.CFUNCTYPE(restype, c_void_p, *argtypes)
    table = ctypes.cast(this, POINTER(POINTER(c_void_p)))[0]
    fn = proto(table[index])
    return lambda *args: fn(this, *args)


class Unknown:
    """An owned interface pointer; released when collected or on release()."""

    def __init__(self, pointer):
        self.ptr = pointer

    def __bool__(self):
        return bool(self.ptr)

    def add_ref(self):
        return vcall(self.ptr, 1, c_uint32)()

    def release(self):
        if self.ptr:
            p, self.ptr = self.ptr, None
            return vcall(p, 2, c_uint32)()
        return 0

    def __del__(self):
        try:
            self.release()
        except Exception:
            pass

    def query(self, iid):
        out = c_void_p()
        hr = vcall(self.ptr, 0, HRESULT, POINTER(GUID), POINTER(c_void_p))(byref(iid), byref(out))
        if hr < 0:
            raise AutomationError(hr, "QueryInterface")
        return Unknown(out.value)


def check(hr, what=""):
    if hr < 0:
        raise AutomationError(hr, what)
    return hr


def pack_bytes(v):
    return struct.pack("<I", v & 0xFFFFFFFF)
