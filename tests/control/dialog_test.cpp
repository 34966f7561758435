// The compressor dialogs on a private X server, driven as a person would:
// a compressor picked, settings changed, a screenshot taken, then OK or Cancel.
// The save options dialog leads to a compressed copy of a file read by "V".
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "../command.h"
#include "../picture/pictures.h"
#include "../tempfolder.h"
#include "../xvfb.h"
#include "vx/msgwin.h"

namespace {

using namespace pictest;
using test::i4;
using test::text;

GtkWidget* findNamed(GtkWidget* widget, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next)
        found = findNamed(GTK_WIDGET(c->data), name);
    g_list_free(children);
    return found;
}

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

}  // namespace
