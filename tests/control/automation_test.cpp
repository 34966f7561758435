// The dispatch interface as any automation client sees it.
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch.h"
#include "helpers.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace vx::control {
// Declared here so the handler test can compare the control's binding table with the type library.
// Each binding carries a member id, the get's parameter and result types, and an optional put.
const std::vector<dispatch::Binding<CVxAVICtrl>>& controlBindings();
}

namespace {

using namespace test;
namespace tl = vx::typelib;

// Comparing whole vectors catches a missing id, a repeated id and a table out of order: ids 1 to
// 68, then 101, 102, 103, 105, 106 and -501, 74 members in all. The counts of 7 events and 12
// enumerations are checked the same way. Picturepartexpix, with its 10 parameters, is looked up by
// that lower-case name.
TEST(TypeLibrary, TableIsCompleteAndUnique) {
    const auto& lib = tl::library();
    std::vector<DISPID> ids;
    for (const auto& m : lib.members) ids.push_back(m.id);
    std::vector<DISPID> expected;
    for (DISPID i = 1; i <= 68; ++i) expected.push_back(i);
    for (DISPID i : {101, 102, 103, 105, 106, -501}) expected.push_back(i);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(lib.events.size(), 7u);
    EXPECT_EQ(tl::findMember(lib.members, u"picturepartexpix")->params.size(), 10u);
    EXPECT_EQ(lib.enumerations.size(), 12u);
}

// The identifiers and values published for outside clients are the type
// information's, and it has no member, event or value they leave out.
TEST(TypeLibrary, PublishedIdentifiersAreTheTypeInformations) {
    const auto& lib = tl::library();
    using Entry = std::pair<std::string, int32_t>;
    // Takes its vector by value and returns a sorted copy, so the header's lists and the library's
    // tables match whatever order each declares its entries in.
    auto sorted = [](std::vector<Entry> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
// Each X-macro entry expands to a {"name", value} initializer, so the three published tables
// become vectors of pairs. The macro is undefined straight after so its name is not left defined.
#define VXAVI_ENTRY(name, value) {#name, value},
    const std::vector<Entry> members = sorted({VXAVI_MEMBER_IDS(VXAVI_ENTRY)});
    const std::vector<Entry> events = sorted({VXAVI_EVENT_IDS(VXAVI_ENTRY)});
    const std::vector<Entry> values = sorted({VXAVI_ENUM_VALUES(VXAVI_ENTRY)});
#undef VXAVI_ENTRY
    // Keeps only the first id seen for each name, so a name that appears more than once in a
    // library list is compared as one entry. The lookup is linear, which is enough for tables of
    // this size.
    auto ofLibrary = [&](std::span<const tl::Member> list) {
        std::vector<Entry> out;
        for (const auto& m : list)
            if (std::find_if(out.begin(), out.end(),
                             [&](const Entry& e) { return e.first == m.name; }) == out.end())
                out.emplace_back(m.name, m.id);
        return sorted(out);
    };
    EXPECT_EQ(members, ofLibrary(lib.members));
    EXPECT_EQ(events, ofLibrary(lib.events));
    // Values are gathered across all enumerations and de-duplicated by name. A value name shared
    // by two enumerations keeps the value of the first one that declares it.
    std::vector<Entry> declared;
    for (const auto& e : lib.enumerations)
        for (const auto& v : e.values)
            if (std::find_if(declared.begin(), declared.end(),
                             [&](const Entry& d) { return d.first == v.name; }) == declared.end())
                declared.emplace_back(v.name, v.value);
    EXPECT_EQ(values, sorted(declared));
    // The names are the members' own: a call by a published identifier reaches them.
    EXPECT_EQ(vx::dispid::AVIOpenAs, 63);
    EXPECT_EQ(vx::eventid::AVIChanged, 7);
}

// Every handler's C++ signature matches the declared parameters and result, and
// exactly the writable properties have a put.
TEST(TypeLibrary, HandlersMatchDeclarations) {
    // Every library member must find a binding with its id. Together with the equal sizes checked
    // at the end, this means bindings and members pair one to one, so no extra or duplicated
    // binding passes.
    const auto& bindings = vx::control::controlBindings();
    for (const auto& m : tl::library().members) {
        SCOPED_TRACE(m.name);
        const vx::dispatch::Binding<vx::control::CVxAVICtrl>* b = nullptr;
        for (const auto& x : bindings)
            if (x.id == m.id) b = &x;
        ASSERT_NE(b, nullptr);
        std::vector<VARTYPE> declared;
        for (const auto& p : m.params) declared.push_back(p.vt);
        EXPECT_EQ(b->get.params, declared);
        EXPECT_EQ(b->get.result, m.resultVt);
        // A put exists exactly when the member is writable. It takes one parameter, of the type
        // the get returns.
        EXPECT_EQ(static_cast<bool>(b->put), m.isWritable());
        if (b->put) {
            EXPECT_EQ(b->put.params, std::vector<VARTYPE>{m.resultVt});
        }
    }
    EXPECT_EQ(bindings.size(), tl::library().members.size());
}

// A value of the declared type for each parameter; out-parameters get targets.
struct Arguments {
    std::vector<VARIANT> values;
    LONG longs[16] = {};
    IUnknown* objects[16] = {};
};
// Builds one VARIANT per declared parameter, in declaration order. A BSTR gets a freshly allocated
// empty string, and a by-reference long or object points into the same index of a's arrays. A
// VARIANT parameter is left VT_EMPTY, and any other type keeps its declared vt with the value
// VariantInit leaves.
void fill(const tl::Member& m, Arguments& a) {
    for (size_t i = 0; i < m.params.size(); ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = m.params[i].vt;
        if (v.vt == VT_BSTR)
            v.bstrVal = SysAllocString(u"");
        else if (v.vt == (VT_I4 | VT_BYREF))
            v.plVal = &a.longs[i];
        else if (v.vt == (VT_UNKNOWN | VT_BYREF))
            v.ppunkVal = &a.objects[i];
        else if (v.vt == VT_VARIANT)
            v.vt = VT_EMPTY;
        a.values.push_back(v);
    }
}

TEST(Dispatch, EveryMemberReachableByNameAndIdentifier) {
    auto ctl = newControl();
    for (const auto& m : tl::library().members) {
        SCOPED_TRACE(m.name);
        std::u16string name = vx::toUtf16(m.name);
        std::u16string upper = name;
        // Only ASCII a to z are raised to A to Z (subtracting 32), which covers every member name
        // in the table.
        for (auto& c : upper)
            if (c >= u'a' && c <= u'z') c -= 32;
        EXPECT_EQ(idOf(ctl.get(), name), m.id);
        EXPECT_EQ(idOf(ctl.get(), upper), m.id);  // names resolve ignoring case

        Arguments a;
        fill(m, a);
        VARIANT r;
        VariantInit(&r);
        // Properties are read with a get and everything else is called as a method. Either way the
        // result must come back in the declared result type.
        WORD flags = m.isProperty() ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
        EXPECT_EQ(invoke(ctl.get(), m.id, flags, a.values, &r), S_OK);
        EXPECT_EQ(r.vt, m.resultVt);
        VariantClear(&r);

        // One argument too many, and one too few, are counted.
        Arguments more;
        // One trailing VT_I4 more than declared must be counted as a bad parameter count.
        fill(m, more);
        more.values.push_back(i4(0));
        EXPECT_EQ(invoke(ctl.get(), m.id, flags, more.values), DISP_E_BADPARAMCOUNT);
        if (!m.params.empty()) {
            // The last argument is cleared before it is dropped, so a BSTR it held is freed.
            // Members without parameters skip this case.
            Arguments fewer;
            fill(m, fewer);
            VariantClear(&fewer.values.back());
            fewer.values.pop_back();
            EXPECT_EQ(invoke(ctl.get(), m.id, flags, fewer.values), DISP_E_BADPARAMCOUNT);
        }
        // Methods are not properties, and read-only members cannot be put.
        if (!m.isProperty()) {
            EXPECT_EQ(invoke(ctl.get(), m.id, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND);
        }
        if (!m.isWritable()) {
            EXPECT_EQ(put(ctl.get(), m.id, i4(1)), DISP_E_MEMBERNOTFOUND);
        }
    }
}

TEST(Dispatch, StandardErrors) {
    auto ctl = newControl();
    // A failed lookup must still write DISPID_UNKNOWN into the id slot. A null name array is
    // refused as an invalid argument instead of being read.
    std::u16string bogus = u"NoSuchMember";
    LPOLESTR names[] = {bogus.data()};
    DISPID id = 0;
    EXPECT_EQ(ctl->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(ctl->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
    EXPECT_EQ(invoke(ctl.get(), 9999, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
    // Member 17 exists, so flags of 0 alone make it not found.
    EXPECT_EQ(invoke(ctl.get(), 17, 0, {}), DISP_E_MEMBERNOTFOUND);  // no call kind at all

    // A text that is no number, at argument 2 of Draw (rgvarg index 5).
    UINT argErr = 99;
    // Positional arguments are reversed in rgvarg. With 7 arguments, the one in position 1 sits at
    // index 7 - 1 - 1 = 5, which is what puArgErr must report.
    EXPECT_EQ(invoke(ctl.get(), 20, DISPATCH_METHOD,
                     {i4(0), text(u"frame"), i4(0), i4(0), i4(0), i4(0), i4(0)}, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 5u);
    // Numbers given as texts are coerced; overflow is reported as such.
    EXPECT_EQ(callLong(ctl.get(), u"PictureGetWidth", {[] {
                           VARIANT v;
                           VariantInit(&v);
                           v.vt = VT_UNKNOWN;
                           return v;
                       }()}),
              -1);
    VARIANT big;
    VariantInit(&big);
    big.vt = VT_R8;
    big.dblVal = 1e12;
    // 1e12 is above the LONG maximum of 2147483647, so coercing it to member 65's VT_I4 parameter
    // must fail as an overflow rather than truncate.
    EXPECT_EQ(invoke(ctl.get(), 65, DISPATCH_PROPERTYGET, {big}), DISP_E_OVERFLOW);
    // A missing argument where one is required.
    EXPECT_EQ(invoke(ctl.get(), 65, DISPATCH_PROPERTYGET, {missing()}), DISP_E_PARAMNOTOPTIONAL);
    // A VARIANT parameter takes anything, a missing value too.
    VARIANT r;
    VariantInit(&r);
    // Member 55's first parameter is a VARIANT, so a missing value there is passed through and the
    // call answers -1.
    EXPECT_EQ(
        invoke(ctl.get(), 55, DISPATCH_METHOD, {missing(), text(u"x"), i4(1), text(u"y")}, &r),
        S_OK);
    EXPECT_EQ(r.lVal, -1);
}

TEST(Dispatch, MalformedParameterBlocks) {
    auto ctl = newControl();
    VARIANT r;
    VariantInit(&r);
    // A null DISPPARAMS is accepted as no arguments for a member that takes none.
    EXPECT_EQ(ctl->Invoke(17, IID_NULL, 0, DISPATCH_METHOD, nullptr, &r, nullptr, nullptr), S_OK);
    // A non-zero count with no array must be refused before anything is read from it.
    DISPPARAMS noArray{nullptr, nullptr, 3, 0};
    EXPECT_EQ(ctl->Invoke(65, IID_NULL, 0, DISPATCH_PROPERTYGET, &noArray, &r, nullptr, nullptr),
              E_INVALIDARG);
    VARIANT one = i4(0);
    // The array holds a single VARIANT while the count claims 0xFFFFFFF0. The count is judged
    // against member 65's one parameter and refused.
    DISPPARAMS huge{&one, nullptr, 0xFFFFFFF0u, 0};
    EXPECT_EQ(ctl->Invoke(65, IID_NULL, 0, DISPATCH_PROPERTYGET, &huge, &r, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPID namedId = 0;
    // Two named arguments out of a single argument cannot be.
    DISPPARAMS tooManyNamed{&one, &namedId, 1, 2};
    EXPECT_EQ(
        ctl->Invoke(65, IID_NULL, 0, DISPATCH_PROPERTYGET, &tooManyNamed, &r, nullptr, nullptr),
        E_INVALIDARG);
    // A put without the DISPID_PROPERTYPUT name is refused and changes nothing.
    DISPPARAMS unnamed{&one, nullptr, 1, 0};
    EXPECT_EQ(
        ctl->Invoke(-501, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
        DISP_E_PARAMNOTOPTIONAL);
    // The refused put leaves BackColor at its default of 0x00FFFFFF.
    EXPECT_EQ(callLong(ctl.get(), u"BackColor"), static_cast<LONG>(0x00FFFFFF));
}

TEST(Dispatch, NamedArgumentsInAnyOrder) {
    auto ctl = newControl();
    std::u16string n[] = {u"SetDeinterlaceProperties", u"nWeaveSimilarityThreshold",
                          u"NBOBEDGEDETECT", u"nWrong"};
    LPOLESTR names[] = {n[0].data(), n[1].data(), n[2].data(), n[3].data()};
    DISPID ids[4];
    // One unknown name fails the whole call, yet every name that is known still gets its id.
    // Parameter names resolve to their positions (4 and 0) ignoring case.
    EXPECT_EQ(ctl->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 47);
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);
    // Two named (last and first parameter) and three positional.
    VARIANT r;
    VariantInit(&r);
    // Named arguments come first in rgvarg, in rgdispidNamedArgs order: 50 goes to parameter 4 and
    // 10 to parameter 0. The three positional ones are reversed, so 20 at the end fills parameter
    // 0, which is already named.
    std::vector<VARIANT> rg = {i4(50), i4(10), i4(40), i4(30), i4(20)};  // rgvarg order
    std::vector<DISPID> named = {4, 0};
    DISPPARAMS dp{rg.data(), named.data(), 5, 2};
    // Positional ones fill parameters 0.. in order; parameter 0 is also named: refused.
    EXPECT_EQ(ctl->Invoke(47, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    // Now 50 goes to parameter 4 and 40 to parameter 3. The positional 10, 20 and 30 (read from
    // the end) fill parameters 0, 1 and 2, which the getter then reads back in order.
    named = {4, 3};
    rg = {i4(50), i4(40), i4(30), i4(20), i4(10)};
    dp = {rg.data(), named.data(), 5, 2};
    EXPECT_EQ(ctl->Invoke(47, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    LONG out[5] = {};
    std::vector<VARIANT> refs(5);
    for (int i = 0; i < 5; ++i) {
        VariantInit(&refs[i]);
        refs[i].vt = VT_I4 | VT_BYREF;
        refs[i].plVal = &out[i];
    }
    EXPECT_EQ(invoke(ctl.get(), 46, DISPATCH_METHOD, refs), S_OK);
    EXPECT_EQ((std::vector<LONG>(out, out + 5)), (std::vector<LONG>{10, 20, 30, 40, 50}));
}

TEST(Dispatch, OutParametersOnlyWhereGiven) {
    auto ctl = newControl();
    EXPECT_EQ(callLong(ctl.get(), u"SetDeinterlaceProperties", {i4(1), i4(2), i4(3), i4(4), i4(5)}),
              0);
    LONG first = -9;
    VARIANT firstRef;
    VariantInit(&firstRef);
    firstRef.vt = VT_I4 | VT_BYREF;
    firstRef.plVal = &first;
    // A by-reference VARIANT receives the value with its type set to VT_I4.
    VARIANT holder;  // the last one through a by-reference VARIANT
    VariantInit(&holder);
    VARIANT lastRef;
    VariantInit(&lastRef);
    lastRef.vt = VT_VARIANT | VT_BYREF;
    lastRef.pvarVal = &holder;
    VARIANT nullRef;
    VariantInit(&nullRef);
    nullRef.vt = VT_I4 | VT_BYREF;
    nullRef.plVal = nullptr;
    // A null by-reference pointer and missing arguments are skipped without error. Only the first
    // and last outputs are written: 1 and 5 from the earlier set.
    EXPECT_EQ(callLong(ctl.get(), u"GetDeinterlaceProperties",
                       {firstRef, nullRef, missing(), missing(), lastRef}),
              0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(holder.vt, VT_I4);
    EXPECT_EQ(holder.lVal, 5);
    // A by-reference argument of the wrong type is a mismatch.
    VARIANT wrong;
    VariantInit(&wrong);
    wrong.vt = VT_R8 | VT_BYREF;
    double d = 0;
    wrong.pdblVal = &d;
    // A by-reference double where a by-reference long is declared is refused as a mismatch, not
    // converted.
    EXPECT_EQ(invoke(ctl.get(), 46, DISPATCH_METHOD, {wrong, nullRef, nullRef, nullRef, nullRef}),
              DISP_E_TYPEMISMATCH);
}

TEST(Dispatch, ReadOnlyPutChangesNothingAndWritablePutWorks) {
    auto ctl = newControl();
    // Member 1 is read-only, so the put is refused and the frame count stays 0.
    EXPECT_EQ(put(ctl.get(), 1, i4(5)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(callLong(ctl.get(), u"NumberOfFrames"), 0);
    EXPECT_EQ(put(ctl.get(), 49, i4(5)), DISP_E_MEMBERNOTFOUND);  // indexed, read-only
    EXPECT_EQ(put(ctl.get(), 102, i4(3)), S_OK);                  // AVISubFrame
    // The text "2" is coerced to the property's long type.
    EXPECT_EQ(put(ctl.get(), 9, text(u"2")), S_OK);               // DeinterlaceMode from text
    EXPECT_EQ(callLong(ctl.get(), u"DeinterlaceMode"), 2);
    // Colours are 32-bit patterns: an unsigned value above 0x7FFFFFFF is accepted.
    VARIANT sys;
    VariantInit(&sys);
    sys.vt = VT_UI4;
    sys.ulVal = 0x80000005u;
    EXPECT_EQ(put(ctl.get(), -501, sys), S_OK);
    // The VT_UI4 value 0x80000005 is stored as a 32-bit pattern. It reads back as a negative LONG,
    // so the cast restores the unsigned value for the comparison.
    EXPECT_EQ(static_cast<uint32_t>(callLong(ctl.get(), u"BackColor")), 0x80000005u);
}

}  // namespace
