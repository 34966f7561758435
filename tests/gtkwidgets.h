// GTK dialogs in tests: finding their widgets (their own inner ones too), and
// keeping what they show as PNG files among the test artefacts (ARTEFACTS_DIR)
// for a look by eye.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace test {

// The first widget inside root (root included) that the test accepts, or none.
inline GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& accepts) {
    if (!root) return nullptr;
    if (accepts(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    struct Search {
        const std::function<bool(GtkWidget*)>& accepts;
        GtkWidget* found;
    } search{accepts, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            if (!s->found) s->found = findWidget(child, s->accepts);
        },
        &search);
    return search.found;
}

inline GtkWidget* findNamed(GtkWidget* root, const char* name) {
    return findWidget(
        root, [name](GtkWidget* w) { return std::strcmp(gtk_widget_get_name(w), name) == 0; });
}

// Keeps a picture of 0x00RRGGBB pixels (rows top first) as a PNG artefact.
inline void keepArtefact(const std::vector<uint32_t>& pixels, int width, int height,
                         const std::string& name) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* rows = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            guchar* d = rows + y * stride + x * 3;
            d[0] = guchar(p >> 16), d[1] = guchar(p >> 8), d[2] = guchar(p);
        }
    g_mkdir_with_parents(ARTEFACTS_DIR, 0755);
    gdk_pixbuf_save(picture, (std::string(ARTEFACTS_DIR) + "/" + name).c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(picture);
}

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top first
};

// A widget's window as it stands on the screen, kept as a PNG artefact too;
// empty when it has no window.
inline Screenshot keepScreenshot(GtkWidget* widget, const std::string& name) {
    Screenshot s;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return s;
    const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (!shot) return s;
    s.width = width, s.height = height;
    s.pixels.resize(size_t(width) * size_t(height));
    const guchar* rows = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = rows + y * stride + x * channels;
            s.pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    g_object_unref(shot);
    keepArtefact(s.pixels, width, height, name);
    return s;
}

}  // namespace test
