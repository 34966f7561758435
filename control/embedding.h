// What a container asks of the control as an embedded object: its verbs (the
// properties verb opens the property frame), its user type and status, and
// its picture (the tool-box bitmap). A part of the control, not an object of
// its own: every reference and query goes to the control.
#pragma once

#include "vx/comptr.h"

namespace vx::control {

class CVxAVICtrl;

// The control's status bits: activate when visible, set client site first,
// inside-out, can't link inside, recompose on resize.
inline constexpr DWORD kControlMiscStatus = 0x20191;

class ControlEmbedding final : public IOleObject, public IViewObject {
public:
    explicit ControlEmbedding(CVxAVICtrl& control) : m_control(control) {}
    ControlEmbedding(const ControlEmbedding&) = delete;
    ControlEmbedding& operator=(const ControlEmbedding&) = delete;
    ~ControlEmbedding() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD saveOption) override;
    HRESULT SetMoniker(DWORD, IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IUnknown** moniker) override;
    HRESULT InitFromData(IUnknown*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IUnknown** dataObject) override;
    HRESULT DoVerb(LONG verb, void* msg, IOleClientSite* activeSite, LONG index,
                   uint32_t hwndParent, const RECT* posRect) override;
    HRESULT EnumVerbs(IUnknown** enumVerbs) override;
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* clsid) override;
    HRESULT GetUserType(DWORD form, LPOLESTR* userType) override;
    HRESULT SetExtent(DWORD, SIZE*) override { return E_NOTIMPL; }
    HRESULT GetExtent(DWORD aspect, SIZE* size) override;
    HRESULT Advise(IUnknown*, DWORD* connection) override;
    HRESULT Unadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumAdvise(IUnknown** enumAdvise) override;
    HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
    HRESULT SetColorScheme(void*) override { return E_NOTIMPL; }

    // IViewObject
    HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* targetDevice,
                 uint32_t hdcTargetDevice, uint32_t hdcDraw, const RECTL* bounds,
                 const RECTL* metafileBounds, BOOL (*keepDrawing)(ULONG_PTR),
                 ULONG_PTR keepDrawingArgument) override;
    HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* targetDevice,
                        uint32_t hdcTargetDevice, void** colorSet) override;
    HRESULT Freeze(DWORD, LONG, void*, DWORD* freeze) override;
    HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT SetAdvise(DWORD, DWORD, IUnknown*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT GetAdvise(DWORD* aspects, DWORD* advf, IUnknown** adviseSink) override;

    // The tool-box bitmap: 16 by 15 pixels of 16 colours.
    static constexpr int kToolBoxWidth = 16, kToolBoxHeight = 15;
    // Its colour at (x, y), top row first, as 0x00RRGGBB.
    static uint32_t toolBoxPixel(int x, int y);

private:
    CVxAVICtrl& m_control;
    ComPtr<IOleClientSite> m_site;
};

}  // namespace vx::control
