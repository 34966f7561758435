/*
 * Tests an OLE Automation layer: BSTR allocation layout, VariantChangeType coercions and their
 * HRESULTs, reference counting in VariantCopy and VariantClear, an HGLOBAL-backed IStream, and
 * UTF-8/UTF-16 conversion. The helpers i4, r8 and text build VARIANTs after VariantInit so
 * VariantClear can later release them. Values from text own a BSTR and must be cleared. The
 * coercion table runs every row through one loop that checks the HRESULT, the result type and a
 * numeric view of the value.
 */
#include "vx/oleauto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "vx/comptr.h"

namespace {

// VariantInit comes first so the fields not set here hold defined values before vt is chosen.
VARIANT i4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT r8(double v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}
// Allocates by explicit length so embedded NULs survive; the caller frees the BSTR with
// VariantClear.
VARIANT text(std::u16string_view s) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return r;
}

TEST(Bstr, LayoutHasByteLengthPrefixAndTerminator) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    uint32_t prefix;
    // The prefix sits 4 bytes before the returned pointer and counts bytes, not characters: 3
    // UTF-16 units times 2 gives 6. memcpy avoids an unaligned read.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    // The terminator follows the data but is not counted by SysStringLen.
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);
}

TEST(Bstr, EmbeddedNulsAndNullStrings) {
    const char16_t data[] = {u'a', 0, u'b'};
    // Copying by length keeps the NUL at index 1, so the string still has 3 units.
    BSTR b = SysAllocStringLen(data, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'b');
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);  // a null BSTR is the empty string and frees as nothing
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFF), nullptr);  // absurd sizes fail, no overflow
}

// One table row: make builds a fresh source for each run, so any BSTR is created and cleared
// within one loop pass; expect is compared only when hr is S_OK.
struct Coercion {
    const char* label;
    VARIANT (*make)();
    VARTYPE to;
    HRESULT hr;
    double expect;  // numeric view of the result when hr is S_OK
};

