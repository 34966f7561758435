// The control's dialogs on a private X server, driven as a person would:
// a compressor picked, settings changed, a screenshot taken, then OK or Cancel.
// The save options dialog leads to a compressed copy of a file read by "V".
// The control as an embedded object: its property frame and its painting.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "../command.h"
#include "../gtkwidgets.h"
#include "../hostwindow.h"
#include "../picture/pictures.h"
#include "../tempfolder.h"
#include "../windowpixels.h"
#include "../xvfb.h"
#include "embedding.h"
#include "vx/dialogs.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"

// Last: the X11 headers define names that others use.
#include <gdk/gdkx.h>
#undef None

namespace {

using namespace pictest;
using test::findNamed;
using test::i4;
using test::text;

// Runs 'act' on the first dialog that appears, from the dialog's own loop.
struct DialogDriver {
    std::function<void(GtkDialog*)> act;
    bool acted = false;
    static gboolean poll(gpointer self) {
        auto* d = static_cast<DialogDriver*>(self);
        GList* windows = gtk_window_list_toplevels();
        GtkDialog* dialog = nullptr;
        for (GList* w = windows; w && !dialog; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                dialog = GTK_DIALOG(w->data);
        g_list_free(windows);
        if (!dialog) return G_SOURCE_CONTINUE;
        d->acted = true;
        d->act(dialog);
        return G_SOURCE_REMOVE;
    }
    explicit DialogDriver(std::function<void(GtkDialog*)> f) : act(std::move(f)) {
        g_timeout_add(50, &poll, this);
    }
};

class Dialogs : public test::TempFolder {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<test::Xvfb>();
        if (server->running()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server->running()) GTEST_SKIP() << "Xvfb is not available";
        TempFolder::SetUp();
    }
    static std::unique_ptr<test::Xvfb> server;
};
std::unique_ptr<test::Xvfb> Dialogs::server;

TEST_F(Dialogs, CompressorDialogConfirmedAndCancelled) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const DISPID current = test::idOf(d, u"AVIWriteCurrentCompressorFCC");
    const std::string shot = path("dialog.png");
    DialogDriver pick([&](GtkDialog* dialog) {
        GtkWidget* content = GTK_WIDGET(dialog);
        ASSERT_TRUE(
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(findNamed(content, "compressor")), "FFV1"));
        gtk_range_set_value(GTK_RANGE(findNamed(content, "quality")), 40);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(findNamed(content, "key-every")), 12);
        while (gtk_events_pending()) gtk_main_iteration();
        GdkWindow* window = gtk_widget_get_window(content);
        GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                       gdk_window_get_height(window));
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr));
        g_object_unref(pixels);
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    Pic picture = solid(32, 24, 24, 0x808080);
    EXPECT_EQ(test::callLong(d, u"AVIWriteShowCompressorDialog",
                             {i4(0), obj(picture.get()), text(u"Pick one")}),
              0);
    EXPECT_TRUE(pick.acted);
    EXPECT_EQ(test::callText(d, current), u"FFV1");
    EXPECT_EQ(test::callLong(d, u"AVIWriteQuality"), 4000);
    EXPECT_EQ(test::callLong(d, u"AVIWriteKeyFrameEvery"), 12);
    FILE* f = std::fopen(shot.c_str(), "rb");
    ASSERT_NE(f, nullptr);  // the screenshot of the dialog as it was shown
    std::fseek(f, 0, SEEK_END);
    EXPECT_GT(std::ftell(f), 1000);
    std::fclose(f);

    // Cancelled: the settings stay, but the data rate is gone (it is not carried into the dialog).
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteBytesPerSecond"), i4(10240)), S_OK);
    DialogDriver cancel(
        [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(test::callLong(d, u"AVIWriteShowCompressorDialog", {i4(0), obj(nullptr), text(u"")}),
              -3);
    EXPECT_EQ(test::callText(d, current), u"FFV1");
    EXPECT_EQ(test::callLong(d, u"AVIWriteBytesPerSecond"), 0);

    // After the first frame the choice is fixed.
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(path("x.avi"))), i4(32), i4(24), i4(1), i4(25)}),
              0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(picture.get()), i4(0), i4(0)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteShowCompressorDialog", {i4(0), obj(nullptr), text(u"")}),
              -1);
    EXPECT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
}

