/*
 * Shows a modal GTK dialog in which the user picks a video compressor and its settings. The dialog
 * is filled from a CompressorChoice and writes back into it only on OK. The combo box lists a
 * fixed uncompressed entry, then each given entry keyed by its code, so the chosen entry's id
 * becomes choice.code. The thread's messages keep being served while the dialog runs its own loop.
 * The dialog is destroyed and pending events are drained before the answer is returned.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "gtkready.h"
#include "vx/dialogs.h"

namespace vx::dialogs {
namespace {

GtkWidget* named(GtkWidget* widget, const char* name) {
    gtk_widget_set_name(widget, name);
    return widget;
}

GtkWidget* spin(int low, int high, int value, const char* name) {
    GtkWidget* s = named(gtk_spin_button_new_with_range(low, high, 1), name);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), value);
    return s;
}

}  // namespace

Answer chooseCompressor(const std::string& caption, const std::vector<CompressorEntry>& entries,
                        CompressorChoice& choice) {
    // Without a display nothing is shown and choice is left as it is.
    if (!displayReady()) return Answer::Unavailable;
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        caption.empty() ? "Video Compression" : caption.c_str(), nullptr, GTK_DIALOG_MODAL,
        "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

    // The compressors, uncompressed frames first; the current one chosen.
    GtkWidget* compressor = named(gtk_combo_box_text_new(), "compressor");
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(compressor), "DIB ", "Full Frames (Uncompressed)");
    for (const CompressorEntry& e : entries)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(compressor), e.code.c_str(),
                                  (e.name + " [" + e.code + "]").c_str());
    // When no entry carries choice.code, the uncompressed entry is selected.
    if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(compressor), choice.code.c_str()))
        gtk_combo_box_set_active(GTK_COMBO_BOX(compressor), 0);
    GtkWidget* quality =
        named(gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1), "quality");
    // choice.quality is kept at a hundred times the slider's 0–100 value: 7500 shows as 75 and is
    // read back as 7500. A negative quality starts the slider at 75.
    gtk_range_set_value(GTK_RANGE(quality), choice.quality < 0 ? 75 : choice.quality / 100.0);
    gtk_widget_set_hexpand(quality, TRUE);
    GtkWidget* keyFrames = named(gtk_check_button_new_with_label("Key frame every"), "key-frames");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keyFrames), choice.keyFrames);
    // The spin button's range starts at 1, so a stored interval below 1 is raised to 1.
    GtkWidget* keyEvery = spin(1, 100000, std::max(choice.keyEvery, 1), "key-every");
    GtkWidget* dataRate = named(gtk_check_button_new_with_label("Data rate"), "data-rate");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dataRate), choice.dataRate);
    GtkWidget* kilobytes = spin(0, 2000000, choice.kilobytesPerSecond, "kilobytes");

    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Compressor:"), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), compressor, 1, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Quality:"), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), quality, 1, 1, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), keyFrames, 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), keyEvery, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("frames"), 2, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), dataRate, 0, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), kilobytes, 1, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("KB/sec"), 2, 3, 1, 1);
    gtk_widget_show_all(dialog);

    // Held across gtk_dialog_run so that the thread's windows keep getting their messages every 10
    // ms. Its destructor stops this when the function ends.
    ServeThreadMessages serving;
    const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (confirmed) {
        const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(compressor));
        // With no active id, the uncompressed entry's code is stored.
        choice.code = id ? id : "DIB ";
        choice.quality = int(std::lround(gtk_range_get_value(GTK_RANGE(quality)) * 100));
        choice.keyFrames = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keyFrames));
        choice.keyEvery = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(keyEvery));
        choice.dataRate = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dataRate));
        choice.kilobytesPerSecond = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(kilobytes));
    }
    // Pending events are drained after destroying the dialog so that it is gone from the screen
    // before the caller continues.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return confirmed ? Answer::Confirmed : Answer::Cancelled;
}

}  // namespace vx::dialogs
