// The file dialog run as the helper runs it, under a private X server, driven
// from inside its own loop the way a user would: choosing files, confirming
// or cancelling; the block and the notices the host gets checked afterwards.
#include "filechooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filedialog.h"
#include "gtkwidgets.h"
#include "tempfolder.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "xvfb.h"

// Last: the X11 headers define names that others use.
#include <gdk/gdkx.h>
#undef None

namespace {

using namespace qrn::helper;
using qrn::SharedDialogBlock;

// The visible dialog of a GTK type, or none.
GtkWidget* visibleDialog(GType type) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) &&
            gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

class FileChooser : public test::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // GTK's settings kept in memory, not in the user's store.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        static std::unique_ptr<test::Xvfb> server = [] {
            auto s = std::make_unique<test::Xvfb>("1600x1200x24");
            if (s->running()) setenv("DISPLAY", s->display().c_str(), 1);
            return s;
        }();
        if (!server->running()) GTEST_SKIP() << "Xvfb is not available";
        m_block = std::make_unique<SharedDialogBlock>();
        std::memset(m_block.get(), 0, sizeof *m_block);
        m_block->maxFile = qrn::kFileArea;
        m_block->maxFileTitle = qrn::kPathArea;
        for (const char* name : {"a.avi", "b.PNG", "c.txt"}) std::ofstream(path(name)) << "x";
    }

    // Runs the dialog; 'drive' is called in its loop with the chooser (and
    // the number of the call) until it answers true. The notices are kept,
    // then handed to 'host' (when given) as the host would handle them.
    FileDialogOutcome run(const std::function<bool(GtkFileChooser*, int)>& drive,
                          const std::function<void(uint32_t)>& host = {}) {
        int calls = 0;
        bool done = false;
        return runFileDialog(
            *m_block,
            [&](uint32_t wParam) {
                m_notices.push_back(wParam);
                if (wParam == 0)
                    m_selections.emplace_back(m_block->info.path);  // what the host would see
                if (host) host(wParam);
            },
            [&] {
                GtkWidget* d = visibleDialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
                if (d && !done) done = drive(GTK_FILE_CHOOSER(d), calls++);
                return calls < kMaxCalls;
            });
    }
    static constexpr int kMaxCalls = 1000;  // ten seconds

    std::unique_ptr<SharedDialogBlock> m_block;
    std::vector<uint32_t> m_notices;
    std::vector<std::string> m_selections;
};

// Whether the chooser's list of files shows the file. GTK puts a folder's
// list into its view once it has loaded it (later still on a busy machine),
// and a selection made before then is dropped when it does.
bool listed(GtkFileChooser* chooser, const std::string& file) {
    GtkWidget* view =
        test::findWidget(GTK_WIDGET(chooser), [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); });
    GtkTreeModel* model = view ? gtk_tree_view_get_model(GTK_TREE_VIEW(view)) : nullptr;
    if (!model) return false;
    const int columns = gtk_tree_model_get_n_columns(model);
    bool found = false;
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more && !found;
         more = gtk_tree_model_iter_next(model, &row))
        for (int k = 0; k < columns && !found; ++k) {
            if (gtk_tree_model_get_column_type(model, k) != G_TYPE_FILE) continue;
            GFile* shown = nullptr;
            gtk_tree_model_get(model, &row, k, &shown, -1);
            if (!shown) continue;
            gchar* path = g_file_get_path(shown);
            found = path && file == path;
            g_free(path);
            g_object_unref(shown);
        }
    return found;
}

// Chooses the files once the folder's list shows them, then confirms.
std::function<bool(GtkFileChooser*, int)> choose(const std::vector<std::string>& files,
                                                 const std::string& folder) {
    return [=](GtkFileChooser* c, int call) {
        if (call == 0) gtk_file_chooser_set_current_folder(c, folder.c_str());
        for (const std::string& f : files)
            if (!listed(c, f)) return false;
        for (const std::string& f : files) gtk_file_chooser_select_filename(c, f.c_str());
        GSList* chosen = gtk_file_chooser_get_filenames(c);
        const bool all = g_slist_length(chosen) == files.size();
        g_slist_free_full(chosen, g_free);
        if (all)
            gtk_dialog_response(GTK_DIALOG(gtk_widget_get_toplevel(GTK_WIDGET(c))),
                                GTK_RESPONSE_ACCEPT);
        return all;
    };
}

