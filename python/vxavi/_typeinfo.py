"""Reads the control's interfaces from its type information at run time."""

import ctypes
from ctypes import POINTER, Structure, byref, c_int16, c_int32, c_uint16, c_uint32, c_void_p

from . import _com
from ._com import GUID, HRESULT, vcall, check

VT_VOID, VT_PTR, VT_USERDEFINED = 24, 26, 29
TKIND_ENUM, TKIND_ALIAS = 0, 6
INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT = 1, 2, 4
IID_IProvideClassInfo = GUID.parse("B196B283-BAB4-101A-B69C-00AA00341D07")


class TYPEDESC(Structure):
    _fields_ = [("ref", c_void_p), ("vt", c_uint16)]


class ELEMDESC(Structure):
    _fields_ = [("tdesc", TYPEDESC), ("reserved", c_void_p), ("flags", c_uint16)]


class TYPEATTR(Structure):
    _fields_ = [("guid", GUID), ("lcid", c_uint32), ("dwReserved", c_uint32),
                ("memidConstructor", c_int32), ("memidDestructor", c_int32),
                ("lpstrSchema", c_void_p), ("cbSizeInstance", c_uint32), ("typekind", c_int32),
                ("cFuncs", c_uint16), ("cVars", c_uint16), ("cImplTypes", c_uint16),
                ("cbSizeVft", c_uint16), ("cbAlignment", c_uint16), ("wTypeFlags", c_uint16),
                ("wMajorVerNum", c_uint16), ("wMinorVerNum", c_uint16),
                ("tdescAlias", TYPEDESC), ("idldescType", TYPEDESC)]


class FUNCDESC(Structure):
    _fields_ = [("memid", c_int32), ("lprgscode", c_void_p), ("params", POINTER(ELEMDESC)),
                ("funckind", c_int32), ("invkind", c_int32), ("callconv", c_int32),
                ("cParams", c_int16), ("cParamsOpt", c_int16), ("oVft", c_int16),
                ("cScodes", c_int16), ("result", ELEMDESC), ("wFuncFlags", c_uint16)]


class VARDESC(Structure):
    _fields_ = [("memid", c_int32), ("lpstrSchema", c_void_p), ("value", POINTER(_com.VARIANT)),
                ("elem", ELEMDESC), ("wVarFlags", c_uint16), ("varkind", c_int32)]


assert ctypes.sizeof(TYPEATTR) == 96 and ctypes.sizeof(FUNCDESC) == 88
assert ctypes.sizeof(VARDESC) == 64

_NAMES = {_com.VT_I4: "long", _com.VT_R4: "float", _com.VT_BOOL: "VARIANT_BOOL",
          _com.VT_BSTR: "BSTR", _com.VT_VARIANT: "VARIANT", _com.VT_UNKNOWN: "IUnknown*",
          VT_VOID: "void"}


