// Automation strings and variants with the binary layout of the COM standard.
#include "vx/oleauto.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vx/comptr.h"

namespace {

// A BSTR is preceded by its length in bytes and followed by a 16-bit NUL.
constexpr size_t kPrefix = sizeof(uint32_t);
// Upper limit on a string's byte length. SysAllocStringLen divides it by the character size before
// multiplying, so the byte count cannot overflow UINT.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// Lays out prefix, data and terminator, and returns a pointer just past the prefix, which is what
// callers hold. SysFreeString steps back by kPrefix to free the block. Null data gives zeroed
// content, and a length above kMaxBytes returns null.
BSTR allocBytes(const void* data, UINT byteLength) {
    if (byteLength > kMaxBytes) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + byteLength + sizeof(OLECHAR) + 1));
    if (!block) return nullptr;
    uint32_t len = byteLength;
    std::memcpy(block, &len, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, byteLength);
    else
        std::memset(block + kPrefix, 0, byteLength);
    // Two zero bytes after the data, plus one so an odd byte length still ends in a full NUL.
    std::memset(block + kPrefix + byteLength, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

// Precondition: b came from allocBytes, so its byte length sits in the kPrefix bytes just before
// it.
uint32_t byteLength(BSTR b) {
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<const uint8_t*>(b) - kPrefix, kPrefix);
    return len;
}

// Converts to UTF-16 first, so the length passed to SysAllocStringLen is a count of UTF-16 code
// units.
BSTR allocUtf8(const std::string& s) {
    std::u16string w = vx::toUtf16(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Round half to even, as automation coercion does.
double bankersRound(double d) {
    double r = std::nearbyint(d);  // default rounding mode is to-nearest-even
    return r;
}

template <class T>
HRESULT fromDouble(double d, T& out) {
    if (std::isnan(d)) return DISP_E_OVERFLOW;
    double r = bankersRound(d);
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(r);
    return S_OK;
}

// Folds only ASCII A-Z. Every other character must match exactly.
bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Strips only spaces and tabs. Other whitespace stays and makes number parsing fail.
std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

// Text to number, locale-independent. Embedded NULs or any trailing text make it fail.
HRESULT parseNumber(BSTR b, double& out) {
    std::u16string_view text = trim(vx::bstrView(b));
    // Empty text, or more than 400 characters, fails as a type mismatch.
    if (text.empty() || text.size() > 400) return DISP_E_TYPEMISMATCH;
    std::string ascii;
    for (char16_t c : text) {
        // A NUL or any non-ASCII character fails before narrowing to char.
        if (c == 0 || c > 0x7F) return DISP_E_TYPEMISMATCH;
        ascii.push_back(static_cast<char>(c));
    }
    // Hexadecimal and octal in the automation spelling: &H1F, &O17.
    if (ascii.size() > 2 && ascii[0] == '&' &&
        (ascii[1] == 'h' || ascii[1] == 'H' || ascii[1] == 'o' || ascii[1] == 'O')) {
        int base = (ascii[1] == 'h' || ascii[1] == 'H') ? 16 : 8;
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(ascii.c_str() + 2, &end, base);
        // strtoull would accept a sign after the prefix and wrap a negative value, so a sign there
        // is refused. A value wider than 32 bits is overflow.
        if (errno || *end || ascii[2] == '-' || ascii[2] == '+') return DISP_E_TYPEMISMATCH;
        if (v > 0xFFFFFFFFull) return DISP_E_OVERFLOW;
        // Hex literals are 32-bit patterns: &HFFFFFFFF is -1.
        out = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
        return S_OK;
    }
    // Only digits, signs, points and exponent letters pass, which keeps strtod from reading inf,
    // nan or hexadecimal floats.
    for (char c : ascii)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
              c == 'e' || c == 'E'))
            return DISP_E_TYPEMISMATCH;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(ascii.c_str(), &end);
    // Trailing text, such as "1+2", fails, and so does a lone sign, which parses nothing.
    if (*end || end == ascii.c_str()) return DISP_E_TYPEMISMATCH;
    // Only overflow to infinity is an error. An underflow that sets ERANGE still returns its tiny
    // or zero value.
    if (errno == ERANGE && std::isinf(v)) return DISP_E_OVERFLOW;
    out = v;
    return S_OK;
}

