// The drawing subset of the platform: device-independent bitmaps and DIB
// sections, device-dependent bitmaps, memory device contexts, brushes,
// palettes, stretching copies and transparent copies. Handles are 32-bit.
// The screen is a true-colour device of 32 bits and 96 dots per inch.
#pragma once

#include <cstdint>
#include <utility>

#include "vx/com.h"
#include "vx/oleauto.h"
#include "vx/pixels.h"

using HGDIOBJ = uint32_t;
using HBITMAP = uint32_t;
using HDC = uint32_t;
using HBRUSH = uint32_t;
using HPALETTE = uint32_t;
using HRGN = uint32_t;
using HICON = uint32_t;
using HANDLE = void*;
using COLORREF = DWORD;
using HWND = uint32_t;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>(c >> 16);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) |
           (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
constexpr DWORD FCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int RC_PALETTE = 0x0100;

constexpr int OBJ_BITMAP = 7;
constexpr int OBJ_REGION = 8;

// Bitmaps and device contexts.
VXPLATFORM_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                        HANDLE section, DWORD offset);
VXPLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                                    const void* bits);
VXPLATFORM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
VXPLATFORM_API int GetObject(HGDIOBJ object, int size, void* buffer);
VXPLATFORM_API DWORD GetObjectType(HGDIOBJ object);
VXPLATFORM_API BOOL DeleteObject(HGDIOBJ object);
VXPLATFORM_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits,
                             BITMAPINFO* info, UINT usage);
// Not a Windows call: the rows of a 24- or 32-bit bitmap, top row first, into
// 'dst' (rows 'dstStride' bytes apart) in the order asked (a PixelOrder), in
// one pass, for clients that hand pixels on as arrays. The rows copied, 0 for
// a bitmap of another depth, a bad order or a stride too small for a row.
VXPLATFORM_API int CopyBitmapPixels(HBITMAP bitmap, void* dst, int dstStride, int order);
// Not a Windows call: the rows of the 32-bit bitmap selected into a memory DC
// with no clip, where a picture drawn 1:1 over the whole bitmap lands
// unchanged; for a caller that writes such a picture straight into them. The
// top row, the step to the next one (negative for rows kept bottom-up) and
// the size; FALSE for any other DC.
VXPLATFORM_API BOOL GetDCBitmapRows(HDC hdc, uint8_t** top, ptrdiff_t* stride, int* width,
                                    int* height);
VXPLATFORM_API UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors);
VXPLATFORM_API UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors);

VXPLATFORM_API HDC GetDC(HWND hwnd);  // 0: the screen
VXPLATFORM_API int ReleaseDC(HWND hwnd, HDC hdc);
// The window a device context draws into (0: the screen or a memory DC).
VXPLATFORM_API HWND WindowFromDC(HDC hdc);
VXPLATFORM_API HDC CreateCompatibleDC(HDC hdc);
VXPLATFORM_API BOOL DeleteDC(HDC hdc);
VXPLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
VXPLATFORM_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
VXPLATFORM_API int GetDeviceCaps(HDC hdc, int index);
VXPLATFORM_API int SetStretchBltMode(HDC hdc, int mode);
VXPLATFORM_API int GetStretchBltMode(HDC hdc);

// Drawing.
VXPLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
VXPLATFORM_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
VXPLATFORM_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                           int ySrc, DWORD rop);
VXPLATFORM_API BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                               int ySrc, int widthSrc, int heightSrc, DWORD rop);
VXPLATFORM_API int StretchDIBits(HDC dest, int x, int y, int width, int height, int xSrc, int ySrc,
                                 int widthSrc, int heightSrc, const void* bits,
                                 const BITMAPINFO* info, UINT usage, DWORD rop);
VXPLATFORM_API BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                                   int ySrc, int widthSrc, int heightSrc, UINT transparent);
VXPLATFORM_API COLORREF GetPixel(HDC hdc, int x, int y);
VXPLATFORM_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// Palettes.
VXPLATFORM_API HPALETTE CreatePalette(const LOGPALETTE* palette);
VXPLATFORM_API HPALETTE CreateHalftonePalette(HDC hdc);
VXPLATFORM_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                                      PALETTEENTRY* entries);
VXPLATFORM_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
VXPLATFORM_API UINT RealizePalette(HDC hdc);

// Icons, as far as a picture can hold one.
VXPLATFORM_API HICON CreateIconFromBitmap(HBITMAP color);
VXPLATFORM_API BOOL DestroyIcon(HICON icon);

// Regions: lists of rectangles that clip what is drawn into a window.
struct RGNDATAHEADER {
    DWORD dwSize;  // 32
    DWORD iType;   // RDH_RECTANGLES
    DWORD nCount;  // rectangles that follow the header
    DWORD nRgnSize;
    RECT rcBound;
};
struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];  // nCount RECTs
};
struct XFORM {
    float eM11, eM12, eM21, eM22, eDx, eDy;
};
constexpr DWORD RDH_RECTANGLES = 1;
constexpr int NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3, RGN_ERROR = 0;
VXPLATFORM_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Only the identity transform (or none) is accepted.
VXPLATFORM_API HRGN ExtCreateRegion(const XFORM* xform, DWORD size, const RGNDATA* data);
VXPLATFORM_API int GetRgnBox(HRGN region, RECT* box);
// The region as region data: the bytes needed when data is null; size when it
// was written; 0 when size is too small.
VXPLATFORM_API DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data);
// Copies the region into the DC as its clipping region; 0 removes the clipping.
VXPLATFORM_API int SelectClipRgn(HDC hdc, HRGN region);

// A window drawn into: the X11 window (on the display named by $DISPLAY) that
// a window handle stands for. Device contexts of the window then put their
// pixels there. 0 ends the association.
VXPLATFORM_API BOOL SetWindowDrawable(HWND hwnd, uint32_t x11Window);
// The X11 window a window handle of this or another process stands for; 0
// when it has none (or is gone).
VXPLATFORM_API uint32_t GetWindowDrawable(HWND hwnd);

namespace vx::gdi {

// The one owner of a GDI object (bitmap, brush, palette, region): deleted
// unless it was handed on.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ object = 0) : m_object(object) {}
    ~GdiObject() {
        if (m_object) DeleteObject(m_object);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    HGDIOBJ get() const { return m_object; }
    HGDIOBJ release() { return std::exchange(m_object, 0); }

private:
    HGDIOBJ m_object;
};

// The one owner of a device context taken with GetDC, of a window or (window
// 0) of the screen: released at the end of its scope, on every path.
class WindowDc {
public:
    explicit WindowDc(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    ~WindowDc() {
        if (m_dc) ReleaseDC(m_window, m_dc);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return m_dc; }
    explicit operator bool() const { return m_dc != 0; }

private:
    HWND m_window;
    HDC m_dc;
};

// Bytes of one padded DIB row.
constexpr size_t dibStride(LONG width, int bits) {
    return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

// Number of live GDI objects of this process (a leak check for tests).
size_t liveObjects();

// A DIB section whose pixels are not cleared, for callers that write every byte
// of every row before anyone reads them.
HBITMAP createDibSectionUncleared(const BITMAPINFO* info, void** bits);

}  // namespace vx::gdi
