/*
 * Wraps an automation control reached through IDispatch and the picture work around it. Control
 * gets a class factory for the type library's control class, makes an IDispatch instance, resolves
 * members by name and invokes them with Variant arguments. Every failing HRESULT becomes an
 * AutomationError whose text comes from describe and check. The Variant helpers build BSTR and I4
 * arguments, and toText turns any result into text. loadPicture decodes a file into a picture
 * object, savePicture chooses a save member from the file extension and calls it on a Control, and
 * pixelHash fingerprints a picture's pixels so that two pictures can be compared.
 */
#include "client.h"

#include <cctype>
#include <cstdio>

#include "bitmap.h"
#include "decode.h"
#include "typelib.h"
#include "vx/olepicture.h"
#include "vx/vxavi.h"

namespace vx::cli {

// The text is converted to UTF-16 and copied into a new BSTR with an explicit length, so embedded
// NULs stay.
Variant Variant::text(const std::string& s) {
    Variant r;
    std::u16string w = toUtf16(s);
    r.v.vt = VT_BSTR;
    r.v.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return r;
}

Variant Variant::i4(LONG value) {
    Variant r;
    r.v.vt = VT_I4;
    r.v.lVal = value;
    return r;
}

// Gives the name and hex value for the listed codes, and only the hex for any other code.
std::string describe(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* name;
    };
    static const Known known[] = {
        {DISP_E_MEMBERNOTFOUND, "member not found (DISP_E_MEMBERNOTFOUND)"},
        {DISP_E_UNKNOWNNAME, "unknown name (DISP_E_UNKNOWNNAME)"},
        {DISP_E_TYPEMISMATCH, "type mismatch (DISP_E_TYPEMISMATCH)"},
        {DISP_E_BADPARAMCOUNT, "wrong number of arguments (DISP_E_BADPARAMCOUNT)"},
        {DISP_E_PARAMNOTFOUND, "parameter not found (DISP_E_PARAMNOTFOUND)"},
        {DISP_E_PARAMNOTOPTIONAL, "parameter not optional (DISP_E_PARAMNOTOPTIONAL)"},
        {DISP_E_OVERFLOW, "value out of range (DISP_E_OVERFLOW)"},
        {DISP_E_EXCEPTION, "the member failed (DISP_E_EXCEPTION)"},
        {CLASS_E_CLASSNOTAVAILABLE, "class not available (CLASS_E_CLASSNOTAVAILABLE)"},
        {E_OUTOFMEMORY, "out of memory (E_OUTOFMEMORY)"},
        {E_INVALIDARG, "invalid argument (E_INVALIDARG)"},
    };
    char buf[128];
    for (const auto& k : known)
        if (k.hr == hr) {
            std::snprintf(buf, sizeof buf, "%s, 0x%08X", k.name, static_cast<unsigned>(hr));
            return buf;
        }
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// Both steps throw on failure, so a constructed Control always holds an IDispatch.
Control::Control() {
    ComPtr<IClassFactory> factory;
    const auto& lib = typelib::library();
    HRESULT hr = Constructor(reinterpret_cast<void**>(factory.put()), &lib.controlClsid,
                             &IID_IClassFactory, 0);
    if (FAILED(hr)) throw AutomationError(hr, "Constructor failed: " + describe(hr));
    hr =
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(m_dispatch.put()));
    if (FAILED(hr)) throw AutomationError(hr, "CreateInstance failed: " + describe(hr));
}

// Looks up one name with locale 0; an unknown name throws and is never called.
DISPID Control::id(const std::string& name) const {
    std::u16string w = toUtf16(name);
    LPOLESTR names[] = {w.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = m_dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) throw AutomationError(hr, name + ": " + describe(hr));
    return id;
}

namespace {
// argErr indexes the reversed array, so argCount - argErr gives the caller's 1-based position:
// with 3 arguments, argErr 0 is argument 3. The ~0u start fails argErr < argCount. The three
// strings are freed every time, before any throw.
void check(HRESULT hr, const std::string& name, EXCEPINFO& info, UINT argErr, size_t argCount) {
    std::string detail;
    if (hr == DISP_E_EXCEPTION && info.bstrDescription)
        detail = ": " + toUtf8(bstrView(info.bstrDescription));
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND) &&
        argErr < argCount)
        detail = " (argument " + std::to_string(argCount - argErr) + ")";
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) throw AutomationError(hr, name + ": " + describe(hr) + detail);
}
}  // namespace

// IDispatch takes arguments last first. The VARIANT structs are copied by value and still point to
// what args holds, so args must live through the call.
Variant Control::call(const std::string& name, std::vector<Variant>& args, WORD flags) const {
    DISPID member = id(name);
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Variant result;
    EXCEPINFO info{};
    UINT argErr = ~0u;
    // argErr starts at ~0u so check can tell whether Invoke set it.
    HRESULT hr = m_dispatch->Invoke(member, IID_NULL, 0, flags, &dp, &result.v, &info, &argErr);
    check(hr, name, info, argErr, reversed.size());
    return result;
}

