// Automation helpers exported with C linkage by libvxole.so, so that every
// client of the control (C++, the Python client, anyone with an FFI) builds
// arguments and frees results with the same allocator as the control.
#pragma once

#include "vx/com.h"
#include "vx/exports.h"

VXOLE_API BSTR SysAllocString(const OLECHAR* text);
VXOLE_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VXOLE_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
VXOLE_API void SysFreeString(BSTR bstr);
VXOLE_API UINT SysStringLen(BSTR bstr);
VXOLE_API UINT SysStringByteLen(BSTR bstr);

VXOLE_API void VariantInit(VARIANT* v);
VXOLE_API HRESULT VariantClear(VARIANT* v);
VXOLE_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
VXOLE_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// A growable in-memory stream (the stand-in for a stream on global memory):
// the hglobal argument must be null; deleteOnRelease is accepted and ignored
// because the stream always owns its buffer.
VXOLE_API HRESULT CreateStreamOnHGlobal(void* hglobal, BOOL deleteOnRelease, IStream** stream);

// Task memory: blocks that cross an interface (property page lists, page info texts).
VXOLE_API void* CoTaskMemAlloc(size_t size);
VXOLE_API void CoTaskMemFree(void* block);

// Global memory: blocks handed from one part to another by handle (a loaded
// image as a packed DIB). A handle stays valid until freed; locking gives the
// bytes (blocks never move here, so "movable" only asks for a handle).
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
// Null when the memory cannot be had.
VXOLE_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
VXOLE_API void* GlobalLock(HGLOBAL memory);
// Whether the block is still locked.
VXOLE_API BOOL GlobalUnlock(HGLOBAL memory);
VXOLE_API size_t GlobalSize(HGLOBAL memory);
// Null when freed.
VXOLE_API HGLOBAL GlobalFree(HGLOBAL memory);
