// Drives a control through IDispatch the way an outside client does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../tempfolder.h"
#include "settings.h"
#include "typelib.h"
#include "vx/comptr.h"
#include "vx/vxavi.h"

namespace test {

// A test with its own settings store in its own folder: the store is read
// afresh, and the one before comes back afterwards.
class SettingsFolder : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // An unset variable is kept as an empty string, and TearDown takes an empty string to mean
        // unset, so a root that was set to an empty string before the test ends up unset
        // afterwards.
        const char* old = std::getenv("VX_REGISTRY_ROOT");
        m_oldRoot = old ? old : "";
        setenv("VX_REGISTRY_ROOT", registryRoot().c_str(), 1);
        // Called after the root changes so that the next read of the settings comes from the new
        // folder's store and not from one read before.
        vx::control::settings::forgetForTests();
    }
    void TearDown() override {
        if (m_oldRoot.empty())
            unsetenv("VX_REGISTRY_ROOT");
        else
            setenv("VX_REGISTRY_ROOT", m_oldRoot.c_str(), 1);
        // The settings are forgotten again once the old root is back, so later tests read their
        // own store; the folder is removed last.
        vx::control::settings::forgetForTests();
        TempFolder::TearDown();
    }
    std::string registryRoot() const { return path("registry"); }
    std::string m_oldRoot;
};

// Failures are recorded with EXPECT, not ASSERT, so a test goes on with an empty pointer when the
// factory or the instance cannot be made.
inline vx::ComPtr<IDispatch> newControl() {
    vx::ComPtr<IClassFactory> factory;
    EXPECT_EQ(Constructor(reinterpret_cast<void**>(factory.put()),
                          &vx::typelib::library().controlClsid, &IID_IClassFactory, 0),
              S_OK);
    vx::ComPtr<IDispatch> d;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(d.put())),
              S_OK);
    return d;
}

inline VARIANT i4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

inline VARIANT text(std::u16string_view s) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    // The length is given explicitly, so characters past an embedded null are kept; the string
    // belongs to the VARIANT until invoke clears it.
    r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return r;
}

inline VARIANT missing() {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_ERROR;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how IDispatch marks an optional argument as left out.
    r.scode = DISP_E_PARAMNOTFOUND;
    return r;
}

struct Call {
    HRESULT hr;
    VARIANT result;
    UINT argErr;
    ~Call() { VariantClear(&result); }
};

// Arguments in natural order; they are cleared afterwards.
inline HRESULT invoke(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args,
                      VARIANT* result = nullptr, UINT* argErr = nullptr,
                      std::vector<DISPID> named = {}) {
    // Invoke expects rgvarg last argument first, so {a, b, c} is passed as c, b, a.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), named.empty() ? nullptr : named.data(),
                  static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
    EXCEPINFO info{};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &dp, result, &info, argErr);
    // Every argument is cleared here, so callers hand over what their VARIANTs own, such as the
    // strings made by text.
    for (auto& v : reversed) VariantClear(&v);
    return hr;
}

inline DISPID idOf(IDispatch* d, const std::u16string& name) {
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    // The value stays if the lookup fails, so an unknown name fails an expectation and the call
    // goes to a fixed id rather than to an unset one.
    DISPID id = 12345;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << vx::toUtf8(name);
    return id;
}

inline LONG callLong(IDispatch* d, const std::u16string& name, std::vector<VARIANT> args = {}) {
    VARIANT r;
    VariantInit(&r);
    // Both flags are passed so that the same helper calls methods and reads properties.
    EXPECT_EQ(invoke(d, idOf(d, name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r),
              S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    return r.lVal;
}

inline HRESULT put(IDispatch* d, DISPID id, VARIANT value) {
    // A property put has to name its single argument DISPID_PROPERTYPUT.
    return invoke(d, id, DISPATCH_PROPERTYPUT, {value}, nullptr, nullptr, {DISPID_PROPERTYPUT});
}

inline std::u16string callText(IDispatch* d, DISPID id, std::vector<VARIANT> args = {}) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(invoke(d, id, DISPATCH_PROPERTYGET, std::move(args), &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    // The text is copied before VariantClear frees the string.
    std::u16string s(vx::bstrView(r.bstrVal));
    VariantClear(&r);
    return s;
}

// An event sink whose handler is a function, so tests can act inside the event.
class Sink final : public IDispatch {
public:
    std::function<void(DISPID, DISPPARAMS*)> onEvent;
    // The count starts at 1 and Release never deletes, because the sink lives inside an
    // EventSubscription and not on the heap.
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // Every event is answered with S_OK, whether or not a handler is set.
        if (onEvent) onEvent(id, p);
        return S_OK;
    }
};

// A sink connected to the control's events for as long as the subscription lives.
class EventSubscription {
public:
    EventSubscription(IDispatch* d, std::function<void(DISPID, DISPPARAMS*)> onEvent) {
        m_sink.onEvent = std::move(onEvent);
        vx::ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(d->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(container.put())),
                  S_OK);
        // Each step runs only if the one before it gave an object, so a control without events
        // only fails expectations.
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, m_point.put()), S_OK);
        }
        if (m_point) {
            EXPECT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);
        }
    }
    ~EventSubscription() {
        // This runs before m_sink is destroyed, so the connection is undone while the sink it
        // points at still exists.
        if (m_point) m_point->Unadvise(m_cookie);
    }
    // The connection point holds this object's sink by address, so a copy would share the cookie
    // but not the sink.
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

private:
    Sink m_sink;
    vx::ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

}  // namespace test
