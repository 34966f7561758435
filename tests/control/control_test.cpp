/*
 * The control is exercised the way a COM container sees it. Class objects come from the
 * Constructor export, and the control instance they create is driven through the dispatch helpers.
 * The members that only answer fixed values, the file-filter text, saving and reloading state
 * through an IPersistStreamInit stream, and event delivery through the connection point are each
 * checked. The window's life is tied to the control, and the open calls are checked for their
 * error answers when no reader can handle the file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "helpers.h"
#include "vx/msgwin.h"
#include "vxavictrl.h"

namespace {

using namespace test;
namespace tl = vx::typelib;

TEST(Constructor, HandsOutTheTwoClassObjectsOnly) {
    const auto& lib = tl::library();
    // Preset to a non-null value so the test can see a failed lookup clear it.
    void* out = reinterpret_cast<void*>(1);
    // Any CLSID other than the library's control and property-page classes must be refused.
    const GUID other = {0x86ECE819, 0x3FDE, 0x11D1, {0xAC, 0x39, 0, 0, 0xE8, 0x1C, 0x19, 0xAF}};
    EXPECT_EQ(Constructor(&out, &other, &IID_IClassFactory, 0), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Constructor(nullptr, &lib.controlClsid, &IID_IClassFactory, 0), E_POINTER);

    vx::ComPtr<IClassFactory> pages;
    ASSERT_EQ(Constructor(reinterpret_cast<void**>(pages.put()), &lib.propPageClsid,
                          &IID_IClassFactory, 0),
              S_OK);
    vx::ComPtr<IPropertyPage> page;
    ASSERT_EQ(
        pages->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(page.put())),
        S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"General");
    CoTaskMemFree(info.pszTitle);

    vx::ComPtr<IClassFactory> controls;
    ASSERT_EQ(Constructor(reinterpret_cast<void**>(controls.put()), &lib.controlClsid,
                          &IID_IClassFactory, 0),
              S_OK);
    vx::ComPtr<IUnknown> unknown;
    // Unknown is still empty when this call runs, so the outer object is null and creation
    // succeeds. The second call passes a real outer object and must be refused, because the
    // control does not support aggregation.
    EXPECT_EQ(controls->CreateInstance(unknown.get(), IID_IUnknown,
                                       reinterpret_cast<void**>(unknown.put())),
              S_OK);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(controls->CreateInstance(unknown.get(), IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
    // An interface the control lacks must be refused, and the output pointer must be cleared.
    EXPECT_EQ(controls->CreateInstance(nullptr, IID_IPicture, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The control lists its one property page.
    vx::ComPtr<ISpecifyPropertyPages> spp;
    ASSERT_EQ(
        unknown->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(spp.put())),
        S_OK);
    CAUUID list{};
    // The page list is allocated with CoTaskMemAlloc semantics, so the caller frees pElems.
    ASSERT_EQ(spp->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], lib.propPageClsid);
    CoTaskMemFree(list.pElems);
}

TEST(FixedAnswers, MergeCutFamilyAndPictureFactories) {
    auto ctl = newControl();
    EXPECT_EQ(
        callLong(ctl.get(), u"AVICut", {text(u"a.avi"), text(u"b.avi"), i4(0), i4(10), i4(-1)}),
        -1);
    EXPECT_EQ(callLong(ctl.get(), u"AVIMerge",
                       {text(u"a"), text(u"b"), text(u"c"), i4(0), i4(1), i4(2), i4(3), i4(0)}),
              -1);
    EXPECT_EQ(callLong(ctl.get(), u"AVIMergeCutCancel"), -1);
    EXPECT_EQ(callLong(ctl.get(), u"PictureSaveAsJPEG2000",
                       {[] {
                            VARIANT v;
                            VariantInit(&v);
                            v.vt = VT_UNKNOWN;
                            return v;
                        }(),
                        text(u"/tmp/x.jp2"), i4(1), i4(0), i4(0)}),
              -1);
    // Arguments are built from the declared types, with VARIANT parameters left empty. Members 25
    // and 26 succeed but return a VT_UNKNOWN holding no object.
    for (DISPID id : {25, 26}) {
        const auto* m = tl::findMember(tl::library().members, id);
        std::vector<VARIANT> args;
        for (const auto& p : m->params) {
            VARIANT v;
            VariantInit(&v);
            if (p.vt != VT_VARIANT) v.vt = p.vt;
            args.push_back(v);
        }
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(invoke(ctl.get(), id, DISPATCH_METHOD, args, &r), S_OK);
        EXPECT_EQ(r.vt, VT_UNKNOWN);
        EXPECT_EQ(r.punkVal, nullptr);
    }
}

TEST(FileFilter, SameTextForEveryLocaleWithAllEntries) {
    auto ctl = newControl();
    std::u16string a = callText(ctl.get(), 65, {i4(0)});
    std::u16string b = callText(ctl.get(), 65, {i4(1031)});
    EXPECT_EQ(a, b);
    std::string s = vx::toUtf8(a);
    std::vector<std::string> parts;
    size_t start = 0;
    // Each bar ends a part, so the parts alternate description and pattern list: 25 pairs give 50
    // parts. Because the text ends with a bar, start lands exactly on the text's size.
    for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(s.substr(start, bar - start));
    EXPECT_EQ(start, s.size());  // ends with the bar
    ASSERT_EQ(parts.size(), 2u * 25);
    for (const auto& p : parts) EXPECT_FALSE(p.empty());
    EXPECT_EQ(parts[0], "All supported media formats");
    // The first list has 51 patterns, one more than its 50 semicolons. It leaves out *.*, which
    // has an entry of its own.
    size_t patterns = 1 + std::count(parts[1].begin(), parts[1].end(), ';');
    EXPECT_EQ(patterns, 51u);
    EXPECT_EQ(parts[1].find("*.*"), std::string::npos);
    EXPECT_EQ(parts[2], "All files (*.*)");
    EXPECT_EQ(parts[3], "*.*");
    EXPECT_EQ(parts[8], "MPEG Video (*.mpg,*.mpe*,*.m1v,*.mpv)");
    EXPECT_EQ(parts[9], "*.mpg;*.mpe*;*.m1v;*.mpv");
    // Index 48 is the last description, the 25th pair, so its pattern *.pcx ends the text just
    // before the final bar.
    EXPECT_EQ(parts[48], "Zsoft Paintbrush (*.pcx)");
    EXPECT_EQ(s.substr(s.size() - 2), "x|");  // a single closing bar
}

vx::ComPtr<IStream> saveState(IDispatch* d) {
    vx::ComPtr<IPersistStreamInit> p;
    EXPECT_EQ(d->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(p.put())), S_OK);
    vx::ComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
    // Saving with fClearDirty TRUE must leave the control unmodified. The stream is then rewound
    // so a Load reads it from the start.
    EXPECT_EQ(p->Save(s.get(), TRUE), S_OK);
    EXPECT_EQ(p->IsDirty(), S_FALSE);
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    return s;
}

TEST(Persistence, BackColorSurvivesReloadAndFrameRateDoesNot) {
    auto first = newControl();
    vx::ComPtr<IPersistStreamInit> p1;
    first->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(p1.put()));
    EXPECT_EQ(p1->IsDirty(), S_FALSE);
    // A new control starts clean, and changing BackColor marks it modified.
    EXPECT_EQ(put(first.get(), -501, i4(0x123456)), S_OK);
    EXPECT_EQ(p1->IsDirty(), S_OK);
    VARIANT rate;
    VariantInit(&rate);
    rate.vt = VT_R4;
    rate.fltVal = 12.5f;
    EXPECT_EQ(put(first.get(), 10, rate), S_OK);
    auto stream = saveState(first.get());

    auto second = newControl();
    vx::ComPtr<IPersistStreamInit> p2;
    second->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(p2.put()));
    ASSERT_EQ(p2->Load(stream.get()), S_OK);
    EXPECT_EQ(callLong(second.get(), u"BackColor"), 0x123456);
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(invoke(second.get(), 10, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    // The frame rate set before saving is not part of the saved state, so the reloaded control
    // reads 0.
    EXPECT_EQ(r.fltVal, 0.0f);

    // Setting tuning values marks the control modified; the merge/cut depth does not.
    EXPECT_EQ(put(second.get(), 106, i4(24)), S_OK);
    EXPECT_EQ(p2->IsDirty(), S_FALSE);
    EXPECT_EQ(
        callLong(second.get(), u"SetDeinterlaceProperties", {i4(1), i4(2), i4(3), i4(4), i4(5)}),
        0);
    EXPECT_EQ(p2->IsDirty(), S_OK);
}

TEST(Persistence, DamagedOrNewerStateIsRefusedWithoutChange) {
    auto ctl = newControl();
    EXPECT_EQ(put(ctl.get(), -501, i4(0xABCDEF)), S_OK);
    vx::ComPtr<IPersistStreamInit> p;
    ctl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(p.put()));
    // A stream cut short and a longer one the control does not accept must both fail. BackColor
    // stays 0xABCDEF each time, so nothing is applied from a stream that is refused.
    for (auto bytes : {std::vector<uint8_t>{0, 0, 1},  // cut short
                       std::vector<uint8_t>{0, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0}}) {
        vx::ComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, s.put());
        s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        s->Seek(0, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(p->Load(s.get()), E_FAIL);
        EXPECT_EQ(callLong(ctl.get(), u"BackColor"), 0xABCDEF);
    }
    EXPECT_EQ(p->Load(nullptr), E_POINTER);
}

TEST(Events, FiredToEverySinkAndSafeAgainstReentry) {
    auto ctl = newControl();
    vx::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(
        ctl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(cpc.put())),
        S_OK);
    vx::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(tl::library().eventsIid, cp.put()), S_OK);
    IID iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, tl::library().eventsIid);
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IPicture, cp.put()), CONNECT_E_NOCONNECTION);
    // The failed lookup above wrote into cp, so the events point is fetched again before sinks are
    // attached.
    cpc->FindConnectionPoint(tl::library().eventsIid, cp.put());

    Sink a, b;
    DWORD cookieA = 0, cookieB = 0;
    ASSERT_EQ(cp->Advise(&a, &cookieA), S_OK);
    ASSERT_EQ(cp->Advise(&b, &cookieB), S_OK);
    EXPECT_NE(cookieA, cookieB);
    DWORD unused = 0;
    EXPECT_EQ(cp->Advise(nullptr, &unused), E_POINTER);

    std::vector<LONG> seen;
    std::u16string filterDuringEvent;
    a.onEvent = [&](DISPID id, DISPPARAMS* p) {
        EXPECT_EQ(id, 7);
        ASSERT_EQ(p->cArgs, 8u);
        // Event arguments are reversed in rgvarg: with 8 of them, the first is at index 7 and the
        // last at index 0.
        EXPECT_EQ(p->rgvarg[7].vt, VT_BOOL);  // bIsOpen, the first argument
        EXPECT_EQ(p->rgvarg[7].boolVal, VARIANT_TRUE);
        seen.push_back(p->rgvarg[0].lVal);  // nSelNumberOfFrames, the last
        // Calling back into the control and leaving during the event are both fine.
        filterDuringEvent = callText(ctl.get(), 65, {i4(0)});
        EXPECT_EQ(cp->Unadvise(cookieA), S_OK);
    };
    int bCalls = 0;
    b.onEvent = [&](DISPID, DISPPARAMS*) { ++bCalls; };

    // FireAVIChanged is not reachable through dispatch, so the test casts to the control class.
    // This relies on newControl's pointer being that object.
    auto* control = static_cast<vx::control::CVxAVICtrl*>(ctl.get());
    control->FireAVIChanged(true, 0, 1, 0, 100, 5, 0, 100);
    control->FireAVIChanged(true, 0, 1, 0, 100, 5, 0, 100);
    // Sink a leaves during the first firing, so only its first event is seen, while b gets both.
    // The second Unadvise of a's cookie finds no connection.
    EXPECT_EQ(seen, std::vector<LONG>{100});  // a unadvised itself during the first
    EXPECT_EQ(bCalls, 2);
    EXPECT_FALSE(filterDuringEvent.empty());
    EXPECT_EQ(cp->Unadvise(cookieA), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(cookieB), S_OK);
    // Each sink's count returns to 1, so every AddRef the connection point made was matched by a
    // Release.
    EXPECT_EQ(a.refs, 1);  // every reference the control took is given back
    EXPECT_EQ(b.refs, 1);
}

TEST(ControlWindow, OwnedByTheControlForItsLifetime) {
    HWND window;
    {
        auto ctl = newControl();
        window = static_cast<vx::control::CVxAVICtrl*>(ctl.get())->window();
        EXPECT_TRUE(IsWindow(window));
    }
    // Releasing the last reference to the control destroys its window.
    EXPECT_FALSE(IsWindow(window));
}

TEST(Opening, AnswersWithoutReaders) {
    auto ctl = newControl();
    // An empty path gets its own answer, -3. Blank and nonexistent paths both get -2, and an
    // existing file that is no video gets -1.
    EXPECT_EQ(callLong(ctl.get(), u"AVIOpen", {text(u""), i4(0)}), -3);
    EXPECT_EQ(callLong(ctl.get(), u"AVIOpen", {text(u"   "), i4(0)}), -2);  // blanks name no file
    EXPECT_EQ(callLong(ctl.get(), u"AVIOpen", {text(u"/no/such/file.avi"), i4(0)}), -2);
    EXPECT_EQ(callLong(ctl.get(), u"AVIOpenAs", {text(u"/etc/hostname"), i4(0), i4(0)}), -1);
    EXPECT_EQ(put(ctl.get(), 106, i4(8)), S_OK);
    EXPECT_EQ(callLong(ctl.get(), u"AVIClose"), 0);
    // After a put of 8 through id 106, AVIMergeCutDecompressBitDepth still answers 0. Closing with
    // nothing open also answers 0.
    EXPECT_EQ(callLong(ctl.get(), u"AVIMergeCutDecompressBitDepth"), 0);
}

}  // namespace
