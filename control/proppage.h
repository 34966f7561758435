// The control's property page and the module's object creation, which the
// control's properties verb uses as any client of the module would.
#pragma once

#include <vector>

#include "vx/comptr.h"

namespace vx::control {

// The page's caption and its size: dialog units of the 8-point system font,
// 4 per average character width (6 px) across and 8 per character height
// (13 px) down.
inline constexpr char16_t kPropPageTitle[] = u"General";
inline constexpr LONG kPropPageDialogWidth = 250, kPropPageDialogHeight = 62;
inline constexpr LONG kDialogCharWidth = 6, kDialogCharHeight = 13;
inline constexpr SIZE kPropPageSize{kPropPageDialogWidth * kDialogCharWidth / 4,
                                    kPropPageDialogHeight* kDialogCharHeight / 8};

// The page: no controls and no property bindings. It keeps the objects it
// was given and its place in the frame, and is never dirty.
class CVxAVIPropPage final : public IPropertyPage {
public:
    CVxAVIPropPage() = default;
    CVxAVIPropPage(const CVxAVIPropPage&) = delete;
    CVxAVIPropPage& operator=(const CVxAVIPropPage&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return m_ref.addRef(); }
    ULONG Release() override;
    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(uint32_t hwndParent, const RECT* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT cmdShow) override;
    HRESULT Move(const RECT* rect) override;
    HRESULT IsPageDirty() override { return S_FALSE; }
    HRESULT Apply() override { return S_OK; }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(void*) override { return S_FALSE; }

private:
    ~CVxAVIPropPage() = default;

    RefCount m_ref;
    ComPtr<IPropertyPageSite> m_site;
    std::vector<ComPtr<IUnknown>> m_objects;
    uint32_t m_parent = 0;  // the frame's window while active
    RECT m_rect{};
    bool m_visible = false;
};

// Creates an object of one of the module's classes, as Constructor's class
// objects do.
HRESULT createModuleObject(const CLSID& clsid, REFIID iid, void** out);

}  // namespace vx::control