// The events of a compressed copy.
struct SaveEvents {
    std::vector<LONG> progress, done;
    test::EventSubscription subscription;
    explicit SaveEvents(IDispatch* d)
        : subscription(d, [this](DISPID id, DISPPARAMS* p) {
              if (id == 1) progress.push_back(p->rgvarg[0].lVal);
              if (id == 2) done.push_back(p->rgvarg[0].lVal);
          }) {}
};

std::string probe(const std::string& file) {
    return test::commandOutput(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
        "-of csv=p=0 '" +
        file + "'");
}

TEST_F(Dialogs, SaveOptionsAndCompressedCopies) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    // A 12-frame uncompressed file at 30000/1001 frames per second, read
    // through "V" (source type 1).
    const auto source = vx::toUtf16(path("source.avi"));
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(
        test::callLong(d, u"AVIWriteOpen", {text(source), i4(32), i4(24), i4(1001), i4(30000)}), 0);
    for (LONG n = 0; n < 12; ++n) {
        Pic frame = solid(32, 24, 24, uint32_t(n * 20));
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    }
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    SaveEvents events(d);
    EXPECT_EQ(test::callLong(d, u"AVIVfwSaveCompressedFile", {text(vx::toUtf16(path("none.avi")))}),
              -1);
    ASSERT_EQ(events.done.size(), 1u);
    EXPECT_EQ(events.done[0], LONG(0x80040226));  // nothing open
    ASSERT_EQ(test::callLong(d, u"AVIOpenAs", {text(source), i4(0), i4(1)}), 0);

    DialogDriver pick([](GtkDialog* dialog) {
        ASSERT_TRUE(gtk_combo_box_set_active_id(
            GTK_COMBO_BOX(findNamed(GTK_WIDGET(dialog), "compressor")), "MJPG"));
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    EXPECT_EQ(test::callLong(d, u"AVIVfwShowCompressorDialog", {i4(0)}), 0);
    const std::string copy = path("copy.avi");
    EXPECT_EQ(test::callLong(d, u"AVIVfwSaveCompressedFile", {text(vx::toUtf16(copy))}), 0);
    ASSERT_EQ(events.done.size(), 2u);
    EXPECT_EQ(events.done[1], 0);
    ASSERT_FALSE(events.progress.empty());
    EXPECT_EQ(events.progress.back(), 100);
    EXPECT_EQ(probe(copy), "mjpeg,32,24,30000/1001,12\n");

    // An Escape key waiting in the thread's queue stops the copy: no file is left.
    struct Window {
        HWND h =
            CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
        ~Window() { DestroyWindow(h); }
    } window;
    ASSERT_TRUE(PostMessage(window.h, WM_KEYDOWN, VK_ESCAPE, 0));
    const std::string stopped = path("stopped.avi");
    EXPECT_EQ(test::callLong(d, u"AVIVfwSaveCompressedFile", {text(vx::toUtf16(stopped))}), -1);
    ASSERT_EQ(events.done.size(), 3u);
    EXPECT_EQ(events.done[2], LONG(0x800440C6));
    EXPECT_EQ(std::fopen(stopped.c_str(), "rb"), nullptr);

    // Cancelling the save options dialog.
    DialogDriver cancel(
        [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(test::callLong(d, u"AVIVfwShowCompressorDialog", {i4(0)}), -1);
    // A file read by another back-end has no stream to copy.
    ASSERT_EQ(test::callLong(d, u"AVIOpenAs", {text(source), i4(0), i4(2)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIVfwShowCompressorDialog", {i4(0)}), -1);
    EXPECT_EQ(test::callLong(d, u"AVIVfwSaveCompressedFile", {text(vx::toUtf16(copy))}), -1);
    EXPECT_EQ(events.done.back(), LONG(0x80004001));
}

template <class Interface>
vx::ComPtr<Interface> query(IUnknown* object, REFIID iid) {
    vx::ComPtr<Interface> out;
    EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(out.put())), S_OK);
    return out;
}

// Asked to paint, the control copies its tool-box bitmap to the top-left
// corner of the bounds and leaves every other pixel alone.
TEST_F(Dialogs, PaintingShowsTheToolBoxBitmap) {
    using vx::control::ControlEmbedding;
    constexpr uint32_t kBackground = 0x00336699;
    constexpr int kWidth = 80, kHeight = 60, kLeft = 10, kTop = 12;
    test::HostWindow window(kWidth, kHeight, 0, 0, kBackground);
    auto ctl = test::newControl();
    auto view = query<IViewObject>(ctl.get(), IID_IViewObject);
    ASSERT_TRUE(view);
    const vx::gdi::WindowDc windowDc(window.hwnd());
    const HDC hdc = windowDc.get();
    const RECTL bounds{kLeft, kTop, 70, 50};
    EXPECT_EQ(
        view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, 0, hdc, &bounds, nullptr, nullptr, 0),
        S_OK);
    const std::vector<uint32_t> pixels = window.pixels();
    test::keepArtefact(pixels, kWidth, kHeight, "control-painted.png");
    // The film strip: silver edge, black, a white sprocket hole.
    EXPECT_EQ(pixels[size_t(kTop) * kWidth + kLeft], 0xC0C0C0u);
    EXPECT_EQ(pixels[size_t(kTop + 1) * kWidth + kLeft], 0x000000u);
    EXPECT_EQ(pixels[size_t(kTop + 2) * kWidth + kLeft + 1], 0xFFFFFFu);
    EXPECT_EQ(test::wrongPixels(pixels, kWidth,
                                [](int x, int y) {
                                    const int bx = x - kLeft, by = y - kTop;
                                    const bool inBitmap = bx >= 0 && by >= 0 &&
                                                          bx < ControlEmbedding::kToolBoxWidth &&
                                                          by < ControlEmbedding::kToolBoxHeight;
                                    return inBitmap ? ControlEmbedding::toolBoxPixel(bx, by)
                                                    : kBackground;
                                }),
              0);

    // Requests it cannot serve draw nothing.
    struct {
        DWORD aspect;
        LONG index;
        HDC hdc;
        const RECTL* bounds;
        HRESULT expected;
    } const refused[] = {{4, -1, hdc, &bounds, DV_E_DVASPECT},
                         {DVASPECT_CONTENT, 0, hdc, &bounds, DV_E_LINDEX},
                         {DVASPECT_CONTENT, -1, hdc, nullptr, E_INVALIDARG},
                         {DVASPECT_CONTENT, -1, 0, &bounds, E_INVALIDARG}};
    const RECTL elsewhere{40, 30, 60, 50};
    for (const auto& r : refused)
        EXPECT_EQ(view->Draw(r.aspect, r.index, nullptr, nullptr, 0, r.hdc,
                             r.bounds ? &elsewhere : nullptr, nullptr, nullptr, 0),
                  r.expected);
    EXPECT_EQ(window.pixels(), pixels);
}

// The standard properties verb shows the control's one page, "General", of
// its dialog's size, in a frame placed just inside the owner's window.
TEST_F(Dialogs, ThePropertiesVerbShowsTheGeneralPage) {
    constexpr int kOwnerLeft = 120, kOwnerTop = 90;
    test::HostWindow owner(500, 300, kOwnerLeft, kOwnerTop);
    auto ctl = test::newControl();
    auto ole = query<IOleObject>(ctl.get(), IID_IOleObject);
    ASSERT_TRUE(ole);
    struct {
        std::string title, tab;
        int width = 0, height = 0, left = 0, top = 0, uneven = -1;
        uint32_t face = 0;
    } seen;
    DialogDriver look([&](GtkDialog* dialog) {
        while (gtk_events_pending()) gtk_main_iteration();
        GtkWidget* frame = GTK_WIDGET(dialog);
        seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
        GtkWidget* notebook = findNamed(frame, "pages");
        GtkWidget* place = findNamed(frame, "page-0");
        ASSERT_TRUE(notebook && place);
        seen.tab = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), place);
        GtkAllocation size;
        gtk_widget_get_allocation(place, &size);
        seen.width = size.width, seen.height = size.height;
        gdk_window_get_origin(gtk_widget_get_window(frame), &seen.left, &seen.top);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(place, frame, 0, 0, &x, &y);
        const test::Screenshot screenshot = test::keepScreenshot(frame, "property-page.png");
        const std::vector<uint32_t>& shot = screenshot.pixels;
        const int w = screenshot.width, h = screenshot.height;
        ASSERT_FALSE(shot.empty());
        // The page has no controls: its place is one even face.
        seen.face = shot[size_t(y) * size_t(w) + size_t(x)];
        seen.uneven = 0;
        for (int j = y; j < y + size.height && j < h; ++j)
            for (int i = x; i < x + size.width && i < w; ++i)
                seen.uneven += shot[size_t(j) * size_t(w) + size_t(i)] != seen.face;
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, owner.hwnd(), nullptr), S_OK);
    ASSERT_TRUE(look.acted);
    EXPECT_EQ(seen.title, "VEXA VxAVI Control Properties");
    EXPECT_EQ(seen.tab, "General");
    EXPECT_EQ(seen.width, 375);  // 250 by 62 dialog units
    EXPECT_EQ(seen.height, 100);
    EXPECT_EQ(seen.uneven, 0);
    EXPECT_NE(seen.face, 0u);
    EXPECT_EQ(seen.left, kOwnerLeft + 4);
    EXPECT_EQ(seen.top, kOwnerTop + 4);

    // An owner near the screen's corner: the frame is moved to where all of it
    // can be reached.
    test::HostWindow corner(40, 40, 600, 440);
    int left = 0, top = 0, width = 0, height = 0;
    DialogDriver where([&](GtkDialog* dialog) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &left, &top);
        gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
        gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    });
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, corner.hwnd(), nullptr), S_OK);
    ASSERT_TRUE(where.acted);
    EXPECT_EQ(left, 640 - width);  // the screen is 640 by 480
    EXPECT_EQ(top, 480 - height);

    // Other verbs open nothing.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, 0, nullptr), OLEOBJ_E_INVALIDVERB);
    EXPECT_EQ(ole->DoVerb(-1, nullptr, nullptr, 0, 0, nullptr), E_NOTIMPL);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
}

