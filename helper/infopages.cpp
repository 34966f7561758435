/*
 * Builds a GTK notebook of read-only pages and fills it from a FileInfoRecord. The constructor
 * makes each value widget through add, which stores the widget with its field's offset and size in
 * the record. refresh then walks those stored entries over the record's raw bytes, so no field has
 * to be named twice. The comment is the one field kept apart, in its own scrolling text view.
 */
#include "infopages.h"

#include <cstddef>
#include <string>

#include "records.h"

namespace qrn::helper {

namespace {

constexpr int kPageBorder = 8;
constexpr int kRowSpacing = 4, kColumnSpacing = 12;
constexpr int kCommentHeight = 120;
// Indexes into m_pages; they match the order in which the constructor appends the pages.
constexpr int kProjectPage = 0, kInfoPage = 1, kCommentPage = 2;

// A field as text GTK can show: the host's bytes up to their NUL, as UTF-8
// when they are, else read as Latin-1.
std::string displayText(const char* area, size_t size) {
    std::string text = areaText(area, size);
    // Valid UTF-8 is shown as it is. Anything else is read as Latin-1, where every byte maps to
    // one character: the byte 0xE9 becomes "é".
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
    gchar* converted = g_convert(text.data(), gssize(text.size()), "UTF-8", "ISO-8859-1", nullptr,
                                 nullptr, nullptr);
    // Should the conversion give nothing, the field shows empty rather than raw bytes.
    std::string out = converted ? converted : "";
    g_free(converted);
    return out;
}

GtkWidget* page(GtkWidget* notebook, const char* caption, GtkWidget* content) {
    gtk_container_set_border_width(GTK_CONTAINER(content), kPageBorder);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), content, gtk_label_new(caption));
    // Returns the page's content, the frame for Info, so the constructor can keep it in m_pages
    // for refresh.
    return content;
}

GtkWidget* grid() {
    GtkWidget* g = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(g), kRowSpacing);
    gtk_grid_set_column_spacing(GTK_GRID(g), kColumnSpacing);
    return g;
}

}  // namespace

void InfoPages::add(GtkWidget* g, int row, const char* caption, const char* name, size_t offset,
                    size_t size, bool entry) {
    GtkWidget* label = gtk_label_new_with_mnemonic(caption);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* value;
    if (entry) {
        value = gtk_entry_new();
        gtk_editable_set_editable(GTK_EDITABLE(value), FALSE);
        gtk_widget_set_hexpand(value, TRUE);
        // Only entries get a mnemonic target, so the underlined letter in "_Project:" moves focus
        // to its entry.
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), value);
    } else {
        value = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(value), 0);
        gtk_label_set_selectable(GTK_LABEL(value), TRUE);
        // Labels are selectable and end in an ellipsis, so a long path can be copied without
        // widening the dialog.
        gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
        gtk_widget_set_hexpand(value, TRUE);
    }
    gtk_widget_set_name(value, name);
    gtk_grid_attach(GTK_GRID(g), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(g), value, 1, row, 1, 1);
    // m_values has twelve slots; the constructor's eleven calls fill eleven of them, so another
    // field needs a larger array.
    m_values[m_count++] = {label, value, offset, size};
}

InfoPages::InfoPages() : m_notebook(gtk_notebook_new()) {
    gtk_widget_set_name(m_notebook, "info-pages");
    using R = FileInfoRecord;
    // Project: the project and the people.
    GtkWidget* project = grid();
    add(project, 0, "_Project:", "project", offsetof(R, project), sizeof(R::project), true);
    add(project, 1, "_Author(s):", "authors", offsetof(R, authors), sizeof(R::authors), true);
    add(project, 2, "_Modified by:", "modified-by", offsetof(R, modifiedBy), sizeof(R::modifiedBy),
        true);
    m_pages[kProjectPage] = page(m_notebook, "Project", project);
    // Info: the file and its data, in a frame.
    GtkWidget* info = grid();
    add(info, 0, "File:", "file", offsetof(R, name), sizeof(R::name), false);
    add(info, 1, "Disk:", "disk", offsetof(R, disk), sizeof(R::disk), false);
    add(info, 2, "Data file:", "data-file", offsetof(R, dataFile), sizeof(R::dataFile), false);
    add(info, 3, "Filedate:", "file-date", offsetof(R, fileDate), sizeof(R::fileDate), false);
    add(info, 4, "Filesize (data):", "file-size", offsetof(R, fileSize), sizeof(R::fileSize),
        false);
    add(info, 5, "Data version:", "data-version", offsetof(R, dataVersion), sizeof(R::dataVersion),
        false);
    add(info, 6, "Created:", "created", offsetof(R, created), sizeof(R::created), false);
    add(info, 7, "Template:", "template", offsetof(R, templateName), sizeof(R::templateName),
        false);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(frame), info);
    m_pages[kInfoPage] = page(m_notebook, "Info", frame);
    // Comment: the text, read only, scrolling.
    m_commentView = gtk_text_view_new();
    gtk_widget_set_name(m_commentView, "comment");
    gtk_text_view_set_editable(GTK_TEXT_VIEW(m_commentView), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(m_commentView), GTK_WRAP_WORD_CHAR);
    m_comment = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_commentView));
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // No horizontal scrolling, so long lines wrap; vertical scrolling appears only when the text
    // is taller than the view.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scrolled, -1, kCommentHeight);
    gtk_container_add(GTK_CONTAINER(scrolled), m_commentView);
    m_pages[kCommentPage] = page(m_notebook, "Comment", scrolled);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m_notebook), kProjectPage);
    // Shown here so the notebook appears as soon as the caller adds it to a dialog.
    gtk_widget_show_all(m_notebook);
}

void InfoPages::refresh(const FileInfoRecord& record) {
    // A record whose path is empty counts as no file: every field is cleared and greyed out.
    const bool enabled = record.path[0] != 0;
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (int i = 0; i < m_count; ++i) {
        const Value& v = m_values[i];
        const std::string text = enabled ? displayText(bytes + v.offset, v.size) : std::string();
        // Entries and labels need different setters, told apart by the widget's type.
        if (GTK_IS_ENTRY(v.value))
            gtk_entry_set_text(GTK_ENTRY(v.value), text.c_str());
        else
            gtk_label_set_text(GTK_LABEL(v.value), text.c_str());
        gtk_widget_set_sensitive(v.value, enabled);
        gtk_widget_set_sensitive(v.label, enabled);
    }
    const std::string comment =
        enabled ? displayText(record.comment, sizeof record.comment) : std::string();
    gtk_text_buffer_set_text(m_comment, comment.c_str(), gint(comment.size()));
    gtk_widget_set_sensitive(m_commentView, enabled);
    // The pages and the notebook are greyed out too, not only the fields, so tabs cannot be used
    // while no file is selected.
    for (GtkWidget* p : m_pages) gtk_widget_set_sensitive(p, enabled);
    gtk_widget_set_sensitive(m_notebook, enabled);
}

}  // namespace qrn::helper
