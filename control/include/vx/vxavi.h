// The binary interface of the control module for hosts. libdorvo.so exports
// one C function, Constructor, which hands out the class factory of the
// control (CLSID_VxAVI) or of its property page; the control is then driven
// through IDispatch (vx/com.h), with the helpers of libvxole.so (vx/oleauto.h)
// for arguments and results and its message pump (vx/msgwin.h) for timer work.
#pragma once

#include <cstdint>

#include "vx/com.h"

inline constexpr GUID CLSID_VxAVI = {
    0x86ECE817, 0x3FDE, 0x11D1, {0xAC, 0x39, 0x00, 0x00, 0xE8, 0x1C, 0x19, 0xAF}};
inline constexpr GUID CLSID_VxAVIPropPage = {
    0x86ECE818, 0x3FDE, 0x11D1, {0xAC, 0x39, 0x00, 0x00, 0xE8, 0x1C, 0x19, 0xAF}};

// The class factory of the class 'clsid' as the interface 'iid' (IID_IClassFactory);
// 'reserved' must be 0.
extern "C" HRESULT Constructor(void** out, const GUID* clsid, const GUID* iid, uint32_t reserved);