// A window of the host's (here: of this process) that a window handle stands for.
class OwnerWindow {
public:
    OwnerWindow(int left, int top) : m_window(gtk_window_new(GTK_WINDOW_POPUP)) {
        gtk_window_move(GTK_WINDOW(m_window), left, top);
        gtk_window_resize(GTK_WINDOW(m_window), 400, 300);
        gtk_widget_show(m_window);
        while (gtk_events_pending()) gtk_main_iteration();
        m_hwnd =
            CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
        SetWindowDrawable(m_hwnd,
                          uint32_t(gdk_x11_window_get_xid(gtk_widget_get_window(m_window))));
    }
    ~OwnerWindow() {
        SetWindowDrawable(m_hwnd, 0);
        DestroyWindow(m_hwnd);
        gtk_widget_destroy(m_window);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND hwnd() const { return m_hwnd; }

private:
    GtkWidget* m_window;
    HWND m_hwnd = 0;
};

TEST_F(FileChooser, AnOpenDialogWithTheInformationNotices) {
    std::memcpy(m_block->filter, "VXAVI", 6);
    m_block->filterIndex = 1;
    m_block->infoFlag = 1;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    constexpr int kOwnerLeft = 300, kOwnerTop = 200;
    OwnerWindow owner(kOwnerLeft, kOwnerTop);
    m_block->owner = owner.hwnd();
    std::string filterShown;
    int left = 0, top = 0;
    GdkPixbuf* icon = nullptr;
    auto chooseA = choose({path("a.avi")}, m_dir);
    const FileDialogOutcome o = run([&](GtkFileChooser* c, int call) {
        if (GtkFileFilter* f = gtk_file_chooser_get_filter(c))
            filterShown = gtk_file_filter_get_name(f);
        if (call == 0) {
            GtkWidget* dialog = gtk_widget_get_toplevel(GTK_WIDGET(c));
            gdk_window_get_origin(gtk_widget_get_window(dialog), &left, &top);
            icon = gtk_window_get_icon(GTK_WINDOW(dialog));
            if (icon) g_object_ref(icon);
        }
        return chooseA(c, call);
    });
    // First shown just inside the owner's window, with the helper's small icon.
    EXPECT_EQ(left, kOwnerLeft + 4);
    EXPECT_EQ(top, kOwnerTop + 4);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 16);
    const guchar* iconRows = gdk_pixbuf_get_pixels(icon);
    const int iconStride = gdk_pixbuf_get_rowstride(icon);
    EXPECT_EQ(iconRows[9 * iconStride + 0 * 4 + 3], 0);     // transparent beside the page
    EXPECT_EQ(iconRows[9 * iconStride + 2 * 4 + 0], 0xFF);  // the page's white edge
    g_object_unref(icon);
    EXPECT_TRUE(o.confirmed);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(filterShown, "All supported media files");
    // Selection notices (wParam 0) with the path in the record, then the end (1).
    ASSERT_GE(m_notices.size(), 2u);
    EXPECT_EQ(m_notices.back(), 1u);
    EXPECT_NE(std::find(m_selections.begin(), m_selections.end(), path("a.avi")),
              m_selections.end());
    // One notice per selection: never the same path twice in a row.
    EXPECT_EQ(std::adjacent_find(m_selections.begin(), m_selections.end()), m_selections.end());
    EXPECT_STREQ(m_block->file, path("a.avi").c_str());
    EXPECT_STREQ(m_block->info.path, path("a.avi").c_str());
    EXPECT_STREQ(m_block->info.name, "a");
    EXPECT_EQ(uint32_t(m_block->flags) & (kExplorer | kInfoPageFlags), kExplorer | kInfoPageFlags);
}

// The host's custom filter is the first of the list, filter index 0; the
// pattern of the filter in use when the dialog is confirmed is kept as its
// second text.
TEST_F(FileChooser, TheCustomFilterIsFilterZero) {
    const char list[] = "Videos\0*.avi\0All\0*.*\0";
    const char custom[] = "Mine\0*.txt\0";
    struct Case {
        int32_t index;
        const char* shown;
        std::string kept;  // the custom filter's texts afterwards
    } cases[] = {
        {0, "Mine", std::string("Mine\0*.txt\0", 11)},
        {2, "All", std::string("Mine\0*.*\0", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::memcpy(m_block->filter, list, sizeof list);
        std::memset(m_block->customFilter, 0, sizeof m_block->customFilter);
        std::memcpy(m_block->customFilter, custom, sizeof custom);
        m_block->maxCustomFilter = qrn::kFilterArea;
        m_block->filterIndex = c.index;
        std::string shown;
        auto chooseC = choose({path("c.txt")}, m_dir);
        const FileDialogOutcome o = run([&](GtkFileChooser* chooser, int call) {
            if (call == 0) shown = gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser));
            return chooseC(chooser, call);
        });
        EXPECT_TRUE(o.confirmed);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(m_block->filterIndex, c.index);
        EXPECT_EQ(std::string(m_block->customFilter, c.kept.size() + 1), c.kept + '\0');
    }
}

