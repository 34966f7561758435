/*
 * Drives one video control through late-bound automation. create asks the module's Constructor for
 * a class factory, makes an instance from it and keeps its IDispatch. Each member wrapper packs
 * its arguments as VARIANTs, calls invoke with the member's dispatch identifier and reads the
 * answer back as a number, a string or a picture. Arg owns each VARIANT, so strings and interface
 * references are freed when the argument or result goes out of scope. Failed calls never throw:
 * getters then read 0, the AVI methods kCallFailed, and picture members an empty pointer.
 */
#include "cvxavi.h"

#include <initializer_list>
#include <vector>

#include "vx/memberresults.h"
#include "vx/oleauto.h"
#include "vx/vxavi.h"

namespace qrn::helper {

namespace {

// An argument or result, cleared when it goes.
struct Arg {
    // Starts as VT_EMPTY, which is what a failed call leaves behind and what asLong and asPicture
    // take to mean no result.
    Arg() { VariantInit(&v); }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    // A move takes the VARIANT and resets the source to empty, so only one of the two clears it.
    // Copying is deleted because two owners would free the same string or release the same
    // reference twice.
    Arg(Arg&& o) noexcept : v(o.v) { VariantInit(&o.v); }
    ~Arg() { VariantClear(&v); }
    VARIANT v;
};

Arg i4(LONG value) {
    Arg a;
    a.v.vt = VT_I4;
    a.v.lVal = value;
    return a;
}

Arg text(const std::string& s) {
    Arg a;
    const std::u16string w = vx::toUtf16(s);
    a.v.vt = VT_BSTR;
    // The length is passed explicitly, so the BSTR holds exactly the converted UTF-16 units.
    a.v.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return a;
}

Arg unknown(IUnknown* p) {
    Arg a;
    a.v.vt = VT_UNKNOWN;
    a.v.punkVal = p;
    // The added reference is the one VariantClear releases when the argument goes, so the caller's
    // own reference is left as it was.
    if (p) p->AddRef();
    return a;
}

// A call; a failed one answers an empty result, which reads as 0 or "".
Arg invoke(IDispatch* d, DISPID member, WORD flags, std::vector<Arg> args) {
    // IDispatch::Invoke takes positional arguments last first: for args {a, b}, rgvarg[0] is b and
    // rgvarg[1] is a. The copies are shallow; args still owns every VARIANT and clears them when
    // it goes at the end of this call.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    // A property put must name its single value DISPID_PROPERTYPUT and asks for no result; other
    // calls pass no named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()),
                      put ? 1u : 0u};
    Arg result;
    EXCEPINFO info{};
    UINT argErr = 0;
    if (FAILED(d->Invoke(member, IID_NULL, 0, flags, &params, put ? nullptr : &result.v, &info,
                         &argErr)))
        VariantClear(&result.v);
    // These strings belong to the caller whether or not Invoke filled them; SysFreeString does
    // nothing with null.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return result;
}

// A result as a number; `failed` when the call failed (no result).
LONG asLong(const Arg& a, LONG failed = 0) {
    VARIANT v;
    VariantInit(&v);
    LONG out = failed;
    // VariantChangeType coerces any convertible result to a 32-bit integer; a result that cannot
    // be coerced also reads as `failed`.
    if (a.v.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&v, &a.v, 0, VT_I4))) out = v.lVal;
    VariantClear(&v);
    return out;
}

// A result as a picture; none when the call failed or gave none.
vx::ComPtr<IUnknown> asPicture(const Arg& a) {
    // VT_DISPATCH is accepted too: an IDispatch is an IUnknown, and it occupies the same union
    // slot as punkVal.
    if ((a.v.vt == VT_UNKNOWN || a.v.vt == VT_DISPATCH) && a.v.punkVal)
        return vx::ComPtr<IUnknown>(a.v.punkVal);
    return {};
}

// A call that did not happen is a general failure.
constexpr LONG kCallFailed = vx::results::kFailed;

