// A late-bound automation client of the control, as any outside program
// would drive it: Constructor, the class factory, IDispatch by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vx/comptr.h"

namespace vx::cli {

class AutomationError : public std::runtime_error {
public:
    AutomationError(HRESULT code, const std::string& what) : std::runtime_error(what), hr(code) {}
    HRESULT hr;
};

// Owns a VARIANT and clears it.
class Variant {
public:
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& o) noexcept : v(o.v) { VariantInit(&o.v); }
    ~Variant() { VariantClear(&v); }
    static Variant text(const std::string& s);
    static Variant i4(LONG value);
    VARIANT v;
};

class Control {
public:
    Control();  // creates a control through Constructor; throws AutomationError
    DISPID id(const std::string& name) const;
    // Arguments in natural order; the result of the call.
    Variant call(const std::string& name, std::vector<Variant>& args, WORD flags) const;
    void put(const std::string& name, Variant& value) const;
    IDispatch* dispatch() const { return m_dispatch.get(); }

private:
    ComPtr<IDispatch> m_dispatch;
};

std::string describe(HRESULT hr);

// An image file decoded into a new picture (a reference the caller owns);
// throws std::invalid_argument when the file cannot be read.
IUnknown* loadPicture(const std::string& path);
// Saves a picture through the control, the format chosen by the extension.
bool savePicture(const Control& control, IUnknown* picture, const std::string& path);
std::string toText(const VARIANT& v);

// A 64-bit FNV-1a hash of a picture's size and pixels, top row first, read
// where they are (the DIB section under the picture); nothing when the
// picture has no such pixels. Equal pictures give equal hashes.
std::optional<uint64_t> pixelHash(IUnknown* picture);

}  // namespace vx::cli
