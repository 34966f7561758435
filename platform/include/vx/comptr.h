// Small RAII helpers for COM references and automation strings.
#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "vx/com.h"
#include "vx/oleauto.h"

namespace vx {

// Owning interface pointer: releases on destruction, adds a reference on copy.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p, bool addRef = true) : m_p(p) {
        if (m_p && addRef) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    void reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Address for an out-parameter; drops the current reference first.
    T** put() {
        reset();
        return &m_p;
    }
    T* detach() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

// QueryInterface of an object from its table of (identifier, interface) pairs:
// the matching interface gets a reference and goes to *ppv, else E_NOINTERFACE.
struct InterfaceEntry {
    const IID& iid;
    IUnknown* object;
};
inline HRESULT answerQuery(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> table) {
    if (!ppv) return E_POINTER;
    for (const auto& e : table)
        if (riid == e.iid) {
            e.object->AddRef();
            *ppv = e.object;
            return S_OK;
        }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Reference count shared by the object implementations of the platform layer.
class RefCount {
public:
    ULONG addRef() { return ++m_count; }
    ULONG release() { return --m_count; }

private:
    std::atomic<ULONG> m_count{1};
};

// A text in task memory, ended with its NUL, as interfaces hand texts to
// their callers (who free it with CoTaskMemFree); null when there is no memory.
inline LPOLESTR taskMemoryText(std::u16string_view text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return out;
}

// Owning automation string.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text)
        : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : m_b(std::exchange(o.m_b, nullptr)) {}
    ~Bstr() { SysFreeString(m_b); }
    BSTR get() const { return m_b; }
    BSTR detach() { return std::exchange(m_b, nullptr); }
    std::u16string_view view() const { return {m_b ? m_b : u"", SysStringLen(m_b)}; }

private:
    BSTR m_b = nullptr;
};

// UTF-8 <-> UTF-16 for texts crossing the automation interface. Invalid
// sequences become U+FFFD rather than failing.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);
// Whether two texts are equal, ASCII letters compared without their case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

inline std::u16string_view bstrView(BSTR b) {
    return {b ? b : u"", SysStringLen(b)};
}

}  // namespace vx