// Packs numbers as VT_I4 arguments in the order given; invoke does the reversal.
std::vector<Arg> args(std::initializer_list<LONG> values) {
    std::vector<Arg> out;
    for (LONG v : values) out.push_back(i4(v));
    return out;
}

}  // namespace

// Any failure, whether the Constructor refusing the class factory or the factory refusing an
// IDispatch instance, answers null rather than a half-made wrapper.
std::unique_ptr<CVxAVI> CVxAVI::create(ConstructorFunction constructor, int childId) {
    if (!constructor) return nullptr;
    vx::ComPtr<IClassFactory> factory;
    if (FAILED(constructor(reinterpret_cast<void**>(factory.put()), &CLSID_VxAVI,
                           &IID_IClassFactory, 0)))
        return nullptr;
    vx::ComPtr<IDispatch> dispatch;
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch,
                                       reinterpret_cast<void**>(dispatch.put()))))
        return nullptr;
    return std::unique_ptr<CVxAVI>(new CVxAVI(std::move(dispatch), childId));
}

LONG CVxAVI::FrameWidth() const {
    // Getters use the default failed value 0, so a failed read looks like a zero-sized frame.
    return asLong(invoke(m_dispatch.get(), vx::dispid::FrameWidth, DISPATCH_PROPERTYGET, {}));
}

LONG CVxAVI::FrameHeight() const {
    return asLong(invoke(m_dispatch.get(), vx::dispid::FrameHeight, DISPATCH_PROPERTYGET, {}));
}

std::string CVxAVI::Filename() const {
    Arg r = invoke(m_dispatch.get(), vx::dispid::Filename, DISPATCH_PROPERTYGET, {});
    // A non-string result, including a failed call, reads as an empty name.
    return r.v.vt == VT_BSTR ? vx::toUtf8(vx::bstrView(r.v.bstrVal)) : std::string();
}

LONG CVxAVI::AVIMode() const {
    return asLong(invoke(m_dispatch.get(), vx::dispid::AVIMode, DISPATCH_PROPERTYGET, {}));
}

LONG CVxAVI::SourceType() const {
    return asLong(invoke(m_dispatch.get(), vx::dispid::SourceType, DISPATCH_PROPERTYGET, {}));
}

void CVxAVI::SetAVIWriteQuality(LONG quality) const {
    // Property puts answer nothing, so a failed set goes unnoticed.
    invoke(m_dispatch.get(), vx::dispid::AVIWriteQuality, DISPATCH_PROPERTYPUT, args({quality}));
}

void CVxAVI::SetAVISubFrame(LONG subFrame) const {
    invoke(m_dispatch.get(), vx::dispid::AVISubFrame, DISPATCH_PROPERTYPUT, args({subFrame}));
}

LONG CVxAVI::AVIClose() const {
    // AVI methods pass kCallFailed, so a call that never reached the control reads as a general
    // failure instead of 0.
    return asLong(invoke(m_dispatch.get(), vx::dispid::AVIClose, DISPATCH_METHOD, {}), kCallFailed);
}

LONG CVxAVI::AVIWriteOpen(const std::string& path, LONG width, LONG height, LONG scale,
                          LONG rate) const {
    std::vector<Arg> a;
    // The path goes first, then the four numbers in parameter order; invoke reverses them all.
    a.push_back(text(path));
    for (LONG v : {width, height, scale, rate}) a.push_back(i4(v));
    return asLong(invoke(m_dispatch.get(), vx::dispid::AVIWriteOpen, DISPATCH_METHOD, std::move(a)),
                  kCallFailed);
}

LONG CVxAVI::AVIWriteClose() const {
    return asLong(invoke(m_dispatch.get(), vx::dispid::AVIWriteClose, DISPATCH_METHOD, {}),
                  kCallFailed);
}

LONG CVxAVI::AVIWriteAppendFrame(IUnknown* picture, LONG resizeCropMode, LONG background) const {
    std::vector<Arg> a;
    a.push_back(unknown(picture));
    a.push_back(i4(resizeCropMode));
    a.push_back(i4(background));
    return asLong(
        invoke(m_dispatch.get(), vx::dispid::AVIWriteAppendFrame, DISPATCH_METHOD, std::move(a)),
        kCallFailed);
}

