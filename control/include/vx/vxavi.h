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

// Not a member of the control's interface either: the words of the control's
// last failure ("the file has no video stream", "the picture was not saved:
// ..."), which the members' result codes do not carry. Copies at most
// 'size' - 1 bytes of UTF-8 and a NUL into 'text' (nothing when 'size' is 0)
// and answers the whole text's length in bytes; kFrameNoControl for an object
// that is no control. A failure's words stay until the next failure.
extern "C" int32_t VxLastFailure(IUnknown* control, char* text, int32_t size);

// The dispatch identifiers of the control's members and events and the values
// of its enumerations, as its type information declares them (a test holds
// the two alike), for clients that call by identifier instead of asking
// GetIDsOfNames: vx::dispid::AVIOpenAs, vx::eventid::AVIChanged,
// vx::enums::VXAVIMODE_FIELDS. Each list is X(name, value) for each entry.
// clang-format off
#define VXAVI_MEMBER_IDS(X) \
    X(NumberOfFrames, 1) \
    X(FrameRate, 2) \
    X(FrameWidth, 3) \
    X(FrameHeight, 4) \
    X(Filename, 5) \
    X(IsOpen, 6) \
    X(AVIMode, 7) \
    X(SourceType, 8) \
    X(DeinterlaceMode, 9) \
    X(FrameRateForced, 10) \
    X(AVIWriteNumberOfCompressors, 11) \
    X(AVIWriteCurrentCompressorFCC, 12) \
    X(AVIWriteKeyFrameEvery, 13) \
    X(AVIWriteBytesPerSecond, 14) \
    X(AVIWriteQuality, 15) \
    X(AVIOpen, 16) \
    X(AVIClose, 17) \
    X(AVIVfwShowCompressorDialog, 18) \
    X(AVIVfwSaveCompressedFile, 19) \
    X(Draw, 20) \
    X(DrawEx, 21) \
    X(DrawToPicture, 22) \
    X(DrawToPictureEx, 23) \
    X(CreatePicture, 24) \
    X(CreateBackgroundPicture, 25) \
    X(CreateMixPicture, 26) \
    X(AVIWriteOpen, 27) \
    X(AVIWriteClose, 28) \
    X(AVIWriteAppendFrame, 29) \
    X(AVIWriteAppendVideo, 30) \
    X(AVIWriteAppendVideoCancel, 31) \
    X(AVIWriteShowCompressorDialog, 32) \
    X(AVIWriteCompatibleCompressors, 33) \
    X(AVIWriteSetMaskPicture, 34) \
    X(PictureSaveAsJPEG, 35) \
    X(PictureSaveAsTIFF, 36) \
    X(PictureSaveAsBMP, 37) \
    X(PictureSaveAsPNG, 38) \
    X(PictureGetColorDepth, 39) \
    X(PictureGetWidth, 40) \
    X(PictureGetHeight, 41) \
    X(PictureConvertColorDepth, 42) \
    X(PictureResizeCrop, 43) \
    X(PictureBlendTransparent, 44) \
    X(PictureBlendAlpha, 45) \
    X(GetDeinterlaceProperties, 46) \
    X(SetDeinterlaceProperties, 47) \
    X(PicturePart, 48) \
    X(FileInfo, 49) \
    X(AVIWriteCompressorFCC, 50) \
    X(AVIWriteCompressorName, 51) \
    X(IsFrameMissing, 52) \
    X(AVICut, 53) \
    X(AVIMerge, 54) \
    X(AVIMergeCut, 55) \
    X(AVIMergeCutCancel, 56) \
    X(PictureAdjust, 57) \
    X(PictureTint, 58) \
    X(PictureRotate, 59) \
    X(PictureCombine, 60) \
    X(PictureDeinterlace, 61) \
    X(PictureSaveAsJPEG2000, 62) \
    X(AVIOpenAs, 63) \
    X(PictureFill, 64) \
    X(FileFilter, 65) \
    X(PicturePartExPix, 66) \
    X(DrawExPix, 67) \
    X(DrawToPictureExPix, 68) \
    X(AVIFrame, 101) \
    X(AVISubFrame, 102) \
    X(NumberOfSubFrames, 103) \
    X(IndexFilename, 105) \
    X(AVIMergeCutDecompressBitDepth, 106) \
    X(BackColor, -501)
#define VXAVI_EVENT_IDS(X) \
    X(AVIVfwSaveProgress, 1) \
    X(AVIVfwSaveDone, 2) \
    X(AVIWriteAppendVideoProgress, 3) \
    X(AVIWriteAppendVideoDone, 4) \
    X(AVIMergeCutProgress, 5) \
    X(AVIMergeCutDone, 6) \
    X(AVIChanged, 7)