// Callers ask for 15 digits for doubles and 7 for floats. %G drops trailing zeros, so 0.1 prints
// as "0.1" and 1e20 as "1E+20".
std::string formatReal(double d, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    return buf;
}

// Reads any scalar source as a double; fails for non-numeric kinds.
HRESULT toDouble(const VARIANT& v, double& out) {
    switch (v.vt) {
        case VT_EMPTY: out = 0; return S_OK;
        case VT_I1: out = v.cVal; return S_OK;
        case VT_UI1: out = v.bVal; return S_OK;
        case VT_I2: out = v.iVal; return S_OK;
        case VT_UI2: out = v.uiVal; return S_OK;
        case VT_I4:
        case VT_INT: out = v.lVal; return S_OK;
        case VT_UI4:
        case VT_UINT: out = v.ulVal; return S_OK;
        case VT_I8: out = static_cast<double>(v.llVal); return S_OK;
        case VT_UI8: out = static_cast<double>(v.ullVal); return S_OK;
        case VT_R4: out = v.fltVal; return S_OK;
        case VT_R8:
        case VT_DATE: out = v.dblVal; return S_OK;
        case VT_BOOL: out = v.boolVal ? -1 : 0; return S_OK;
        case VT_BSTR: return parseNumber(v.bstrVal, out);
        default: return DISP_E_TYPEMISMATCH;
    }
}

// Kinds that toIntegral converts exactly through int64_t instead of through a double.
bool isInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
        case VT_EMPTY: return true;
        default: return false;
    }
}

// Integer sources converted exactly (a double would lose 64-bit precision).
bool toInt64(const VARIANT& v, int64_t& out) {
    switch (v.vt) {
        case VT_EMPTY: out = 0; return true;
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): VT_I1 is a signed byte
        case VT_I1: out = v.cVal; return true;
        case VT_UI1: out = v.bVal; return true;
        case VT_I2: out = v.iVal; return true;
        case VT_UI2: out = v.uiVal; return true;
        case VT_I4:
        case VT_INT: out = v.lVal; return true;
        case VT_UI4:
        case VT_UINT: out = v.ulVal; return true;
        case VT_I8: out = v.llVal; return true;
        case VT_UI8:
            if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
            out = static_cast<int64_t>(v.ullVal);
            return true;
        case VT_BOOL: out = v.boolVal ? -1 : 0; return true;
        default: return false;
    }
}

// Integer sources are range-checked exactly. Others go through a double and round half to even:
// VT_R8 300.0 to VT_UI1 overflows, and VT_BSTR "12.5" to VT_I2 gives 12.
template <class T>
HRESULT toIntegral(const VARIANT& src, T& out) {
    int64_t i;
    if (isInteger(src.vt)) {
        if (!toInt64(src, i)) return DISP_E_OVERFLOW;
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
            return DISP_E_OVERFLOW;
        out = static_cast<T>(i);
        return S_OK;
    }
    double d;
    HRESULT hr = toDouble(src, d);
    if (FAILED(hr)) return hr;
    return fromDouble(d, out);
}

