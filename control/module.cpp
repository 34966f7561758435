// Module entry: the single C export Constructor hands out the class objects
// of the control and of its property page.
#include <atomic>
#include <cstdio>
#include <new>

#include "typelib.h"
#include "vx/comptr.h"
#include "vx/msgwin.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace vx::control {
namespace {

// Number of live objects and server locks (what the module's unload check asks).
std::atomic<long> gModuleLocks{0};

// The property page: caption "General", a page of 250 by 62 dialog units, no controls.
class CVxAVIPropPage final : public IPropertyPage {
public:
    CVxAVIPropPage() { ++gModuleLocks; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IPropertyPage, this}});
    }
    ULONG AddRef() override { return m_ref.addRef(); }
    ULONG Release() override {
        ULONG n = m_ref.release();
        if (n == 0) delete this;
        return n;
    }
    HRESULT SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT Activate(uint32_t, const RECT*, BOOL) override { return S_OK; }
    HRESULT Deactivate() override { return S_OK; }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        *info = PROPPAGEINFO{};
        info->cb = sizeof *info;
        static const char16_t kTitle[] = u"General";
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
        if (!info->pszTitle) return E_OUTOFMEMORY;
        std::copy(std::begin(kTitle), std::end(kTitle), info->pszTitle);
        // Dialog units of the 8-point system font: 4 per average character width (6 px)
        // horizontally, 8 per character height (13 px) vertically.
        info->size = SIZE{250 * 6 / 4, 62 * 13 / 8};
        return S_OK;
    }
    HRESULT SetObjects(ULONG count, IUnknown** objects) override {
        if (count && !objects) return E_POINTER;
        return S_OK;  // the page binds no properties
    }
    HRESULT Show(UINT) override { return S_OK; }
    HRESULT Move(const RECT*) override { return S_OK; }
    HRESULT IsPageDirty() override { return S_FALSE; }
    HRESULT Apply() override { return S_OK; }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(void*) override { return S_FALSE; }

private:
    ~CVxAVIPropPage() { --gModuleLocks; }
    RefCount m_ref;
};

template <class Object>
class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IClassFactory, this}});
    }
    // Class objects are static and live as long as the module.
    ULONG AddRef() override { return ++gModuleLocks, 2; }
    ULONG Release() override { return --gModuleLocks, 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object* object = nullptr;
        try {
            object = new Object;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& e) {
            // The caller sees only the result code: the reason goes to the log.
            std::fprintf(stderr, "VxAVI: an object could not be created: %s\n", e.what());
            return E_FAIL;
        } catch (...) {
            std::fprintf(stderr, "VxAVI: an object could not be created\n");
            return E_FAIL;
        }
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();  // drops the creation reference; fails cleanly on a wrong IID
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ++gModuleLocks;
        else
            --gModuleLocks;
        return S_OK;
    }
};

ClassFactory<CVxAVICtrl> gControlFactory;
ClassFactory<CVxAVIPropPage> gPropPageFactory;

}  // namespace
}  // namespace vx::control

extern "C" __attribute__((visibility("default"))) HRESULT Constructor(void** out, const GUID* clsid,
                                                                      const GUID* iid,
                                                                      uint32_t /*reserved*/) {
    using namespace vx::control;
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!clsid || !iid) return E_INVALIDARG;
    const auto& lib = vx::typelib::library();
    IClassFactory* factory = nullptr;
    if (*clsid == lib.controlClsid)
        factory = &gControlFactory;
    else if (*clsid == lib.propPageClsid)
        factory = &gPropPageFactory;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(*iid, out);
}
