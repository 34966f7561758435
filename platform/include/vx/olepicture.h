// OLE picture objects over bitmap and icon handles of the platform.
#pragma once

#include "vx/gdi.h"

constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr SHORT PICTYPE_METAFILE = 2;
constexpr SHORT PICTYPE_ICON = 3;
constexpr SHORT PICTYPE_ENHMETAFILE = 4;

constexpr DWORD PICTURE_SCALABLE = 1;
constexpr DWORD PICTURE_TRANSPARENT = 2;

// The picture description with the platform's 32-bit handles.
struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        struct {
            HBITMAP hbitmap;
            HPALETTE hpal;
        } bmp;
        struct {
            HICON hicon;
        } icon;
    };
};

using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

struct IPicture : IUnknown {
    virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
    virtual HRESULT get_hPal(OLE_HANDLE* palette) = 0;
    virtual HRESULT get_Type(SHORT* type) = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
    virtual HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                           OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc,
                           OLE_YSIZE_HIMETRIC cySrc, const RECT* bounds) = 0;
    virtual HRESULT set_hPal(OLE_HANDLE palette) = 0;
    virtual HRESULT get_CurDC(HDC* hdc) = 0;
    virtual HRESULT SelectPicture(HDC hdcIn, HDC* hdcOut, OLE_HANDLE* bitmapOut) = 0;
    virtual HRESULT get_KeepOriginalFormat(BOOL* keep) = 0;
    virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;
    virtual HRESULT PictureChanged() = 0;
    virtual HRESULT SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) = 0;
    virtual HRESULT get_Attributes(DWORD* attributes) = 0;

protected:
    ~IPicture() = default;  // released, never deleted through an interface
};

// Makes a picture of a bitmap (with optional palette) or an icon. With own,
// the picture deletes its handles when its last reference is released.
VXPLATFORM_API HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own,
                                                void** ppv);

// OLE_COLOR to a GDI colour: system colours (0x800000nn) resolve to the
// default Windows scheme, palette-relative forms to their RGB part.
VXPLATFORM_API HRESULT OleTranslateColor(OLE_COLOR color, HPALETTE palette, COLORREF* result);

namespace vx {
constexpr LONG pixelsToHimetric(LONG pixels) {
    return static_cast<LONG>((int64_t(pixels) * 2540 + 48) / 96);
}
constexpr LONG himetricToPixels(LONG himetric) {
    return static_cast<LONG>((int64_t(himetric) * 96 + (himetric >= 0 ? 1270 : -1270)) / 2540);
}
}  // namespace vx
