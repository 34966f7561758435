/*
 * Implements an OLE picture object over a GDI bitmap or icon handle, and a colour translator.
 * OleCreatePictureIndirect checks a PICTDESC, builds a Picture and returns the requested
 * interface. The Picture keeps the handle, the palette and the pixel size, and its width and
 * height getters convert that size to HIMETRIC. Render draws only bitmaps, through a temporary
 * memory DC. SelectPicture records which DC the bitmap was last selected into. A picture created
 * as owner destroys its handles when its last reference is released.
 */
#include "vx/olepicture.h"

#include <iterator>
#include <new>

#include "vx/comptr.h"

namespace {

class Picture final : public IPicture {
public:
    // Only the handle members that match picType are read. PICTYPE_NONE and PICTYPE_UNINITIALIZED
    // leave the handle and palette 0, and measure then leaves the size 0 by 0.
    Picture(const PICTDESC& desc, bool own) : m_type(SHORT(desc.picType)), m_own(own) {
        if (m_type == PICTYPE_BITMAP) {
            m_handle = desc.bmp.hbitmap;
            m_palette = desc.bmp.hpal;
        } else if (m_type == PICTYPE_ICON) {
            m_handle = desc.icon.hicon;
        }
        measure();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return vx::answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IPicture, this}});
    }
    ULONG AddRef() override { return m_ref.addRef(); }
    ULONG Release() override {
        ULONG n = m_ref.release();
        // The destructor is private, so this is the only place a picture is destroyed.
        if (n == 0) delete this;
        return n;
    }

    HRESULT get_Handle(OLE_HANDLE* handle) override {
        if (!handle) return E_POINTER;
        *handle = m_handle;
        return S_OK;
    }
    HRESULT get_hPal(OLE_HANDLE* palette) override {
        if (!palette) return E_POINTER;
        *palette = m_palette;
        return S_OK;
    }
    HRESULT get_Type(SHORT* type) override {
        if (!type) return E_POINTER;
        *type = m_type;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
        if (!width) return E_POINTER;
        *width = vx::pixelsToHimetric(m_width);
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
        if (!height) return E_POINTER;
        *height = vx::pixelsToHimetric(m_height);
        return S_OK;
    }
    // The source rectangle is in HIMETRIC with its origin at the bottom left, as
    // OLE pictures take it: (0, height, width, -height) is the whole picture upright.
    HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                   const RECT*) override {
        if (m_type != PICTYPE_BITMAP || !m_handle) return E_UNEXPECTED;
        if (!hdc) return E_INVALIDARG;
        // A bitmap must be selected into a DC before it can be a blit source. The previous object
        // is put back before the DC is deleted, so the bitmap is not left selected in it.
        HDC mem = CreateCompatibleDC(0);
        if (!mem) return E_OUTOFMEMORY;
        HGDIOBJ old = SelectObject(mem, m_handle);
        LONG sx = vx::himetricToPixels(xSrc);
        LONG sw = vx::himetricToPixels(cxSrc);
        // This flips the bottom-left origin to GDI's top-left. For a picture h pixels tall drawn
        // whole, ySrc and cySrc convert to h and -h pixels, so sTop is 0 and sh is h, which gives
        // a top-down copy.
        LONG sTop = m_height - vx::himetricToPixels(ySrc);
        LONG sh = -vx::himetricToPixels(cySrc);
        BOOL ok = StretchBlt(hdc, x, y, cx, cy, mem, sx, sTop, sw, sh, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return ok ? S_OK : E_FAIL;
    }
    HRESULT set_hPal(OLE_HANDLE palette) override {
        if (m_type != PICTYPE_BITMAP) return E_UNEXPECTED;
        // When the picture owns its handles, the destructor deletes whatever palette is set here.
        m_palette = palette;
        return S_OK;
    }
    HRESULT get_CurDC(HDC* hdc) override {
        if (!hdc) return E_POINTER;
        *hdc = m_curDc;
        return S_OK;
    }
    HRESULT SelectPicture(HDC hdcIn, HDC* hdcOut, OLE_HANDLE* bitmapOut) override {
        if (m_type != PICTYPE_BITMAP) return E_UNEXPECTED;
        // Selecting into no DC ends the selection: the picture has no current DC again.
        if (hdcIn && !SelectObject(hdcIn, m_handle)) return E_FAIL;
        // The previous current DC is reported before it is replaced, so the caller learns which DC
        // held the selection before this call.
        if (hdcOut) *hdcOut = m_curDc;
        if (bitmapOut) *bitmapOut = m_handle;
        m_curDc = hdcIn;
        return S_OK;
    }
    HRESULT get_KeepOriginalFormat(BOOL* keep) override {
        if (!keep) return E_POINTER;
        *keep = m_keep;
        return S_OK;
    }
    HRESULT put_KeepOriginalFormat(BOOL keep) override {
        m_keep = keep;
        return S_OK;
    }
    HRESULT PictureChanged() override {
        measure();
        return S_OK;
    }
    HRESULT SaveAsFile(IStream*, BOOL, LONG* size) override {
        // Nothing is written to the stream, and size reports zero bytes.
        if (size) *size = 0;
        return E_NOTIMPL;
    }
    HRESULT get_Attributes(DWORD* attributes) override {
        if (!attributes) return E_POINTER;
        *attributes = m_type == PICTYPE_ICON ? PICTURE_TRANSPARENT : 0;
        return S_OK;
    }

private:
    ~Picture() {
        // Non-owning pictures leave their handles to the caller.
        if (!m_own) return;
        if (m_type == PICTYPE_BITMAP) {
            DeleteObject(m_handle);
            if (m_palette) DeleteObject(m_palette);
        } else if (m_type == PICTYPE_ICON) {
            DestroyIcon(m_handle);
        }
    }
    void measure() {
        BITMAP bm{};
        // If GetObject fails, the earlier width and height stay: 0 by 0 at construction, or the
        // last measured size after PictureChanged. Icons are taken as 32 by 32 pixels whatever
        // their real size.
        if (m_type == PICTYPE_BITMAP && GetObject(m_handle, sizeof bm, &bm)) {
            m_width = bm.bmWidth;
            m_height = bm.bmHeight;
        } else if (m_type == PICTYPE_ICON) {
            m_width = m_height = 32;
        }
    }

    vx::RefCount m_ref;
    SHORT m_type;
    bool m_own;
    OLE_HANDLE m_handle = 0;
    OLE_HANDLE m_palette = 0;
    LONG m_width = 0;
    LONG m_height = 0;
    HDC m_curDc = 0;
    BOOL m_keep = TRUE;
};

}  // namespace