#define VXAVI_ENUM_VALUES(X) \
    X(VXAVIMODE_NORMAL, 0) \
    X(VXAVIMODE_FIELDS, 1) \
    X(VXAVIMODE_MOCAM100, 2) \
    X(VXAVIMODE_JVC9X00, 3) \
    X(VXAVIMODE_JVC9X00_VERT, 4) \
    X(VXAVIMODE_JVC9X00_200, 5) \
    X(VXAVIMODE_ROTATE_90, 256) \
    X(VXAVIMODE_ROTATE_180, 512) \
    X(VXAVIMODE_ROTATE_270, 1024) \
    X(VXAVIMODE_HORIZONTAL_FLIP, 2048) \
    X(VXAVIMODE_CODED_ONLY, 65536) \
    X(VXAVIMODE_NC, 131072) \
    X(VXAVIMODE_CODECOFFSET, 262144) \
    X(VXAVIMODE_SWAPFIELDS, 524288) \
    X(VXAVI_TIFF_CMP_NONE, 0) \
    X(VXAVI_TIFF_CMP_PACKBITS, 1) \
    X(VXAVI_TIFF_CMP_LZW, 2) \
    X(VXAVI_TIFF_CMP_LZW_PREDICT, 3) \
    X(VXAVI_TIFF_CMP_DEFLATE, 4) \
    X(VXAVI_TIFF_CMP_DEFLATE_PREDICT, 5) \
    X(VXAVI_TIFF_CMP_CCITTFAX3, 6) \
    X(VXAVI_TIFF_CMP_CCITTFAX4, 7) \
    X(VXAVI_SOURCE_DONTCARE, 0) \
    X(VXAVI_SOURCE_NONE, 0) \
    X(VXAVI_SOURCE_VFW, 1) \
    X(VXAVI_SOURCE_DIRECTSHOW, 2) \
    X(VXAVI_SOURCE_DIRECTSHOW6, 2) \
    X(VXAVI_SOURCE_QUICKTIME, 3) \
    X(VXAVI_SOURCE_BITMAPS, 4) \
    X(VXAVI_SOURCE_MPEG, 5) \
    X(VXAVI_SOURCE_DIRECTSHOW8, 6) \
    X(VXAVI_SOURCE_PLAYLIST, 16) \
    X(VXAVI_DI_AUTO, 0) \
    X(VXAVI_DI_BOB, 1) \
    X(VXAVI_DI_WEAVE, 2) \
    X(VXAVI_DI_SIMPLE, 3) \
    X(VXAVI_RC_CROP, 0) \
    X(VXAVI_RC_RESIZE, 1) \
    X(VXAVI_RC_RESIZE_RATIO, 2) \
    X(VXAVI_RC_RESIZE_RATIOFIT, 3) \
    X(VXAVI_IN_DEFAULT, 0) \
    X(VXAVI_IN_NEXTNEIGHBOUR, 0) \
    X(VXAVI_IN_BILINEAR, 1) \
    X(VXAVI_IN_CUBIC, 2) \
    X(VXAVI_IN_LANCZOS, 3) \
    X(VXAVI_AJ_LIGHTNESS, 0) \
    X(VXAVI_AJ_CONTRAST, 1) \
    X(VXAVI_AJ_GAMMA, 2) \
    X(VXAVI_AJ_BRIGHTNESS, 3) \
    X(VXAVI_CO_SCREEN, 0) \
    X(VXAVI_CO_INVWEIGHT, 1) \
    X(VXAVI_CM_DEFAULT, 0) \
    X(VXAVI_CM_RGB32, 0) \
    X(VXAVI_CM_RGB24, 1) \
    X(VXAVI_CM_RGB8, 2) \
    X(VXAVI_CM_Y8, 3) \
    X(VXAVI_FILEINFO_FRAMESIZE, -1) \
    X(VXAVI_FILEINFO_FCC, -2) \
    X(VXAVI_FILEINFO_COPYRIGHT, 1347371849) \
    X(VXAVI_BG_BACKGROUND, 0) \
    X(VXAVI_BG_CHANGED, 1) \
    X(VXAVI_BG_CHANGED_RGB, 2) \
    X(VXAVI_BG_CHANGED_THRESHOLD, 4) \
    X(VXAVI_BG_CHANGED_RGB_THRESHOLD, 8) \
    X(VXAVI_MP_NORMAL, 0) \
    X(VXAVI_MP_NOBACKGROUND, 1) \
    X(VXAVI_MP_BACKGROUNDMASK, 2) \
    X(VXAVI_MP_FOREGROUNDMASK, 4) \
    X(VXAVI_MP_NOSINGLESHORIZONTAL, 256) \
    X(VXAVI_MP_NOSINGLESVERTICAL, 512) \
    X(VXAVI_MP_TRANSPARENTMIX, 1024)
// clang-format on

namespace vx {
#define VXAVI_DECLARE_ID(name, id) inline constexpr DISPID name = id;
namespace dispid {
VXAVI_MEMBER_IDS(VXAVI_DECLARE_ID)
}  // namespace dispid
namespace eventid {
VXAVI_EVENT_IDS(VXAVI_DECLARE_ID)
}  // namespace eventid
#undef VXAVI_DECLARE_ID
#define VXAVI_DECLARE_VALUE(name, value) inline constexpr int32_t name = value;
namespace enums {
VXAVI_ENUM_VALUES(VXAVI_DECLARE_VALUE)
}  // namespace enums
#undef VXAVI_DECLARE_VALUE
}  // namespace vx
