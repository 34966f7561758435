/*
 * Runs the host's open or save dialog as a GTK file chooser. runFileDialog reads the request from
 * the shared block and builds the chooser with its filters, initial folder and name. When asked,
 * it adds an information-pages widget that follows the selection. The dialog runs modally while a
 * 10 ms timer keeps asking whileRunning and cancels the dialog once that answers false. An
 * accepted choice is written back to the block: a write-back error is shown in a message box and
 * returned, and success is announced with notify(1).
 */
#include "filechooser.h"

#include <fnmatch.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filedialog.h"
#include "infopages.h"
#include "records.h"
#include "vx/dialogs.h"

namespace qrn::helper {

namespace {

// How often serve runs while a dialog is up; each tick asks whileRunning once.
constexpr guint kServePeriodMs = 10;
// Request flag bit for asking before a save overwrites an existing file; it takes effect only in
// save mode.
constexpr uint32_t kOverwritePrompt = 0x2;
constexpr char kMessageTitle[] = "VxAVI helper";

// The helper's icon, shown as the small icon of dialogs with information
// pages: a page of text under a strip of film, one colour letter per pixel.
constexpr int kIconSize = 16;
constexpr const char* kIconRows[kIconSize] = {
    "kkkkkkkkkkkkkkkk", "kwkwkwkwkwkwkwkk", "kkkkkkkkkkkkkkkk", "kbbbbbkbbbbbkbbk",
    "kbybbbkbbybbkbbk", "kgggbbkbgggbkggk", "kkkkkkkkkkkkkkkk", "kwkwkwkwkwkwkwkk",
    "kkkkkkkkkkkkkkkk", "..wwwwwwwwwwww..", "..wkkkkkkkkkkw..", "..wwwwwwwwwwww..",
    "..wkkkkkkkkw.w..", "..wwwwwwwwwwww..", "..wkkkkkkw.www..", "..wwwwwwwwwwww.."};

// Colours are packed as 0xRRGGBBAA: for 'b', 0x0000FFFF gives red 0, green 0, blue 255 and alpha
// 255. Any other letter, such as '.', is fully transparent.
guint32 iconColour(char c) {
    switch (c) {
        case 'k': return 0x000000FF;
        case 'w': return 0xFFFFFFFF;
        case 'b': return 0x0000FFFF;
        case 'y': return 0xFFFF00FF;
        case 'g': return 0x008000FF;
        default: return 0x00000000;  // transparent
    }
}

GdkPixbuf* helperIcon() {
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize);
    guchar* rows = gdk_pixbuf_get_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) {
            const guint32 rgba = iconColour(kIconRows[y][x]);
            // Four bytes per pixel because the buffer has an alpha channel; rows are addressed by
            // the pixbuf's stride, which may exceed 16 × 4.
            guchar* p = rows + y * stride + x * 4;
            p[0] = guchar(rgba >> 24), p[1] = guchar(rgba >> 16), p[2] = guchar(rgba >> 8),
            p[3] = guchar(rgba);
        }
    return icon;
}

// Patterns match names whatever their letter case, as the host's system does.
gboolean matches(const GtkFileFilterInfo* info, gpointer data) {
    const auto* patterns = static_cast<const std::vector<std::string>*>(data);
    // A file without a display name is matched as the empty name.
    const char* name = info->display_name ? info->display_name : "";
    for (const std::string& p : *patterns)
        if (fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0) return TRUE;
    return FALSE;
}

// The filter's destroy notify: each filter owns its own copy of the pattern list and frees it when
// GTK drops the filter.
void freePatterns(gpointer data) {
    delete static_cast<std::vector<std::string>*>(data);
}

// State every callback reaches through its user data; it holds references to the caller's
// functions and lives on runFileDialog's stack, so it must not outlive that call.
struct Run {
    SharedDialogBlock& block;
    const std::function<void(uint32_t)>& notify;
    const std::function<bool()>& whileRunning;
    GtkWidget* dialog = nullptr;
    InfoPages* pages = nullptr;  // with the information flag
    // The path of the last selection notice: the chooser reports one
    // selection several times, the host hears of it once.
    std::optional<std::string> noticed;
};

// The selection's path into the file information, cut to its area, then the
// notice to the host.
void onSelection(GtkFileChooser* chooser, gpointer data) {
    auto* run = static_cast<Run*>(data);
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const std::string path = chosen ? chosen : "";
    g_free(chosen);
    // The optional starts empty, so the first selection, even an empty path, is always noticed.
    if (run->noticed == path) return;
    run->noticed = path;
    FileInfoRecord& info = run->block.info;
    describeFile(info, path);
    run->notify(0);  // the host stores the file's information meanwhile
    if (run->pages) run->pages->refresh(info);
}

void onPageShown(GtkNotebook*, GtkWidget*, guint, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (run->pages) run->pages->refresh(run->block.info);  // none while the dialog goes
}

