// QRN32_GetDirectoryName: the GTK folder chooser, placed on the screen by the
// host's spread and position.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "guard.h"
#include "qrn/qrn32.h"

namespace {

// The folder buffer is taken to be qrn::kPathArea bytes: the start folder is read within that
// length, and a chosen path is stored only if it fits together with its terminating zero.
constexpr size_t kFolderBuffer = qrn::kPathArea;

// Where the chooser's centre goes: spread 3 splits the screen in thirds (1/6,
// 1/2, 5/6 across), any other spread in quarters (1/4, 1/2, 3/4); always half
// way down. Both values are taken within 1 to 3.
struct Placement {
    int spread;
    int position;
};

void centreOf(const Placement& p, int screenWidth, int screenHeight, int& x, int& y) {
    const int spread = std::clamp(p.spread, 1, 3);
    const int position = std::clamp(p.position, 1, 3);
    // The division comes before the multiplication, so a width of 1920 with spread 3 and position
    // 2 gives 1920 / 6 * 3 = 960, and with spread 2 and position 3 gives 1920 / 4 * 3 = 1440.
    x = spread == 3 ? screenWidth / 6 * (2 * position - 1) : screenWidth / 4 * position;
    y = screenHeight / 2;
}

// Runs on the dialog's "show" signal. It uses the primary monitor, else the first one, and leaves
// the dialog where GTK put it when there is none.
void place(GtkWidget* widget, gpointer data) {
    const auto* placement = static_cast<const Placement*>(data);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    int x = 0, y = 0;
    centreOf(*placement, screen.width, screen.height, x, y);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    // Half the window's size is subtracted, so the window's centre lands on the point; the
    // monitor's origin is added for screens that do not start at 0,0.
    gtk_window_move(GTK_WINDOW(widget), screen.x + x - width / 2, screen.y + y - height / 2);
}

}  // namespace

QRN32_API int32_t QRN32_GetDirectoryName(char* folder, uint32_t /*owner*/, const char* title,
                                         int32_t spread, int32_t position) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (!gtk_init_check(nullptr, nullptr)) return 0;  // no display
        // The signal keeps a pointer to this local, which stays valid because the dialog is
        // destroyed before the body returns.
        Placement placement{spread, position};
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title ? title : "", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        // Folders of the file system only.
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        if (folder && folder[0]) {
            const std::string start(folder, qrn::textLength(folder, kFolderBuffer));
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
        }
        g_signal_connect(dialog, "show", G_CALLBACK(place), &placement);
        int32_t stored = 0;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                // A path too long for the buffer leaves the folder unchanged and the result 0, as
                // a cancel does.
                if (folder && std::strlen(chosen) < kFolderBuffer) {
                    std::memcpy(folder, chosen, std::strlen(chosen) + 1);
                    stored = 1;
                }
                g_free(chosen);
            }
        }
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
        return stored;
    });
}