// Text is first checked for true or false, in any case and with or without surrounding #. Other
// text such as "0" or "2.5" falls through to number parsing and is true when non-zero, while "yes"
// fails as a mismatch.
HRESULT toBool(const VARIANT& src, VARIANT_BOOL& out) {
    if (src.vt == VT_BSTR) {
        std::u16string_view t = trim(vx::bstrView(src.bstrVal));
        if (equalsIgnoreCase(t, u"true") || equalsIgnoreCase(t, u"#true#")) {
            out = VARIANT_TRUE;
            return S_OK;
        }
        if (equalsIgnoreCase(t, u"false") || equalsIgnoreCase(t, u"#false#")) {
            out = VARIANT_FALSE;
            return S_OK;
        }
    }
    double d;
    HRESULT hr = toDouble(src, d);
    if (FAILED(hr)) return hr;
    out = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// VT_BOOL gives "True"/"False" with VARIANT_ALPHABOOL and "-1"/"0" otherwise. VT_UI8 prints
// unsigned, so values above the int64_t maximum survive. All other kinds go through toInt64, so
// strings, dates, currency and objects fail as a type mismatch.
HRESULT toText(const VARIANT& src, USHORT flags, BSTR& out) {
    std::string s;
    switch (src.vt) {
        case VT_EMPTY: s = ""; break;
        case VT_BOOL:
            if (flags & VARIANT_ALPHABOOL)
                s = src.boolVal ? "True" : "False";
            else
                s = src.boolVal ? "-1" : "0";
            break;
        case VT_R4: s = formatReal(src.fltVal, 7); break;
        case VT_R8: s = formatReal(src.dblVal, 15); break;
        case VT_UI8: s = std::to_string(src.ullVal); break;
        default: {
            int64_t i;
            if (!toInt64(src, i)) return DISP_E_TYPEMISMATCH;
            s = std::to_string(i);
        }
    }
    out = allocUtf8(s);
    return out ? S_OK : E_OUTOFMEMORY;
}

// Deep copy of a non-reference value.
HRESULT copyValue(VARIANT* dest, const VARIANT* src) {
    VARTYPE vt = src->vt;
    if (vt & (VT_ARRAY | VT_BYREF)) {
        if (vt & VT_ARRAY) return DISP_E_BADVARTYPE;  // arrays are not carried by this layer
        *dest = *src;  // references are copied as references, as automation does
        return S_OK;
    }
    switch (vt) {
        case VT_BSTR: {
            BSTR b = src->bstrVal
                         ? SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                 SysStringByteLen(src->bstrVal))
                         : nullptr;
            if (src->bstrVal && !b) return E_OUTOFMEMORY;
            *dest = *src;
            dest->bstrVal = b;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH:
            *dest = *src;
            if (dest->punkVal) dest->punkVal->AddRef();
            return S_OK;
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_ERROR:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_DECIMAL: *dest = *src; return S_OK;
        default: return DISP_E_BADVARTYPE;
    }
}

// Follows a by-reference source to a plain value (not owning: no AddRef, no string copy).
HRESULT dereference(const VARIANT& src, VARIANT& out) {
    if (!(src.vt & VT_BYREF)) {
        out = src;
        return S_OK;
    }
    if (src.vt & VT_ARRAY) return DISP_E_BADVARTYPE;
    if (!src.byref) return E_POINTER;
    VARTYPE base = src.vt & VT_TYPEMASK;
    VariantInit(&out);
    out.vt = base;
    switch (base) {
        case VT_I1:
        case VT_UI1: out.bVal = *src.pbVal; break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: out.iVal = *src.piVal; break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR: out.lVal = *src.plVal; break;
        case VT_R4: out.fltVal = *src.pfltVal; break;
        case VT_R8:
        case VT_DATE: out.dblVal = *src.pdblVal; break;
        case VT_I8:
        case VT_UI8: out.llVal = *src.pllVal; break;
        case VT_BSTR: out.bstrVal = *src.pbstrVal; break;
        case VT_UNKNOWN:
        case VT_DISPATCH: out.punkVal = *src.ppunkVal; break;
        case VT_VARIANT:
            if (src.pvarVal->vt & VT_BYREF) {
                if (src.pvarVal->vt == (VT_BYREF | VT_VARIANT)) return DISP_E_BADVARTYPE;
                return dereference(*src.pvarVal, out);
            }
            out = *src.pvarVal;
            break;
        default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

}  // namespace

// The length is in characters. The check keeps length times the character size within kMaxBytes
// before multiplying.
VXOLE_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return allocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

// Counts up to the first NUL. A null pointer returns null, not an empty string.
VXOLE_API BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

// Null bytes give a zero-filled string of the given length.
VXOLE_API BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    return allocBytes(bytes, length);
}

VXOLE_API void SysFreeString(BSTR bstr) {
    if (bstr) std::free(reinterpret_cast<uint8_t*>(bstr) - kPrefix);
}

// Rounds down when the byte length is not a multiple of the character size. A null string counts
// as 0.
VXOLE_API UINT SysStringLen(BSTR bstr) {
    return bstr ? byteLength(bstr) / sizeof(OLECHAR) : 0;
}

VXOLE_API UINT SysStringByteLen(BSTR bstr) {
    return bstr ? byteLength(bstr) : 0;
}

// Zeroes the whole union, so no stale pointer remains in any member.
VXOLE_API void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// By-reference values are not owned, so nothing is freed for them. Arrays are refused and left as
// they were. Every other case ends as VT_EMPTY.
VXOLE_API HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (v->punkVal) v->punkVal->Release();
                break;
            default:
                if (v->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
                break;
        }
    }
    VariantInit(v);
    return S_OK;
}