using test::findNamed;
using test::findWidget;
using test::keepScreenshot;

GtkWidget* findTyped(GtkWidget* root, GType type) {
    return findWidget(root, [type](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

// The pages show what the host stores while it handles a selection notice,
// and are disabled (and empty) while the record names no file.
TEST_F(FileChooser, TheInformationPagesShowTheHostsRecord) {
    m_block->infoFlag = 1;
    bool emptyPath = false;  // the host's answer: a record, or one whose path it emptied
    struct Seen {
        bool before = true, enabled = false, pagesBelow = false;
        std::string project, disk, comment;
    } seen;
    auto chooseA = choose({path("a.avi")}, m_dir);
    auto drive = [&](GtkFileChooser* c, int call) {
        GtkWidget* dialog = gtk_widget_get_toplevel(GTK_WIDGET(c));
        GtkWidget* pages = findNamed(dialog, "info-pages");
        EXPECT_TRUE(pages);
        if (!pages) return true;
        if (call == 0) {
            seen.before = gtk_widget_get_sensitive(pages);
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(findNamed(dialog, "project"))), "");
        }
        GSList* chosen = gtk_file_chooser_get_filenames(c);
        const bool selected = g_slist_length(chosen) == 1;
        g_slist_free_full(chosen, g_free);
        if (selected && m_notices.size() >= 1) {
            seen.enabled = gtk_widget_get_sensitive(pages) &&
                           gtk_widget_get_sensitive(findNamed(dialog, "project"));
            seen.project = gtk_entry_get_text(GTK_ENTRY(findNamed(dialog, "project")));
            seen.disk = gtk_label_get_text(GTK_LABEL(findNamed(dialog, "disk")));
            GtkTextBuffer* b =
                gtk_text_view_get_buffer(GTK_TEXT_VIEW(findNamed(dialog, "comment")));
            GtkTextIter from, to;
            gtk_text_buffer_get_bounds(b, &from, &to);
            gchar* text = gtk_text_buffer_get_text(b, &from, &to, FALSE);
            seen.comment = text;
            g_free(text);
            // Below the file list, across the dialog.
            if (GtkWidget* list = findTyped(dialog, GTK_TYPE_TREE_VIEW)) {
                int listX = 0, listY = 0, pagesX = 0, pagesY = 0;
                gtk_widget_translate_coordinates(list, dialog, 0, 0, &listX, &listY);
                gtk_widget_translate_coordinates(pages, dialog, 0, 0, &pagesX, &pagesY);
                seen.pagesBelow = pagesY >= listY + gtk_widget_get_allocated_height(list);
            }
            while (gtk_events_pending()) gtk_main_iteration();
            keepScreenshot(dialog, emptyPath ? "file-dialog-pages-disabled.png"
                                             : "file-dialog-pages-enabled.png");
        }
        return chooseA(c, call);
    };
    auto host = [&](uint32_t wParam) {
        if (wParam != 0) return;
        qrn::FileInfoRecord& info = m_block->info;
        qrn::copyText(info.project, sizeof info.project, "Project X");
        qrn::copyText(info.disk, sizeof info.disk, "Disk 7");
        qrn::copyText(info.comment, sizeof info.comment, "First line\nSecond line");
        if (emptyPath) info.path[0] = 0;
    };
    EXPECT_TRUE(run(drive, host).confirmed);
    EXPECT_FALSE(seen.before);
    EXPECT_TRUE(seen.enabled);
    EXPECT_EQ(seen.project, "Project X");
    EXPECT_EQ(seen.disk, "Disk 7");
    EXPECT_EQ(seen.comment, "First line\nSecond line");
    EXPECT_TRUE(seen.pagesBelow);

    // The host empties the path while other fields still hold text: disabled, empty.
    std::memset(&m_block->info, 0, sizeof m_block->info);
    m_notices.clear();
    emptyPath = true;
    seen = Seen{};
    EXPECT_TRUE(run(drive, host).confirmed);
    EXPECT_FALSE(seen.enabled);
    EXPECT_EQ(seen.project, "");
    EXPECT_EQ(seen.comment, "");
}

TEST_F(FileChooser, CancelledWritesNothingAndSendsNothing) {
    const auto before = std::make_unique<SharedDialogBlock>(*m_block);
    const FileDialogOutcome o = run([](GtkFileChooser* c, int) {
        gtk_dialog_response(GTK_DIALOG(gtk_widget_get_toplevel(GTK_WIDGET(c))),
                            GTK_RESPONSE_CANCEL);
        return true;
    });
    EXPECT_FALSE(o.confirmed);
    EXPECT_TRUE(m_notices.empty());
    EXPECT_EQ(std::memcmp(before.get(), m_block.get(), sizeof *m_block), 0);
}

TEST_F(FileChooser, ASaveDialogAndAMultipleSelection) {
    m_block->saveDialog = 1;
    qrn::copyText(m_block->defaultExt, sizeof m_block->defaultExt, "avi");
    const FileDialogOutcome saved = run([&](GtkFileChooser* c, int call) {
        if (call == 0) {
            gtk_file_chooser_set_current_folder(c, m_dir.c_str());
            gtk_file_chooser_set_current_name(c, "out");
            return false;
        }
        gtk_dialog_response(GTK_DIALOG(gtk_widget_get_toplevel(GTK_WIDGET(c))),
                            GTK_RESPONSE_ACCEPT);
        return true;
    });
    EXPECT_TRUE(saved.confirmed);
    EXPECT_STREQ(m_block->file, path("out.avi").c_str());  // the default extension added
    EXPECT_EQ(uint32_t(m_block->flags) & kExplorer, kExplorer);
    EXPECT_EQ(m_notices, std::vector<uint32_t>{1});  // no information pages: the end only

    std::memset(m_block.get(), 0, sizeof *m_block);
    m_block->maxFile = qrn::kFileArea;
    m_block->flags = int32_t(kAllowMultiSelect);
    const FileDialogOutcome many = run([&](GtkFileChooser* c, int call) {
        if (call == 0) gtk_file_chooser_set_current_folder(c, m_dir.c_str());
        gtk_file_chooser_select_all(c);
        GSList* chosen = gtk_file_chooser_get_filenames(c);
        const bool all = g_slist_length(chosen) == 3;
        g_slist_free_full(chosen, g_free);
        if (all)
            gtk_dialog_response(GTK_DIALOG(gtk_widget_get_toplevel(GTK_WIDGET(c))),
                                GTK_RESPONSE_ACCEPT);
        return all;
    });
    EXPECT_TRUE(many.confirmed);
    const std::string expected = m_dir + std::string("\0a.avi\0b.PNG\0c.txt\0", 19);
    EXPECT_EQ(std::string(m_block->file, expected.size()), expected);
    EXPECT_STREQ(m_block->info.path, m_dir.c_str());
}

// A selection the host's buffer cannot hold: the error is shown in a message
// box (answered here), the dialog counts as failed.
TEST_F(FileChooser, ABufferTooSmallIsAnError) {
    m_block->maxFile = 4;
    auto chooseA = choose({path("a.avi")}, m_dir);
    std::string shown;
    bool chosen = false;
    const FileDialogOutcome o = runFileDialog(
        *m_block, [](uint32_t) {},
        [&] {
            if (GtkWidget* d = visibleDialog(GTK_TYPE_MESSAGE_DIALOG)) {
                GValue text = G_VALUE_INIT;
                g_value_init(&text, G_TYPE_STRING);
                g_object_get_property(G_OBJECT(d), "text", &text);
                shown = g_value_get_string(&text) ? g_value_get_string(&text) : "";
                g_value_unset(&text);
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
            } else if (GtkWidget* c = visibleDialog(GTK_TYPE_FILE_CHOOSER_DIALOG); c && !chosen) {
                static int call = 0;
                chosen = chooseA(GTK_FILE_CHOOSER(c), call++);
            }
            return true;
        });
    EXPECT_FALSE(o.confirmed);
    EXPECT_EQ(o.error, kBufferTooSmall);
    EXPECT_EQ(shown, "Buffer passed to CD too small to accomodate string");
}

// Without a display no dialog can be made, nor a message box shown: the
// request fails at once with the initialisation error, and the host hears
// nothing. (Run on its own: a process that has opened a display keeps it.)
TEST(FileChooserWithoutDisplay, FailsAtOnceWithTheInitialisationError) {
    if (gdk_display_get_default()) GTEST_SKIP() << "this process has opened a display already";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    SharedDialogBlock block{};
    int notices = 0, serves = 0;
    const FileDialogOutcome o = runFileDialog(
        block, [&](uint32_t) { ++notices; }, [&] { return ++serves, true; });
    EXPECT_FALSE(o.confirmed);
    EXPECT_EQ(o.error, kInitializationError);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(serves, 0);
}

}  // namespace