class _Info:
    """One ITypeInfo (the control's are static objects: no reference counting needed)."""

    def __init__(self, ptr):
        self.ptr = ptr

    def attr(self):
        p = POINTER(TYPEATTR)()
        check(vcall(self.ptr, 3, HRESULT, POINTER(POINTER(TYPEATTR)))(byref(p)), "GetTypeAttr")
        a = TYPEATTR.from_buffer_copy(p.contents)
        vcall(self.ptr, 19, None, c_void_p)(p)
        return a

    def func(self, i):
        p = POINTER(FUNCDESC)()
        check(vcall(self.ptr, 5, HRESULT, c_uint32, POINTER(POINTER(FUNCDESC)))(i, byref(p)))
        return p

    def var(self, i):
        p = POINTER(VARDESC)()
        check(vcall(self.ptr, 6, HRESULT, c_uint32, POINTER(POINTER(VARDESC)))(i, byref(p)))
        return p

    def names(self, memid, most=32):
        arr = (c_void_p * most)()
        n = c_uint32()
        check(vcall(self.ptr, 7, HRESULT, c_int32, c_void_p, c_uint32, POINTER(c_uint32))(
            memid, arr, most, byref(n)), "GetNames")
        out = [_com.bstr_text(arr[i]) for i in range(n.value)]
        for i in range(n.value):
            _com.ole.SysFreeString(arr[i])
        return out

    def doc(self, memid=-1):
        name, doc = c_void_p(), c_void_p()
        check(vcall(self.ptr, 12, HRESULT, c_int32, c_void_p, c_void_p, c_void_p, c_void_p)(
            memid, byref(name), byref(doc), None, None), "GetDocumentation")
        out = (_com.bstr_text(name.value), _com.bstr_text(doc.value))
        _com.ole.SysFreeString(name.value)
        _com.ole.SysFreeString(doc.value)
        return out

    def ref_info(self, href):
        out = c_void_p()
        check(vcall(self.ptr, 14, HRESULT, c_uint32, POINTER(c_void_p))(href, byref(out)))
        return _Info(out.value)

    def impl_ref(self, index):
        href = c_uint32()
        check(vcall(self.ptr, 8, HRESULT, c_uint32, POINTER(c_uint32))(index, byref(href)))
        return href.value


def _type(info, tdesc, enums):
    """(type name, automation type) of a type description."""
    if tdesc.vt == VT_PTR:
        inner = ctypes.cast(tdesc.ref, POINTER(TYPEDESC)).contents
        name, vt = _type(info, inner, enums)
        return name + "*", vt | _com.VT_BYREF
    if tdesc.vt == VT_USERDEFINED:
        ref = info.ref_info(tdesc.ref or 0)
        name = ref.doc()[0]
        attr = ref.attr()
        if attr.typekind == TKIND_ALIAS:
            return name, _type(ref, attr.tdescAlias, enums)[1]
        if name not in enums:
            enums[name] = {ref.names(ref.var(i).contents.memid)[0]: ref.var(i).contents.value.contents.lVal
                           for i in range(ref.attr().cVars)}
        return name, _com.VT_I4
    vt = tdesc.vt
    return _NAMES.get(vt, "vt%d" % vt), (_com.VT_EMPTY if vt == VT_VOID else vt)


def read_interface(info, enums):
    """The members of a dispatch interface, keyed by identifier, in table order."""
    members = {}
    puts = set()
    for i in range(info.attr().cFuncs):
        f = info.func(i).contents
        if f.invkind == INVOKE_PROPERTYPUT:
            puts.add(f.memid)
            continue
        names = info.names(f.memid)
        params = []
        for k in range(f.cParams):
            tname, vt = _type(info, f.params[k].tdesc, enums)
            params.append({"type": tname, "name": names[k + 1], "vt": vt})
        rname, rvt = _type(info, f.result.tdesc, enums)
        members[f.memid] = {"id": f.memid, "name": names[0], "params": params, "result": rname,
                            "result_vt": rvt, "help": info.doc(f.memid)[1],
                            "invkind": f.invkind}
    for m in members.values():
        if m.pop("invkind") == INVOKE_FUNC:
            m["kind"] = "method"
        elif m["params"]:
            m["kind"] = "read-only indexed property"
        else:
            m["kind"] = "property, read/write" if m["id"] in puts else "property, read-only"
    return list(members.values())


def read(dispatch):
    """Members, events and enumerations of a control, from its type information."""
    out = c_void_p()
    check(vcall(dispatch.ptr, 4, HRESULT, c_uint32, c_uint32, POINTER(c_void_p))(
        0, 0, byref(out)), "GetTypeInfo")
    enums = {}
    members = read_interface(_Info(out.value), enums)
    classinfo = dispatch.query(IID_IProvideClassInfo)
    cls = c_void_p()
    check(vcall(classinfo.ptr, 3, HRESULT, POINTER(c_void_p))(byref(cls)), "GetClassInfo")
    coclass = _Info(cls.value)
    events = read_interface(coclass.ref_info(coclass.impl_ref(1)), enums)
    return members, events, enums