LONG CVxAVI::AVIOpenAs(const std::string& path, LONG mode, LONG sourceType) const {
    std::vector<Arg> a;
    a.push_back(text(path));
    a.push_back(i4(mode));
    a.push_back(i4(sourceType));
    return asLong(invoke(m_dispatch.get(), vx::dispid::AVIOpenAs, DISPATCH_METHOD, std::move(a)),
                  kCallFailed);
}

LONG CVxAVI::DrawExPix(LONG hdc, LONG sample, LONG left, LONG top, LONG width, LONG height,
                       LONG srcLeft, LONG srcTop, LONG srcWidth, LONG srcHeight, LONG colorMode,
                       LONG interpolation) const {
    return asLong(invoke(m_dispatch.get(), vx::dispid::DrawExPix, DISPATCH_METHOD,
                         args({hdc, sample, left, top, width, height, srcLeft, srcTop, srcWidth,
                               srcHeight, colorMode, interpolation})),
                  kCallFailed);
}

vx::ComPtr<IUnknown> CVxAVI::PicturePart(LONG sample, LONG zoom, LONG left, LONG top, LONG width,
                                         LONG height) const {
    return asPicture(invoke(m_dispatch.get(), vx::dispid::PicturePart, DISPATCH_PROPERTYGET,
                            args({sample, zoom, left, top, width, height})));
}

LONG CVxAVI::PictureGetColorDepth(IUnknown* picture) const {
    std::vector<Arg> a;
    a.push_back(unknown(picture));
    // Uses the default failed value, so a depth that cannot be read comes back as 0.
    return asLong(
        invoke(m_dispatch.get(), vx::dispid::PictureGetColorDepth, DISPATCH_METHOD, std::move(a)));
}

vx::ComPtr<IUnknown> CVxAVI::PictureConvertColorDepth(IUnknown* picture, LONG bitsPerPixel) const {
    std::vector<Arg> a;
    a.push_back(unknown(picture));
    a.push_back(i4(bitsPerPixel));
    return asPicture(invoke(m_dispatch.get(), vx::dispid::PictureConvertColorDepth, DISPATCH_METHOD,
                            std::move(a)));
}

vx::ComPtr<IUnknown> CVxAVI::PictureAdjust(IUnknown* picture, LONG mode, LONG value) const {
    std::vector<Arg> a;
    a.push_back(unknown(picture));
    a.push_back(i4(mode));
    a.push_back(i4(value));
    return asPicture(
        invoke(m_dispatch.get(), vx::dispid::PictureAdjust, DISPATCH_METHOD, std::move(a)));
}

vx::ComPtr<IUnknown> CVxAVI::PictureTint(IUnknown* picture, LONG colour) const {
    std::vector<Arg> a;
    a.push_back(unknown(picture));
    a.push_back(i4(colour));
    return asPicture(
        invoke(m_dispatch.get(), vx::dispid::PictureTint, DISPATCH_METHOD, std::move(a)));
}

vx::ComPtr<IUnknown> CVxAVI::PictureBlendAlpha(IUnknown* dest, IUnknown* src, LONG destLeft,
                                               LONG destTop, LONG destWidth, LONG destHeight,
                                               LONG srcLeft, LONG srcTop, LONG srcWidth,
                                               LONG srcHeight, LONG alpha) const {
    // Destination and source go as interface references, followed by nine numbers in order:
    // destination rectangle, source rectangle, alpha.
    std::vector<Arg> a;
    a.push_back(unknown(dest));
    a.push_back(unknown(src));
    for (LONG v :
         {destLeft, destTop, destWidth, destHeight, srcLeft, srcTop, srcWidth, srcHeight, alpha})
        a.push_back(i4(v));
    return asPicture(
        invoke(m_dispatch.get(), vx::dispid::PictureBlendAlpha, DISPATCH_METHOD, std::move(a)));
}

}  // namespace qrn::helper