VXOLE_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Copying a variant onto itself succeeds and does nothing.
    if (dest == src) return S_OK;
    VARIANT tmp;
    // The copy goes into a temporary first, so a failed copy leaves dest unchanged. If clearing
    // dest then fails, the temporary is released.
    HRESULT hr = copyValue(&tmp, src);
    if (FAILED(hr)) return hr;
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *dest = tmp;
    return S_OK;
}

// Works on a non-owning, dereferenced view of the source and builds the result in a separate
// variant, so dest changes only on success. Null, error, array and VT_VARIANT sources fail as a
// mismatch unless the target type is the same.
VXOLE_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* srcIn, USHORT flags, VARTYPE vt) {
    if (!dest || !srcIn) return E_INVALIDARG;
    VARIANT src;
    HRESULT hr = dereference(*srcIn, src);
    if (FAILED(hr)) return hr;

    VARIANT result;
    VariantInit(&result);
    result.vt = vt;
    if (src.vt == vt) {
        // copyValue rather than plain assignment, because src may be a borrowed view of a
        // referenced value that the caller still owns.
        hr = copyValue(&result, &src);
    } else if (src.vt == VT_NULL || src.vt == VT_ERROR || (src.vt & VT_ARRAY) ||
               src.vt == VT_VARIANT) {
        hr = DISP_E_TYPEMISMATCH;
    } else {
        switch (vt) {
            case VT_EMPTY: hr = src.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH; break;
            case VT_I1: hr = toIntegral(src, result.cVal); break;
            case VT_UI1: hr = toIntegral(src, result.bVal); break;
            case VT_I2: hr = toIntegral(src, result.iVal); break;
            case VT_UI2: hr = toIntegral(src, result.uiVal); break;
            case VT_I4:
            case VT_INT: hr = toIntegral(src, result.lVal); break;
            case VT_UI4:
            case VT_UINT: hr = toIntegral(src, result.ulVal); break;
            case VT_I8: hr = toIntegral(src, result.llVal); break;
            case VT_UI8: hr = toIntegral(src, result.ullVal); break;
            // Finite values beyond the float range overflow. Infinities and NaN convert unchanged.
            case VT_R4: {
                double d;
                hr = toDouble(src, d);
                if (SUCCEEDED(hr) && std::isfinite(d) &&
                    std::fabs(d) > std::numeric_limits<float>::max())
                    hr = DISP_E_OVERFLOW;
                if (SUCCEEDED(hr)) result.fltVal = static_cast<float>(d);
                break;
            }
            case VT_R8: hr = toDouble(src, result.dblVal); break;
            case VT_BOOL: hr = toBool(src, result.boolVal); break;
            case VT_BSTR: hr = toText(src, flags, result.bstrVal); break;
            case VT_UNKNOWN:
                // The IDispatch pointer is stored as an IUnknown and gains a reference.
                if (src.vt == VT_DISPATCH) {
                    result.punkVal = src.punkVal;
                    if (result.punkVal) result.punkVal->AddRef();
                    hr = S_OK;
                } else {
                    hr = DISP_E_TYPEMISMATCH;
                }
                break;
            case VT_DISPATCH:
                // A null IUnknown converts to a null IDispatch. Otherwise QueryInterface supplies
                // the pointer and its reference.
                if (src.vt == VT_UNKNOWN) {
                    result.pdispVal = nullptr;
                    if (src.punkVal &&
                        FAILED(src.punkVal->QueryInterface(
                            IID_IDispatch, reinterpret_cast<void**>(&result.pdispVal))))
                        hr = DISP_E_TYPEMISMATCH;
                    else
                        hr = S_OK;
                } else {
                    hr = DISP_E_TYPEMISMATCH;
                }
                break;
            default: hr = DISP_E_BADVARTYPE; break;
        }
    }
    if (FAILED(hr)) return hr;
    // The source may be the destination: clear only after the value has been made.
    if (dest == srcIn) {
        VARIANT old = *dest;
        *dest = result;
        // A by-reference value owns nothing, so the old value is cleared only when it held its own
        // value.
        if (!(old.vt & VT_BYREF)) VariantClear(&old);
    } else {
        VariantClear(dest);
        *dest = result;
    }
    return S_OK;
}
