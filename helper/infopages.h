// The file-information pages shown below the file list of a dialog with the
// information flag: three read-only pages (Project, Info, Comment) filled
// from the file information the host stores for the selected file.
#pragma once

#include <gtk/gtk.h>

#include "qrn/protocol.h"

namespace qrn::helper {

class InfoPages {
public:
    // The pages, opening on Project; the widget to put into the dialog.
    InfoPages();
    GtkWidget* widget() const { return m_notebook; }
    // Shows the record's fields; the pages are enabled only while the
    // record names a file, and show nothing otherwise.
    void refresh(const FileInfoRecord& record);

private:
    struct Value {
        GtkWidget* label;
        GtkWidget* value;
        size_t offset, size;  // the field in the record
    };
    void add(GtkWidget* grid, int row, const char* caption, const char* name, size_t offset,
             size_t size, bool entry);

    GtkWidget* m_notebook;
    GtkWidget* m_pages[3];
    Value m_values[12];
    int m_count = 0;
    GtkTextBuffer* m_comment = nullptr;
    GtkWidget* m_commentView = nullptr;
};

}  // namespace qrn::helper