// A page that notes what its frame does with it, and says it is dirty.
class NotingPage final : public IPropertyPage {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return vx::answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IPropertyPage, this}});
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT SetPageSite(IPropertyPageSite* s) override {
        if (site) site->Release();
        site = s;
        if (site) site->AddRef();
        return S_OK;
    }
    HRESULT Activate(uint32_t p, const RECT* r, BOOL) override {
        parent = p, rect = *r, ++activations;
        site->OnStatusChange(PROPPAGESTATUS_DIRTY);
        return S_OK;
    }
    HRESULT Deactivate() override { return ++deactivations, S_OK; }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        *info = PROPPAGEINFO{};
        static const char16_t kTitle[] = u"Noted";
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
        std::copy(std::begin(kTitle), std::end(kTitle), info->pszTitle);
        info->size = SIZE{200, 80};
        return S_OK;
    }
    HRESULT SetObjects(ULONG count, IUnknown** objects) override {
        objectCounts.push_back(count);
        if (count) firstObject = objects[0];
        return S_OK;
    }
    HRESULT Show(UINT) override { return S_OK; }
    HRESULT Move(const RECT*) override { return S_OK; }
    HRESULT IsPageDirty() override { return dirty ? S_OK : S_FALSE; }
    HRESULT Apply() override { return ++applied, dirty = false, S_OK; }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(void*) override { return S_FALSE; }

    ULONG refs = 1;
    IPropertyPageSite* site = nullptr;
    uint32_t parent = 0;
    RECT rect{};
    int activations = 0, deactivations = 0, applied = 0;
    bool dirty = true;
    std::vector<ULONG> objectCounts;
    IUnknown* firstObject = nullptr;
};

