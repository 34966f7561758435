// Automation arguments for the benchmarks that drive the control as a client does.
#pragma once

#include <string>

#include "vx/comptr.h"
#include "vx/oleauto.h"

namespace bench {

inline VARIANT i4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

inline VARIANT text(const std::string& s) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    const std::u16string wide = vx::toUtf16(s);
    r.bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
    return r;
}

}  // namespace bench
