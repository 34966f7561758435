// Module entry: the single C export Constructor hands out the class objects
// of the control and of its property page.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "proppage.h"
#include "typelib.h"
#include "vx/comptr.h"
#include "vx/msgwin.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace vx::control {
namespace {

// References to the class objects and server locks.
std::atomic<long> gModuleLocks{0};

// A class object for one type: CreateInstance makes a new Object and returns the requested
// interface, and every reference or server lock taken on the factory moves the module-wide
// gModuleLocks count.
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
        // Aggregation is refused, so an outer unknown ends the call with *ppv already null.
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

// The two static factories that Constructor and createModuleObject choose between by class
// identifier.
ClassFactory<CVxAVICtrl> gControlFactory;
ClassFactory<CVxAVIPropPage> gPropPageFactory;

}  // namespace

// Takes the same CLSIDs as Constructor, but makes an instance at once through the matching factory
// instead of handing out the factory itself.
HRESULT createModuleObject(const CLSID& clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const auto& lib = vx::typelib::library();
    if (clsid == lib.controlClsid) return gControlFactory.CreateInstance(nullptr, iid, out);
    if (clsid == lib.propPageClsid) return gPropPageFactory.CreateInstance(nullptr, iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vx::control

extern "C" __attribute__((visibility("default"))) int32_t VxFrameToMemory(
    IUnknown* control, int32_t sample, void* pixels, int64_t stride, int32_t* width,
    int32_t* height, int32_t order) {
    using namespace vx::control;
    IDispatch* itself = nullptr;
    // A null width or height is answered as kFrameNoControl even when 'control' is a real control,
    // because the sizes must be readable and writable.
    if (!control || !width || !height ||
        FAILED(control->QueryInterface(IID_VxControlItself, reinterpret_cast<void**>(&itself))) ||
        !itself)
        return vx::kFrameNoControl;
    vx::ComPtr<IDispatch> hold(itself, false);
    // The caller's sizes go in as the memory's size; FrameToMemory may overwrite them with the
    // frame's size, and they are written back on every path, including after a caught exception.
    int w = *width, h = *height;
    int32_t result;
    try {
        // The static_cast relies on the IID_VxControlItself answer being the CVxAVICtrl object
        // itself.
        result = static_cast<CVxAVICtrl*>(itself)->FrameToMemory(
            sample, static_cast<uint8_t*>(pixels), ptrdiff_t(stride), w, h, order);
    } catch (const std::exception& e) {
        // Nothing thrown crosses into a C caller: the frame is not delivered.
        std::fprintf(stderr, "VxFrameToMemory: %s\n", e.what());
        result = vx::source::kPrepareNotDelivered;
    } catch (...) {
        std::fprintf(stderr, "VxFrameToMemory: an unknown failure\n");
        result = vx::source::kPrepareNotDelivered;
    }
    *width = w;
    *height = h;
    return result;
}

// 'reserved' is not checked. A query that succeeds adds a reference to the static factory and so
// raises gModuleLocks; the factory is never destroyed.
extern "C" __attribute__((visibility("default"))) HRESULT Constructor(void** out, const GUID* clsid,
                                                                      const GUID* iid,
                                                                      uint32_t /*reserved*/) {
    using namespace vx::control;
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!clsid || !iid) return E_INVALIDARG;
    const auto& lib = vx::typelib::library();
    IClassFactory* factory = nullptr;
    // Any other class identifier gets CLASS_E_CLASSNOTAVAILABLE with *out left null.
    if (*clsid == lib.controlClsid)
        factory = &gControlFactory;
    else if (*clsid == lib.propPageClsid)
        factory = &gPropPageFactory;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(*iid, out);
}

extern "C" __attribute__((visibility("default"))) int32_t VxLastFailure(IUnknown* control,
                                                                        char* text, int32_t size) {
    using namespace vx::control;
    IDispatch* itself = nullptr;
    if (!control ||
        FAILED(control->QueryInterface(IID_VxControlItself, reinterpret_cast<void**>(&itself))) ||
        !itself)
        return vx::kFrameNoControl;
    vx::ComPtr<IDispatch> hold(itself, false);
    try {
        const std::string words = static_cast<CVxAVICtrl*>(itself)->LastFailure();
        // When 'size' is 0 or negative, or 'text' is null, nothing is written and only the length
        // is answered.
        if (text && size > 0) {
            // Example: with 10 bytes of words and a size of 4, the first 3 bytes are copied,
            // text[3] becomes NUL and the call answers 10, so the caller can call again with a
            // size of 11 to get the whole text.
            const size_t n = std::min(words.size(), size_t(size) - 1);
            std::memcpy(text, words.data(), n);
            text[n] = '\0';
        }
        // Clamped so that a very long text cannot turn into a negative length.
        return int32_t(std::min<size_t>(words.size(), INT32_MAX));
    } catch (const std::exception&) {
        // A zero here looks the same as an empty failure text, and 'text' has not been written.
        return 0;  // (no memory for a copy of the words)
    }
}
