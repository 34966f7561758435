/*
 * Implements the non-template half of table-driven IDispatch for the control. prepareArguments
 * checks a call's DISPPARAMS against a type-information member and coerces each argument into an
 * Arg. After the handler runs, finishArguments writes by-reference outputs back into the caller's
 * VARIANTs and frees what the Args own. fillException turns a caught failure into EXCEPINFO, and
 * idsOfNames maps a member name and its parameter names to identifiers.
 */
#include "dispatch.h"

namespace vx::dispatch {
namespace {

// Automation marks an omitted optional argument as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
bool isMissing(const VARIANT& v) {
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// A parameter declared long* or IUnknown**: the caller passes a reference of
// that type or a reference to a VARIANT; a missing argument is a null pointer.
HRESULT bindOut(VARTYPE declared, VARIANT& src, Arg& arg) {
    // An omitted output leaves every out pointer null, so the handler receives null.
    if (isMissing(src)) return S_OK;
    // A by-reference VARIANT: the handler writes into longTemp or objectTemp, and finishArguments
    // later stores that value into the caller's VARIANT.
    if (src.vt == (VT_BYREF | VT_VARIANT)) {
        if (!src.pvarVal) return S_OK;
        arg.variantOut = src.pvarVal;
        if (declared == (VT_I4 | VT_BYREF))
            arg.longOut = &arg.longTemp;
        else
            arg.objectOut = &arg.objectTemp;
        return S_OK;
    }
    // An exact type match lets a long* result go straight into the caller's storage.
    if (src.vt == declared) {
        if (declared == (VT_I4 | VT_BYREF))
            arg.longOut = src.plVal;
        else if (src.ppunkVal) {
            // In/out: the old reference is released when the new one is stored.
            arg.objectOut = &arg.objectTemp;
            arg.variantOut = nullptr;
            arg.value.vt = VT_BYREF | VT_UNKNOWN;
            arg.value.ppunkVal = src.ppunkVal;
        }
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT coerce(const typelib::Param& param, VARIANT& src, Arg& arg) {
    if (param.vt == VT_VARIANT) {
        // A VARIANT passed by reference is dereferenced, so the handler sees the inner value.
        arg.variant = (src.vt == (VT_BYREF | VT_VARIANT) && src.pvarVal) ? src.pvarVal : &src;
        return S_OK;
    }
    if (param.vt & VT_BYREF) return bindOut(param.vt, src, arg);
    // Parameters passed by value have no defaults, so omitting one is an error.
    if (isMissing(src)) return DISP_E_PARAMNOTOPTIONAL;
    VariantInit(&arg.value);
    HRESULT hr = VariantChangeType(&arg.value, &src, 0, param.vt);
    // Colours and handles are 32-bit patterns: an unsigned value above the
    // signed range is taken as the same bits.
    if (hr == DISP_E_OVERFLOW && (param.type == "OLE_COLOR" || param.type == "OLE_HANDLE")) {
        VARIANT u;
        VariantInit(&u);
        hr = VariantChangeType(&u, &src, 0, VT_UI4);
        if (SUCCEEDED(hr)) {
            arg.value.vt = VT_I4;
            arg.value.lVal = static_cast<LONG>(u.ulVal);
        }
    }
    return hr;
}

}  // namespace

HRESULT prepareArguments(const typelib::Member& member, WORD flags, const DISPPARAMS* params,
                         std::vector<Arg>& args, bool& isPut, UINT* argErr) {
    static const DISPPARAMS kNone{nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = params ? *params : kNone;
    if (dp.cNamedArgs > dp.cArgs) return E_INVALIDARG;
    if ((dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs)) return E_INVALIDARG;

    isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const size_t n = member.params.size();
    if (isPut) {
        // A put takes exactly one argument, the named DISPID_PROPERTYPUT value, coerced to the
        // property's result type.
        if (!member.isWritable()) return DISP_E_MEMBERNOTFOUND;
        if (dp.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (dp.cNamedArgs != 1 || dp.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        args.resize(1);
        typelib::Param value{member.resultType, "value", member.resultVt};
        HRESULT hr = coerce(value, dp.rgvarg[0], args[0]);
        if (FAILED(hr)) {
            if (argErr) *argErr = 0;
            finishArguments(args);
        }
        return hr;
    }
    if (member.isProperty()) {
        // A property get may also be invoked as a method.
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    } else if (!(flags & DISPATCH_METHOD)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Every declared parameter must be supplied.
    if (dp.cArgs != n) return DISP_E_BADPARAMCOUNT;

    // Which rgvarg entry carries each parameter: named ones first, then the
    // positional ones in reverse order.
    std::vector<int> source(n, -1);
    // Named arguments occupy rgvarg[0..cNamedArgs-1]; an out-of-range or repeated parameter id
    // fails.
    for (UINT i = 0; i < dp.cNamedArgs; ++i) {
        DISPID p = dp.rgdispidNamedArgs[i];
        if (p < 0 || static_cast<size_t>(p) >= n || source[p] != -1) {
            if (argErr) *argErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        source[p] = static_cast<int>(i);
    }
    UINT positional = dp.cArgs - dp.cNamedArgs;
    // Example: cArgs 3 with one named argument for parameter 2 gives parameter 0 from rgvarg[2]
    // and parameter 1 from rgvarg[1]; a named argument for parameter 0 would collide here.
    for (UINT k = 0; k < positional; ++k) {
        if (source[k] != -1) {
            if (argErr) *argErr = dp.cArgs - 1 - k;
            return DISP_E_PARAMNOTFOUND;
        }
        source[k] = static_cast<int>(dp.cArgs - 1 - k);
    }
    args.resize(n);
    for (size_t k = 0; k < n; ++k) {
        HRESULT hr = coerce(member.params[k], dp.rgvarg[source[k]], args[k]);
        if (FAILED(hr)) {
            // argErr reports the rgvarg index, not the parameter index.
            if (argErr) *argErr = static_cast<UINT>(source[k]);
            // Arguments already coerced hold owned values that must be freed.
            finishArguments(args);
            args.clear();
            return hr;
        }
    }
    return S_OK;
}

void finishArguments(std::vector<Arg>& args) {
    for (auto& a : args) {
        // The caller's object is replaced only when the handler produced a new one; the
        // temporary's reference passes to the slot.
        if (a.value.vt == (VT_BYREF | VT_UNKNOWN)) {
            IUnknown** slot = a.value.ppunkVal;
            if (slot && a.objectTemp) {
                if (*slot) (*slot)->Release();
                *slot = a.objectTemp;
                a.objectTemp = nullptr;
            }
            a.value.vt = VT_EMPTY;
        }
        if (a.variantOut) {
            // VariantClear frees the VARIANT's previous content; a null object result leaves the
            // VARIANT untouched.
            if (a.longOut == &a.longTemp) {
                VariantClear(a.variantOut);
                a.variantOut->vt = VT_I4;
                a.variantOut->lVal = a.longTemp;
            } else if (a.objectOut == &a.objectTemp && a.objectTemp) {
                VariantClear(a.variantOut);
                a.variantOut->vt = VT_UNKNOWN;
                a.variantOut->punkVal = a.objectTemp;
                a.objectTemp = nullptr;
            }
            a.variantOut = nullptr;
        }
        // An object with no destination is released here so its reference is not held.
        if (a.objectTemp) {  // an output nobody can receive
            a.objectTemp->Release();
            a.objectTemp = nullptr;
        }
        // Frees coerced BSTRs and object references.
        VariantClear(&a.value);
    }
}

void fillException(EXCEPINFO* info, const Failure& failure) {
    if (!info) return;
    *info = EXCEPINFO{};
    info->bstrSource = SysAllocString(u"VxAVI");
    std::u16string text = toUtf16(failure.text);
    info->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Invoke pairs this with a DISP_E_EXCEPTION return.
    info->scode = failure.hr;
}

HRESULT idsOfNames(std::span<const typelib::Member> members, LPOLESTR* names, UINT count,
                   DISPID* ids) {
    if (!names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    // Names that do not match are left as DISPID_UNKNOWN.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    std::u16string_view first(names[0]);
    const typelib::Member* member = typelib::findMember(members, first);
    if (!member) return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT hr = S_OK;
    // The remaining names are parameter names of that member, and each id is the parameter's
    // position; an unknown name does not stop the others from being resolved.
    for (UINT i = 1; i < count; ++i) {
        int p = names[i] ? typelib::findParam(*member, names[i]) : -1;
        if (p < 0)
            hr = DISP_E_UNKNOWNNAME;
        else
            ids[i] = p;
    }
    return hr;
}

}  // namespace vx::dispatch
