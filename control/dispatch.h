// Table-driven IDispatch::Invoke. Each member of the type information is bound
// to C++ functions of the object; argument coercion, named and by-reference
// arguments and the automation error results are handled here, once.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "typelib.h"
#include "vx/comptr.h"

namespace vx::dispatch {

// One argument after coercion to its declared type.
struct Arg {
    VARIANT value{};  // owned coerced value (VT_I4, VT_R4, VT_BOOL, VT_BSTR, VT_UNKNOWN)
    const VARIANT* variant = nullptr;  // VARIANT parameters: the caller's value
    LONG* longOut = nullptr;           // long* parameters: where the result goes (may be null)
    IUnknown** objectOut = nullptr;
    VARIANT* variantOut = nullptr;  // by-reference VARIANT receiving an out value
    LONG longTemp = 0;
    IUnknown* objectTemp = nullptr;
};

template <class T>
struct ArgTraits;
template <>
struct ArgTraits<LONG> {
    static constexpr VARTYPE vt = VT_I4;
    static LONG get(Arg& a) { return a.value.lVal; }
};
template <>
struct ArgTraits<uint32_t> {  // OLE_COLOR and OLE_HANDLE
    static constexpr VARTYPE vt = VT_I4;
    static uint32_t get(Arg& a) { return static_cast<uint32_t>(a.value.lVal); }
};
template <>
struct ArgTraits<float> {
    static constexpr VARTYPE vt = VT_R4;
    static float get(Arg& a) { return a.value.fltVal; }
};
template <>
struct ArgTraits<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL get(Arg& a) { return a.value.boolVal; }
};
template <>
struct ArgTraits<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR get(Arg& a) { return a.value.bstrVal; }
};
template <>
struct ArgTraits<IUnknown*> {
    static constexpr VARTYPE vt = VT_UNKNOWN;
    static IUnknown* get(Arg& a) { return a.value.punkVal; }
};
template <>
struct ArgTraits<const VARIANT&> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static const VARIANT& get(Arg& a) { return *a.variant; }
};
template <>
struct ArgTraits<LONG*> {
    static constexpr VARTYPE vt = VT_I4 | VT_BYREF;
    static LONG* get(Arg& a) { return a.longOut; }
};
template <>
struct ArgTraits<IUnknown**> {
    static constexpr VARTYPE vt = VT_UNKNOWN | VT_BYREF;
    static IUnknown** get(Arg& a) { return a.objectOut; }
};

// Results become VARIANTs; strings and objects pass their ownership on.
inline void setResult(VARIANT& v, LONG r) {
    v.vt = VT_I4;
    v.lVal = r;
}
inline void setResult(VARIANT& v, uint32_t r) {
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(r);
}
inline void setResult(VARIANT& v, float r) {
    v.vt = VT_R4;
    v.fltVal = r;
}
inline void setResult(VARIANT& v, VARIANT_BOOL r) {
    v.vt = VT_BOOL;
    v.boolVal = r ? VARIANT_TRUE : VARIANT_FALSE;
}
inline void setResult(VARIANT& v, BSTR r) {
    v.vt = VT_BSTR;
    v.bstrVal = r;
}
inline void setResult(VARIANT& v, IUnknown* r) {
    v.vt = VT_UNKNOWN;
    v.punkVal = r;
}

template <class R>
constexpr VARTYPE resultType() {
    if constexpr (std::is_void_v<R>)
        return VT_EMPTY;
    else if constexpr (std::is_same_v<R, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<R, VARIANT_BOOL>)
        return VT_BOOL;
    else if constexpr (std::is_same_v<R, BSTR>)
        return VT_BSTR;
    else if constexpr (std::is_same_v<R, IUnknown*>)
        return VT_UNKNOWN;
    else
        return VT_I4;
}

