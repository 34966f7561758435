#include "embedding.h"

#include "bitmap.h"
#include "proppage.h"
#include "typelib.h"
#include "vx/dialogs.h"
#include "vx/gdi.h"
#include "vx/olepicture.h"
#include "vxavictrl.h"

namespace vx::control {
namespace {

// The control's user type name.
constexpr char16_t kUserTypeName[] = u"VEXA VxAVI Control";
// What a paint request copies: a block of this size from the bitmap's corner.
constexpr int kPaintBlock = 20;
constexpr LONG kWholeContent = -1;

// The tool-box bitmap: a strip of film with two frames of landscape, in the
// sixteen colours of the system palette (one hexadecimal digit per pixel).
constexpr const char* kToolBoxRows[ControlEmbedding::kToolBoxHeight] = {
    "7777777777777777",  //
    "0000000000000000",  //
    "0F0F0F0F0F0F0F0F",  //
    "0000000000000000",  //
    "0CCCCCC00CCCCCC0",  //
    "0CCBBCC00CCCCBB0",  //
    "0CCBBCC00CCCCBB0",  //
    "0CCCCCC00CCCCCC0",  //
    "0AA2CCC00CC2AAA0",  //
    "0222A2200222A220",  //
    "0000000000000000",  //
    "0F0F0F0F0F0F0F0F",  //
    "0000000000000000",  //
    "7777777777777777",  //
    "7777777777777777",  //
};
constexpr uint32_t kSystemColors[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                        0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

int digit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// The bitmap as a 4-bit DIB section (bottom-up), 0 when none could be made.
HBITMAP makeToolBoxBitmap() {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[16];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = ControlEmbedding::kToolBoxWidth;
    info.header.biHeight = ControlEmbedding::kToolBoxHeight;
    info.header.biPlanes = 1;
    info.header.biBitCount = 4;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 16;
    for (int i = 0; i < 16; ++i)
        info.colors[i] = RGBQUAD{BYTE(kSystemColors[i]), BYTE(kSystemColors[i] >> 8),
                                 BYTE(kSystemColors[i] >> 16), 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(0, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, 0, 0);
    if (!bitmap || !bits) return bitmap;
    const size_t stride = gdi::dibStride(ControlEmbedding::kToolBoxWidth, 4);
    auto* rows = static_cast<uint8_t*>(bits);
    for (int y = 0; y < ControlEmbedding::kToolBoxHeight; ++y) {
        uint8_t* row = rows + size_t(ControlEmbedding::kToolBoxHeight - 1 - y) * stride;
        for (int x = 0; x < ControlEmbedding::kToolBoxWidth; x += 2)
            row[x / 2] = uint8_t(digit(kToolBoxRows[y][x]) << 4 | digit(kToolBoxRows[y][x + 1]));
    }
    return bitmap;
}

template <class T>
HRESULT nothingToGive(T** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

}  // namespace

uint32_t ControlEmbedding::toolBoxPixel(int x, int y) {
    return kSystemColors[digit(kToolBoxRows[y][x])];
}

HRESULT ControlEmbedding::QueryInterface(REFIID riid, void** ppv) {
    return m_control.QueryInterface(riid, ppv);
}

ULONG ControlEmbedding::AddRef() {
    return m_control.AddRef();
}

ULONG ControlEmbedding::Release() {
    return m_control.Release();
}

// ---- IOleObject ----
HRESULT ControlEmbedding::SetClientSite(IOleClientSite* site) {
    m_site = ComPtr<IOleClientSite>(site);
    return S_OK;
}

HRESULT ControlEmbedding::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = m_site.get();
    if (*site) (*site)->AddRef();
    return S_OK;
}

// Closing lets the site go, which breaks the cycle of a container that holds
// the control through its site.
HRESULT ControlEmbedding::Close(DWORD) {
    m_site.reset();
    return S_OK;
}

HRESULT ControlEmbedding::GetMoniker(DWORD, DWORD, IUnknown** moniker) {
    return nothingToGive(moniker);
}

HRESULT ControlEmbedding::GetClipboardData(DWORD, IUnknown** dataObject) {
    return nothingToGive(dataObject);
}

HRESULT ControlEmbedding::DoVerb(LONG verb, void*, IOleClientSite*, LONG, uint32_t hwndParent,
                                 const RECT*) {
    if (verb != OLEIVERB_PROPERTIES)
        // In-place activation means nothing for a control that only draws
        // where it is told to; verbs of its own it has none.
        return verb < 0 ? E_NOTIMPL : OLEOBJ_E_INVALIDVERB;
    // The pages the control lists, made as any client makes them.
    CAUUID listed{};
    HRESULT hr = m_control.GetPages(&listed);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IPropertyPage>> made;
    for (ULONG i = 0; i < listed.cElems && SUCCEEDED(hr); ++i) {
        ComPtr<IPropertyPage> page;
        hr = createModuleObject(listed.pElems[i], IID_IPropertyPage,
                                reinterpret_cast<void**>(page.put()));
        made.push_back(std::move(page));
    }
    CoTaskMemFree(listed.pElems);
    if (FAILED(hr)) return hr;
    std::vector<IPropertyPage*> pages;
    for (const auto& page : made) pages.push_back(page.get());
    // The frame holds the control while it shows it.
    IDispatch* self = &m_control;
    return dialogs::showPropertyFrame(hwndParent, kUserTypeName, {self}, pages);
}

HRESULT ControlEmbedding::EnumVerbs(IUnknown** enumVerbs) {
    return nothingToGive(enumVerbs);
}

HRESULT ControlEmbedding::GetUserClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = typelib::library().controlClsid;
    return S_OK;
}

HRESULT ControlEmbedding::GetUserType(DWORD, LPOLESTR* userType) {
    if (!userType) return E_POINTER;
    *userType = taskMemoryText(kUserTypeName);
    return *userType ? S_OK : E_OUTOFMEMORY;
}

HRESULT ControlEmbedding::GetExtent(DWORD aspect, SIZE* size) {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = SIZE{pixelsToHimetric(CVxAVICtrl::kInitialWidthPixels),
                 pixelsToHimetric(CVxAVICtrl::kInitialHeightPixels)};
    return S_OK;
}

HRESULT ControlEmbedding::Advise(IUnknown*, DWORD* connection) {
    if (connection) *connection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT ControlEmbedding::EnumAdvise(IUnknown** enumAdvise) {
    return nothingToGive(enumAdvise);
}

HRESULT ControlEmbedding::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) return E_POINTER;
    *status = kControlMiscStatus;
    return S_OK;
}

// ---- IViewObject ----
// Painting copies the tool-box bitmap to the top-left corner of the bounds and
// draws nothing else; where the block reaches past the bitmap the target keeps
// its pixels.
HRESULT ControlEmbedding::Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE*, uint32_t,
                               uint32_t hdcDraw, const RECTL* bounds, const RECTL*,
                               BOOL (*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (index != kWholeContent) return DV_E_LINDEX;
    if (!hdcDraw || !bounds) return E_INVALIDARG;
    gdi::GdiObject bitmap(makeToolBoxBitmap());
    if (!bitmap.get()) return E_OUTOFMEMORY;
    picture::SelectedDc source(HBITMAP(bitmap.get()));
    if (!source) return E_OUTOFMEMORY;
    return BitBlt(hdcDraw, bounds->left, bounds->top, kPaintBlock, kPaintBlock, source.get(), 0, 0,
                  SRCCOPY)
               ? S_OK
               : VIEW_E_DRAW;
}

HRESULT ControlEmbedding::GetColorSet(DWORD aspect, LONG, void*, DVTARGETDEVICE*, uint32_t,
                                      void** colorSet) {
    if (!colorSet) return E_POINTER;
    *colorSet = nullptr;
    return aspect == DVASPECT_CONTENT ? S_FALSE : DV_E_DVASPECT;
}

HRESULT ControlEmbedding::Freeze(DWORD, LONG, void*, DWORD* freeze) {
    if (freeze) *freeze = 0;
    return E_NOTIMPL;
}

HRESULT ControlEmbedding::GetAdvise(DWORD* aspects, DWORD* advf, IUnknown** adviseSink) {
    if (aspects) *aspects = 0;
    if (advf) *advf = 0;
    if (adviseSink) *adviseSink = nullptr;
    return S_OK;
}

}  // namespace vx::control