// The frame speaks to its pages as containers do: site and objects first, the
// page activated in the frame's window at its place, Apply available once a
// page is dirty, everything handed back at the end.
TEST_F(Dialogs, ThePropertyFrameServesItsPages) {
    if (test::commandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    NotingPage page;
    auto ctl = test::newControl();
    // The thread's own windows go on being served while the frame is open.
    struct Ticks {
        int count = 0;
    } ticks;
    const HWND timed = CreateMessageWindow(
        [](HWND hwnd, UINT message, WPARAM, LPARAM) -> LRESULT {
            if (message == WM_TIMER) ++static_cast<Ticks*>(GetWindowUserData(hwnd))->count;
            return 0;
        },
        &ticks);
    SetTimer(timed, 1, 20, nullptr);
    constexpr guint kReturnWaitMs = 5000;
    struct {
        bool applyAfter = false, timedOut = false;
        uint32_t frameWindow = 0;
        int left = -1, top = -1, ticks = 0;
        GtkDialog* dialog = nullptr;
        guint fallback = 0;
    } seen;
    DialogDriver drive([&](GtkDialog* dialog) {
        for (auto end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
             ticks.count < 3 && g_get_monotonic_time() < end;)
            g_main_context_iteration(nullptr, TRUE);
        seen.ticks = ticks.count;
        GtkWidget* apply = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_APPLY);
        seen.applyAfter = gtk_widget_get_sensitive(apply);
        seen.frameWindow = GetWindowDrawable(page.parent);
        gtk_widget_translate_coordinates(findNamed(GTK_WIDGET(dialog), "page-0"),
                                         GTK_WIDGET(dialog), 0, 0, &seen.left, &seen.top);
        gtk_dialog_response(dialog, GTK_RESPONSE_APPLY);
        // Then Return on the keyboard, with the focus on the pages: OK.
        gtk_widget_grab_focus(findNamed(GTK_WIDGET(dialog), "pages"));
        const auto window = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog)));
        const std::string keys =
            "xdotool windowfocus --sync " + std::to_string(window) + " key Return";
        EXPECT_TRUE(g_spawn_command_line_async(keys.c_str(), nullptr));
        // A frame that Return does not close is cancelled after a while.
        seen.dialog = dialog;
        seen.fallback = g_timeout_add(
            kReturnWaitMs,
            [](gpointer data) {
                auto* s = static_cast<decltype(&seen)>(data);
                s->timedOut = true;
                gtk_dialog_response(s->dialog, GTK_RESPONSE_CANCEL);
                return G_SOURCE_REMOVE;
            },
            &seen);
    });
    EXPECT_EQ(vx::dialogs::showPropertyFrame(0, u"Noting", {ctl.get()}, {&page}), S_OK);
    ASSERT_TRUE(drive.acted);
    if (!seen.timedOut) g_source_remove(seen.fallback);
    EXPECT_FALSE(seen.timedOut);  // Return pressed OK
    KillTimer(timed, 1);
    DestroyWindow(timed);
    EXPECT_GE(seen.ticks, 3);
    EXPECT_TRUE(seen.applyAfter);  // the page said it was dirty when activated
    EXPECT_NE(seen.frameWindow, 0u);
    EXPECT_EQ(page.rect.left, seen.left);
    EXPECT_EQ(page.rect.top, seen.top);
    EXPECT_EQ(page.rect.right - page.rect.left, 200);
    EXPECT_EQ(page.rect.bottom - page.rect.top, 80);
    EXPECT_EQ(page.activations, 1);
    EXPECT_EQ(page.deactivations, 1);
    EXPECT_EQ(page.applied, 1);  // Apply applied; OK (by Return) found the page clean
    EXPECT_EQ(page.objectCounts, (std::vector<ULONG>{1, 0}));
    EXPECT_EQ(page.firstObject, static_cast<IUnknown*>(ctl.get()));
    EXPECT_EQ(page.site, nullptr);
    EXPECT_EQ(page.refs, 1u);
    EXPECT_FALSE(IsWindow(page.parent));  // the frame's window is gone with it
}

}  // namespace
