#include "proppage.h"

#include "vx/msgwin.h"

namespace vx::control {

HRESULT CVxAVIPropPage::QueryInterface(REFIID riid, void** ppv) {
    return answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IPropertyPage, this}});
}

ULONG CVxAVIPropPage::Release() {
    ULONG n = m_ref.release();
    if (n == 0) delete this;
    return n;
}

HRESULT CVxAVIPropPage::SetPageSite(IPropertyPageSite* site) {
    // A frame sets its site once and clears it at the end.
    if (site && m_site) return E_UNEXPECTED;
    m_site = ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

HRESULT CVxAVIPropPage::Activate(uint32_t hwndParent, const RECT* rect, BOOL) {
    if (!rect) return E_POINTER;
    if (!hwndParent || !IsWindow(hwndParent)) return E_INVALIDARG;
    if (m_parent) return E_UNEXPECTED;
    // The page's dialog has no controls: what it shows is its empty face in
    // the frame's place for it.
    m_parent = hwndParent;
    m_rect = *rect;
    return S_OK;
}

HRESULT CVxAVIPropPage::Deactivate() {
    if (!m_parent) return E_UNEXPECTED;
    m_parent = 0;
    m_visible = false;
    return S_OK;
}

HRESULT CVxAVIPropPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    *info = PROPPAGEINFO{};
    info->cb = sizeof *info;
    info->pszTitle = taskMemoryText(kPropPageTitle);
    if (!info->pszTitle) return E_OUTOFMEMORY;
    info->size = kPropPageSize;
    return S_OK;
}

HRESULT CVxAVIPropPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects) return E_POINTER;
    // Kept for as long as the frame shows them; the page binds no properties.
    std::vector<ComPtr<IUnknown>> kept;
    for (ULONG i = 0; i < count; ++i) kept.emplace_back(objects[i]);
    m_objects = std::move(kept);
    return S_OK;
}

HRESULT CVxAVIPropPage::Show(UINT cmdShow) {
    if (!m_parent) return E_UNEXPECTED;
    m_visible = cmdShow != 0;
    return S_OK;
}

HRESULT CVxAVIPropPage::Move(const RECT* rect) {
    if (!rect) return E_POINTER;
    if (!m_parent) return E_UNEXPECTED;
    m_rect = *rect;
    return S_OK;
}

}  // namespace vx::control