void Control::put(const std::string& name, Variant& value) const {
    DISPID member = id(name);
    DISPID named = DISPID_PROPERTYPUT;
    // A property put needs its one argument named DISPID_PROPERTYPUT.
    DISPPARAMS dp{&value.v, &named, 1, 1};
    EXCEPINFO info{};
    UINT argErr = ~0u;
    HRESULT hr =
        m_dispatch->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, &info, &argErr);
    check(hr, name, info, argErr, 1);
}

// Decoding errors are thrown again with the path added; a null picture also throws.
IUnknown* loadPicture(const std::string& path) {
    vx::picture::CVxBitmap bitmap;
    try {
        vx::picture::decodeFile(path, bitmap);
    } catch (const std::exception& e) {
        throw std::invalid_argument("cannot read picture " + path + ": " + e.what());
    }
    IUnknown* picture = bitmap.ToPicture();
    if (!picture) throw std::invalid_argument("cannot make a picture of " + path);
    return picture;
}

// The extension runs from the last dot and is lowercased, so "out.JPG" picks JPEG. A name without
// a dot gives an empty extension and falls to the failure branch.
bool savePicture(const Control& control, IUnknown* picture, const std::string& path) {
    std::string ext =
        path.substr(path.rfind('.') == std::string::npos ? path.size() : path.rfind('.'));
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::vector<Variant> args;
    Variant p;
    p.v.vt = VT_UNKNOWN;
    p.v.punkVal = picture;
    // The argument takes a reference of its own, separate from the caller's.
    picture->AddRef();
    args.push_back(std::move(p));
    args.push_back(Variant::text(path));
    std::string member;
    if (ext == ".png") {
        member = "PictureSaveAsPNG";
    } else if (ext == ".jpg" || ext == ".jpeg") {
        member = "PictureSaveAsJPEG";
        for (LONG v : {90, 0, 0, 1})
            args.push_back(Variant::i4(v));  // quality, smoothing, DPI, optimised
    } else if (ext == ".tif" || ext == ".tiff") {
        member = "PictureSaveAsTIFF";
        for (LONG v : {2, 0, 0}) args.push_back(Variant::i4(v));  // LZW, own depth, 72 DPI
    } else if (ext == ".bmp") {
        member = "PictureSaveAsBMP";
        args.push_back(Variant::i4(0));
    } else {
        std::fprintf(stderr, "vxavi: cannot tell the format of %s (use .png, .jpg, .tif or .bmp)\n",
                     path.c_str());
        return false;
    }
    Variant r = control.call(member, args, DISPATCH_METHOD);
    // Only an I4 answer of 0 counts as written; an answer of another type is printed as -1.
    if (r.v.vt != VT_I4 || r.v.lVal != 0) {
        std::fprintf(stderr, "vxavi: %s could not write %s (result %d)\n", member.c_str(),
                     path.c_str(), r.v.vt == VT_I4 ? r.v.lVal : -1);
        return false;
    }
    return true;
}

// Objects are only named, not converted. Any other type goes through VariantChangeType to a BSTR,
// and a failed change gives "(value)".
std::string toText(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY: return "";
        case VT_BOOL: return v.boolVal ? "True" : "False";
        case VT_UNKNOWN:
        case VT_DISPATCH: return v.punkVal ? "(picture)" : "(none)";
        default: {
            VARIANT text;
            VariantInit(&text);
            if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return "(value)";
            std::string s = toUtf8(bstrView(text.bstrVal));
            VariantClear(&text);
            return s;
        }
    }
}

// A 64-bit FNV-1a hash of width, height and pixel rows. It returns nothing for a null pointer, an
// object without IPicture, a handle that is not a DIB section, or a pixel size that is not a whole
// number of bytes.
std::optional<uint64_t> pixelHash(IUnknown* picture) {
    if (!picture) return std::nullopt;
    ComPtr<IPicture> pic;
    if (FAILED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(pic.put()))))
        return std::nullopt;
    OLE_HANDLE handle = 0;
    DIBSECTION ds{};
    if (FAILED(pic->get_Handle(&handle)) || GetObject(handle, sizeof ds, &ds) != int(sizeof ds) ||
        !ds.dsBm.bmBits || ds.dsBm.bmBitsPixel % 8 != 0)
        return std::nullopt;
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            hash ^= bytes[i];
            hash *= 0x100000001b3ULL;
        }
    };
    const int32_t width = ds.dsBm.bmWidth;
    const int32_t height = ds.dsBm.bmHeight < 0 ? -ds.dsBm.bmHeight : ds.dsBm.bmHeight;
    add(reinterpret_cast<const uint8_t*>(&width), sizeof width);
    add(reinterpret_cast<const uint8_t*>(&height), sizeof height);
    // The row's pixels only: the padding to the stride holds nothing of the picture.
    const size_t rowBytes = size_t(width) * ds.dsBm.bmBitsPixel / 8;
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    // Bottom-up rows are read from the last stored row, so the hash follows the pixels top to
    // bottom whatever the storage order.
    const bool bottomUp = ds.dsBmih.biHeight > 0;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t stored = bottomUp ? height - 1 - y : y;
        // Rows are bmWidthBytes apart, but only rowBytes of each row are hashed.
        add(bits + size_t(stored) * size_t(ds.dsBm.bmWidthBytes), rowBytes);
    }
    return hash;
}

}  // namespace vx::cli