template <class C>
struct Handler {
    void (*call)(C& object, Arg* args, VARIANT& result) = nullptr;
    std::vector<VARTYPE> params;  // as the C++ function declares them
    VARTYPE result = VT_EMPTY;
    explicit operator bool() const { return call != nullptr; }
};

template <class F>
struct FnInfo;
template <class C, class R, class... A>
struct FnInfo<R (C::*)(A...)> {
    using Object = C;
    using Result = R;
    static std::vector<VARTYPE> params() { return {ArgTraits<A>::vt...}; }
    template <auto Fn, size_t... I>
    static void call(C& object, Arg* args, VARIANT& result, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>)
            (object.*Fn)(ArgTraits<A>::get(args[I])...);
        else
            setResult(result, (object.*Fn)(ArgTraits<A>::get(args[I])...));
    }
    template <auto Fn>
    static void thunk(C& object, Arg* args, VARIANT& result) {
        call<Fn>(object, args, result, std::index_sequence_for<A...>{});
    }
};

// Binds a member function of the object as a handler.
template <auto Fn>
auto bind() {
    using Info = FnInfo<decltype(Fn)>;
    Handler<typename Info::Object> h;
    h.call = &Info::template thunk<Fn>;
    h.params = Info::params();
    h.result = resultType<typename Info::Result>();
    return h;
}

template <class C>
struct Binding {
    DISPID id;
    Handler<C> get;  // method or property get
    Handler<C> put;  // property put
};

// Text and code of a failure that escaped a member, for EXCEPINFO.
struct Failure {
    HRESULT hr;
    std::string text;
};

// Checks the arguments against the member and coerces them; S_OK or the
// automation error (argErr names the offending argument's position in rgvarg).
HRESULT prepareArguments(const typelib::Member& member, WORD flags, const DISPPARAMS* params,
                         std::vector<Arg>& args, bool& isPut, UINT* argErr);
// Writes by-reference VARIANT outputs back and frees the coerced values.
void finishArguments(std::vector<Arg>& args);
void fillException(EXCEPINFO* info, const Failure& failure);

// The whole Invoke for one object: lookup, argument handling, the call with
// every exception converted to a result at this boundary.
template <class C>
HRESULT invoke(C& object, std::span<const typelib::Member> members,
               const std::vector<Binding<C>>& bindings, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    const typelib::Member* member = typelib::findMember(members, id);
    const Binding<C>* binding = nullptr;
    for (const auto& b : bindings)
        if (b.id == id) binding = &b;
    if (!member || !binding) return DISP_E_MEMBERNOTFOUND;
    std::vector<Arg> args;
    bool isPut = false;
    HRESULT hr = prepareArguments(*member, flags, params, args, isPut, argErr);
    if (FAILED(hr)) return hr;
    const Handler<C>& handler = isPut ? binding->put : binding->get;
    if (!handler) {
        finishArguments(args);
        return DISP_E_MEMBERNOTFOUND;
    }
    VARIANT value;
    VariantInit(&value);
    Failure failure{S_OK, {}};
    try {
        handler.call(object, args.data(), value);
    } catch (const std::bad_alloc&) {
        failure = {E_OUTOFMEMORY, "out of memory"};
    } catch (const std::exception& e) {
        failure = {E_FAIL, e.what()};
    } catch (...) {
        failure = {E_FAIL, "unexpected failure"};
    }
    finishArguments(args);
    if (FAILED(failure.hr)) {
        VariantClear(&value);
        if (failure.hr == E_OUTOFMEMORY) return E_OUTOFMEMORY;
        fillException(excepInfo, failure);
        return DISP_E_EXCEPTION;
    }
    if (result)
        *result = value;
    else
        VariantClear(&value);
    return S_OK;
}

// GetIDsOfNames over a member table: the member's identifier, then the
// positions of the named parameters.
HRESULT idsOfNames(std::span<const typelib::Member> members, LPOLESTR* names, UINT count,
                   DISPID* ids);

}  // namespace vx::dispatch