gboolean serve(gpointer data) {
    auto* run = static_cast<Run*>(data);
    // Fires again on every tick while whileRunning stays false; the source lasts until runServing
    // removes it.
    if (!run->whileRunning()) gtk_dialog_response(GTK_DIALOG(run->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

// Runs a dialog modally while the helper goes on serving.
gint runServing(GtkWidget* dialog, Run& run) {
    run.dialog = dialog;
    const guint source = g_timeout_add(kServePeriodMs, serve, &run);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Removed as soon as the run ends, so serve never reaches a dialog that is about to be
    // destroyed.
    g_source_remove(source);
    return response;
}

void showError(uint32_t code, Run& run) {
    const std::string text = dialogErrorText(code);
    // A code without a text shows no box.
    if (text.empty()) return;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), kMessageTitle);
    gtk_widget_set_name(box, "dialog-error");
    // The box also runs through runServing, which points run.dialog at it, so the helper keeps
    // serving and can cancel the box too.
    runServing(box, run);
    gtk_widget_destroy(box);
}

}  // namespace

FileDialogOutcome runFileDialog(SharedDialogBlock& block,
                                const std::function<void(uint32_t)>& notify,
                                const std::function<bool()>& whileRunning) {
    // Without a display no dialog can be made, nor a message box shown.
    if (!gtk_init_check(nullptr, nullptr)) return {false, kInitializationError};
    Run run{block, notify, whileRunning, nullptr, nullptr, std::nullopt};
    const DialogRequest request = readRequest(block);
    const bool save = request.save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Several files can be chosen only when opening; saving always yields one name.
    if (!save && (request.flags & kAllowMultiSelect))
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (save && (request.flags & kOverwritePrompt))
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    const std::vector<FileFilter>& listed = request.filters;
    std::vector<GtkFileFilter*> filters;
    for (const FileFilter& f : listed) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // A custom filter on the display name, so matches applies the patterns without regard to
        // letter case instead of GTK's own pattern matching.
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, matches,
                                   new std::vector<std::string>(f.patterns), freePatterns);
        gtk_file_chooser_add_filter(chooser, filter);
        filters.push_back(filter);
    }
    // request.shownFilter is used as an unchecked index, so it must be below the number of listed
    // filters.
    if (!filters.empty()) gtk_file_chooser_set_filter(chooser, filters[request.shownFilter]);
    if (!request.initialDir.empty())
        gtk_file_chooser_set_current_folder(chooser, request.initialDir.c_str());
    const std::string& initial = request.initialFile;
    if (!initial.empty()) {
        // A name with a slash selects that file and its folder; a bare name is only typed into the
        // save field, and an open dialog ignores it.
        if (initial.find('/') != std::string::npos)
            gtk_file_chooser_set_filename(chooser, initial.c_str());
        else if (save)
            gtk_file_chooser_set_current_name(chooser, initial.c_str());
    }
    // First shown just inside the host's owner window.
    vx::dialogs::placeOnOwner(GTK_WINDOW(dialog), HWND(block.owner));
    std::unique_ptr<InfoPages> pages;
    if (request.withPages) {
        GdkPixbuf* icon = helperIcon();
        gtk_window_set_icon(GTK_WINDOW(dialog), icon);
        // The window holds its own reference to the icon, so the one made by helperIcon is dropped
        // at once.
        g_object_unref(icon);
        pages = std::make_unique<InfoPages>();
        run.pages = pages.get();
        gtk_file_chooser_set_extra_widget(chooser, pages->widget());
        pages->refresh(block.info);
        g_signal_connect(pages->widget(), "switch-page", G_CALLBACK(onPageShown), &run);
        // Selection notices are connected only with information pages, so without them the host
        // hears only the final notify(1).
        g_signal_connect(chooser, "selection-changed", G_CALLBACK(onSelection), &run);
    }

    const gint response = runServing(dialog, run);
    DialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
            // Each name is a GTK-allocated string, copied and then freed.
            choice.paths.emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        std::sort(choice.paths.begin(), choice.paths.end());  // names in their order
        GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i] == current) {
                // Indices are reported counting from firstIndex: with firstIndex 1, the second
                // filter (i = 1) is reported as 2.
                choice.filterIndex = int32_t(i + request.firstIndex);
                choice.filterPattern = patternText(listed[i]);
            }
        // A saved name without an extension takes the default one.
        if (save && !choice.paths.empty())
            choice.paths.front() = withDefaultExtension(choice.paths.front(), request.defaultExt);
    }
    run.pages = nullptr;
    // Pending events are drained after destruction so the chooser is gone from the screen before
    // write-back or an error box.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // A cancel, including one forced by serve, or an accept with no paths returns the default
    // outcome without touching the block.
    if (response != GTK_RESPONSE_ACCEPT || choice.paths.empty()) return {};
    const uint32_t error = writeBack(block, choice, request.addedFlags);
    if (error) {
        // The error box runs with the same Run, so it is also cancelled once whileRunning turns
        // false.
        showError(error, run);
        return {false, error};
    }
    // Sent only after a successful write-back; notify(0) is the per-selection notice.
    notify(1);
    return {true, kNoDialogError};
}

}  // namespace qrn::helper
