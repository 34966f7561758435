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

// Not a member of the control's interface: the whole mode frame 'sample' of a
// control's open file straight into the caller's memory, with no picture
// between, as PicturePartExPix(sample) of the whole frame read out in 'order'
// would give it. The memory holds '*height' rows of '*width' pixels in 'order'
// (a PixelOrder of vx/pixels.h), the top row at 'pixels' and each next one
// 'stride' bytes further (negative for rows kept bottom-up). Playlists map
// 'sample' as Draw does. Results: 0; kFrameOtherSize when the memory is not
// the frame's size (or 'order' is none, or 'pixels' null): '*width' and
// '*height' then give the frame's size, for memory of that size to be made;
// -2 when nothing is open; -3 when the frame cannot be delivered; -10 when the
// source did not deliver in time; kFrameNoControl for an object that is no
// control; kFrameOutside for a sample outside 0 ... NumberOfFrames - 1 (where
// the members would show the last frame instead).
namespace vx {
inline constexpr int32_t kFrameOtherSize = -1;
inline constexpr int32_t kFrameNoControl = -4;
inline constexpr int32_t kFrameOutside = -5;
}  // namespace vx
extern "C" int32_t VxFrameToMemory(IUnknown* control, int32_t sample, void* pixels, int64_t stride,
                                   int32_t* width, int32_t* height, int32_t order);