TEST(VariantChangeType, NumericCoercionTable) {
    // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. 40000 exceeds the I2 limit
    // of 32767, and 3e9 exceeds the LONG limit near 2.147e9. Text "&HFF" reads as hex 255, and
    // true becomes -1.
    const Coercion cases[] = {
        {"R8 2.5 rounds half to even", [] { return r8(2.5); }, VT_I4, S_OK, 2},
        {"R8 3.5 rounds half to even", [] { return r8(3.5); }, VT_I4, S_OK, 4},
        {"R8 -2.5 rounds half to even", [] { return r8(-2.5); }, VT_I4, S_OK, -2},
        {"I4 to I2 overflow", [] { return i4(40000); }, VT_I2, DISP_E_OVERFLOW, 0},
        {"R8 to I4 overflow", [] { return r8(3e9); }, VT_I4, DISP_E_OVERFLOW, 0},
        {"R8 to R4 overflow", [] { return r8(1e300); }, VT_R4, DISP_E_OVERFLOW, 0},
        {"text number", [] { return text(u" 42 "); }, VT_I4, S_OK, 42},
        {"text real", [] { return text(u"12.5"); }, VT_R4, S_OK, 12.5},
        {"text hex", [] { return text(u"&HFF"); }, VT_I4, S_OK, 255},
        {"text garbage", [] { return text(u"12abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"text empty", [] { return text(u""); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"text embedded NUL",
         [] {
             // The literals "1\0" and "2" join into 1, NUL, 2; the length 3 keeps all three units,
             // and the NUL makes the text a mismatch.
             return text(
                 std::u16string_view(u"1\0"
                                     "2",
                                     3));
         },
         VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"text True to bool", [] { return text(u"true"); }, VT_BOOL, S_OK, -1},
        {"I4 to bool", [] { return i4(7); }, VT_BOOL, S_OK, -1},
        {"empty to I4",
         [] {
             // VT_EMPTY converts to 0 successfully, unlike the VT_NULL row below.
             VARIANT v;
             VariantInit(&v);
             return v;
         },
         VT_I4, S_OK, 0},
        {"null to I4",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_NULL;
             return v;
         },
         VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"missing argument to I4",
         [] {
             // VT_ERROR holding DISP_E_PARAMNOTFOUND marks a missing optional argument, which does
             // not coerce to a number.
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_ERROR;
             v.scode = DISP_E_PARAMNOTFOUND;
             return v;
         },
         VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VARIANT src = c.make();
        VARIANT dst;
        VariantInit(&dst);
        HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
        EXPECT_EQ(hr, c.hr);
        if (hr == S_OK) {
            EXPECT_EQ(dst.vt, c.to);
            // Reads the union member that matches the target type, widened to double; VT_BOOL
            // yields -1 for true.
            double got = c.to == VT_I4     ? dst.lVal
                         : c.to == VT_R4   ? dst.fltVal
                         : c.to == VT_BOOL ? dst.boolVal
                                           : dst.iVal;
            EXPECT_EQ(got, c.expect);
        } else {
            EXPECT_EQ(dst.vt, VT_EMPTY);  // a failed coercion leaves the destination alone
        }
        // Both are cleared on every pass because text rows leave a BSTR in src.
        VariantClear(&src);
        VariantClear(&dst);
    }
}

TEST(VariantChangeType, ToTextAndByReference) {
    VARIANT src = r8(0.1);
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(vx::bstrView(dst.bstrVal), u"0.1");
    VariantClear(&dst);

    LONG target = -17;
    VARIANT ref;
    VariantInit(&ref);
    // A by-reference I4 is read through plVal, so target -17 converts to "-17".
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(vx::bstrView(dst.bstrVal), u"-17");
    VariantClear(&dst);

    ref.plVal = nullptr;  // a by-reference value without a target
    // The null target is reported as E_POINTER.
    EXPECT_EQ(VariantChangeType(&dst, &ref, 0, VT_I4), E_POINTER);

    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    // With VARIANT_ALPHABOOL, VARIANT_TRUE converts to the word "True".
    ASSERT_EQ(VariantChangeType(&dst, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(vx::bstrView(dst.bstrVal), u"True");
    VariantClear(&dst);
}

TEST(VariantChangeType, InPlaceKeepsValueOnFailureAndFreesOnSuccess) {
    VARIANT v = text(u"123");
    // With the same variant as source and destination, success frees the old BSTR and stores I4
    // 123.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);
    VARIANT w = text(u"x");
    // On failure w keeps its BSTR, so the VariantClear below still frees it.
    EXPECT_EQ(VariantChangeType(&w, &w, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(w.vt, VT_BSTR);
    VariantClear(&w);
}

// Counts references to prove copies and clears balance them.
struct Counted final : IUnknown {
    // Starts at 1 for the stack object's own reference; Release never deletes, since the object
    // lives on the stack.
    int refs = 1;
    // Refuses every interface, so a request for IDispatch always fails.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(Variant, CopyAndClearBalanceReferencesAndStrings) {
    Counted obj;
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_UNKNOWN;
    a.punkVal = &obj;
    // This gives a its own reference (refs 2); VariantCopy adds one (3), and clearing both
    // releases two (1).
    obj.AddRef();
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(obj.refs, 3);
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(obj.refs, 1);
    // Converting an object without IDispatch to VT_DISPATCH fails without leaking.
    a.vt = VT_UNKNOWN;
    a.punkVal = &obj;
    // a is not AddRef'd this time and is not cleared afterward, so refs staying at 1 shows the
    // failed conversion released anything it took.
    EXPECT_EQ(VariantChangeType(&b, &a, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.refs, 1);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Stream, WriteSeekRead) {
    vx::ComPtr<IStream> s;
    // A null HGLOBAL with TRUE gives a stream backed by fresh memory that is freed when the stream
    // is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
    const char data[] = "hello";
    ULONG n = 0;
    ASSERT_EQ(s->Write(data, 5, &n), S_OK);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    char back[8] = {};
    // back is zero-filled, so the 5 bytes read are followed by a NUL for the string compare.
    EXPECT_EQ(s->Read(back, 8, &n), S_FALSE);  // short read
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(back, "hello");
    // Seeking to a negative absolute position is rejected.
    EXPECT_NE(s->Seek(-10, STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(Utf, RoundTripAndInvalidInput) {
    // Contains multi-byte UTF-8 sequences, so the round trip must rebuild every one of them
    // through UTF-16 unchanged.
    std::string s = "Grüße \xF0\x9F\x8E\xA5";
    EXPECT_EQ(vx::toUtf8(vx::toUtf16(s)), s);
    EXPECT_EQ(vx::toUtf16("\xC3"), u"\uFFFD");            // truncated sequence
    EXPECT_EQ(vx::toUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong form
}

}  // namespace
