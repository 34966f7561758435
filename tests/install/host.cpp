// A host built against an installed tree through pkg-config alone: it makes
// the control, sets BackColor and reads it back, and asks for the file filter.
#include <cstdio>
#include <string>

#include "vx/comptr.h"
#include "vx/oleauto.h"
#include "vx/vxavi.h"

namespace {

// Takes the name by value so data() yields the writable buffer that LPOLESTR needs; a failed
// lookup returns DISPID_UNKNOWN, which the caller passes on to Invoke unchanged.
DISPID idOf(IDispatch& control, std::u16string name) {
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    return SUCCEEDED(control.GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ? id : DISPID_UNKNOWN;
}

}  // namespace

int main() {
    vx::ComPtr<IClassFactory> factory;
    vx::ComPtr<IDispatch> control;
    // Either failure, getting the factory or creating the control, prints "no control" and exits
    // with 1.
    if (FAILED(Constructor(reinterpret_cast<void**>(factory.put()), &CLSID_VxAVI,
                           &IID_IClassFactory, 0)) ||
        FAILED(factory->CreateInstance(nullptr, IID_IDispatch,
                                       reinterpret_cast<void**>(control.put())))) {
        std::puts("no control");
        return 1;
    }
    VARIANT colour;
    VariantInit(&colour);
    colour.vt = VT_I4;
    colour.lVal = 0x123456;
    DISPID put = DISPID_PROPERTYPUT;
    // One argument, named as the property-put value through DISPID_PROPERTYPUT.
    DISPPARAMS set{&colour, &put, 1, 1};
    const DISPID backColor = idOf(*control.get(), u"BackColor");
    if (FAILED(control->Invoke(backColor, IID_NULL, 0, DISPATCH_PROPERTYPUT, &set, nullptr, nullptr,
                               nullptr)))
        return 1;
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // VariantChangeType converts the result in place, so lVal holds a VT_I4 whatever type the
    // getter returned; 0x123456 then prints as "BackColor 123456".
    if (FAILED(control->Invoke(backColor, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                               nullptr, nullptr)) ||
        VariantChangeType(&result, &result, 0, VT_I4) != S_OK)
        return 1;
    std::printf("BackColor %06X\n", static_cast<unsigned>(result.lVal));
    // Cleared here because the same variant receives the FileFilter result below.
    VariantClear(&result);

    VARIANT kind;
    VariantInit(&kind);
    kind.vt = VT_I4;
    kind.lVal = 0;
    // One positional argument (kind 0) and no named ones.
    DISPPARAMS one{&kind, nullptr, 1, 0};
    // The result must be a BSTR, and only its length is printed.
    if (FAILED(control->Invoke(idOf(*control.get(), u"FileFilter"), IID_NULL, 0, DISPATCH_METHOD,
                               &one, &result, nullptr, nullptr)) ||
        result.vt != VT_BSTR)
        return 1;
    std::printf("FileFilter %u characters\n", SysStringLen(result.bstrVal));
    VariantClear(&result);
    return 0;
}