VXPLATFORM_API HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own,
                                                void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    PICTDESC d{};
    if (desc) {
        // A PICTDESC up to one HPALETTE shorter than this build's is accepted; anything smaller is
        // rejected before it is copied.
        if (desc->cbSizeofstruct < sizeof(PICTDESC) - sizeof(HPALETTE)) return E_INVALIDARG;
        d = *desc;
        if (d.picType != UINT(PICTYPE_BITMAP) && d.picType != UINT(PICTYPE_ICON) &&
            d.picType != UINT(PICTYPE_NONE))
            return E_INVALIDARG;
    } else {
        // No description gives an empty picture of type PICTYPE_UNINITIALIZED with no handle.
        d.picType = UINT(PICTYPE_UNINITIALIZED);
    }
    if (!(riid == IID_IUnknown || riid == IID_IPicture)) return E_NOINTERFACE;
    Picture* p = nullptr;
    try {
        p = new Picture(d, own != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // QueryInterface gives the caller its reference before Release drops this function's own. If
    // QueryInterface fails, that Release leaves no reference and the picture is deleted.
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

VXPLATFORM_API HRESULT OleTranslateColor(OLE_COLOR color, HPALETTE, COLORREF* result) {
    // The classic Windows scheme, COLOR_SCROLLBAR (0) … COLOR_MENUBAR (30).
    static constexpr COLORREF kSystem[] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(0, 0, 128),     RGB(128, 128, 128),
        RGB(192, 192, 192), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(0, 0, 0),       RGB(255, 255, 255), RGB(192, 192, 192), RGB(192, 192, 192),
        RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(192, 192, 192),
        RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),
        RGB(255, 255, 225), RGB(180, 180, 180), RGB(0, 0, 255),     RGB(16, 132, 208),
        RGB(181, 181, 181), RGB(0, 0, 128),     RGB(192, 192, 192)};
    COLORREF c;
    // The high byte selects the kind. 0x00 to 0x02 keep the low 24 bits as the colour, 0x80
    // indexes the system table, and anything else is rejected. For example, 0x80000005 yields
    // kSystem[5], while 0x80000040 is past the 31 entries and fails.
    switch (color >> 24) {
        case 0x00:
        case 0x01:  // palette index: no palette device here, take the RGB part
        case 0x02:  // palette-relative RGB
            c = color & 0x00FFFFFF;
            break;
        case 0x80:
            if ((color & 0x00FFFFFF) >= std::size(kSystem)) return E_INVALIDARG;
            c = kSystem[color & 0xFF];
            break;
        default: return E_INVALIDARG;
    }
    // A null result is allowed; the call then only checks that the colour is valid.
    if (result) *result = c;
    return S_OK;
}
