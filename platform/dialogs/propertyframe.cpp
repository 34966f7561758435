// The frame of property pages: a GTK dialog with a notebook that gives each
// page its place, and the site through which pages speak to the frame.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>

#include "gtkready.h"
#include "vx/comptr.h"
#include "vx/dialogs.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "vx/oleauto.h"

namespace vx::dialogs {
namespace {

// The locale that every page is told through GetLocaleID.
constexpr LCID kFrameLocale = 0x0409;
constexpr int kPageBorder = 6;
// Inside the owner's window: below its top-left corner by this much.
constexpr int kOwnerInset = 4;

// What a page says to the frame: a dirty page makes Apply available.
class FrameSite final : public IPropertyPageSite {
public:
    // apply is the frame's Apply button. It is only ever made sensitive here; a page that stops
    // being dirty does not disable it again.
    explicit FrameSite(GtkWidget* apply) : m_apply(apply) {}
    FrameSite(const FrameSite&) = delete;
    FrameSite& operator=(const FrameSite&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IPropertyPageSite, this}});
    }
    ULONG AddRef() override { return m_ref.addRef(); }
    // Deletes itself when the last reference goes. The destructor is private, so nothing else can
    // delete the site directly.
    ULONG Release() override {
        const ULONG n = m_ref.release();
        if (n == 0) delete this;
        return n;
    }
    HRESULT OnStatusChange(DWORD flags) override {
        if ((flags & PROPPAGESTATUS_DIRTY) && m_apply) gtk_widget_set_sensitive(m_apply, TRUE);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* lcid) override {
        if (!lcid) return E_POINTER;
        *lcid = kFrameLocale;
        return S_OK;
    }
    // No container is offered: the out pointer is cleared and E_NOTIMPL is returned.
    HRESULT GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not handle the keystroke.
    HRESULT TranslateAccelerator(void*) override { return S_FALSE; }
    // The frame is gone: later notices change nothing.
    void detach() { m_apply = nullptr; }

private:
    ~FrameSite() = default;
    RefCount m_ref;
    GtkWidget* m_apply;
};

// Every message to the frame's message window is answered with 0; the window serves only as the
// pages' parent handle.
LRESULT frameWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// The frame's state while it is shown: its window handle for the pages, the
// places and the page that is active.
struct Frame {
    GtkWidget* dialog = nullptr;
    HWND window = 0;
    // pages and places run in parallel, one place per page. active is the index of the activated
    // page, or -1 when none is.
    std::vector<IPropertyPage*> pages;
    std::vector<GtkWidget*> places;
    int active = -1;

    void activate(int index) {
        // Activating the page already shown, or an index out of range, does nothing.
        if (index == active || index < 0 || size_t(index) >= pages.size()) return;
        deactivate();
        GtkWidget* place = places[size_t(index)];
        int x = 0, y = 0;
        // The page's rectangle is given in the dialog's coordinates because its parent, window, is
        // tied to the dialog's own X11 window.
        gtk_widget_translate_coordinates(place, dialog, 0, 0, &x, &y);
        GtkAllocation size;
        gtk_widget_get_allocation(place, &size);
        const RECT rect{x, y, x + size.width, y + size.height};
        // A page that refuses activation stays hidden and leaves no page active, since the
        // previous page was already deactivated.
        if (SUCCEEDED(pages[size_t(index)]->Activate(window, &rect, TRUE))) {
            pages[size_t(index)]->Show(1);
            active = index;
        }
    }
    void deactivate() {
        if (active < 0) return;
        // The page is hidden before Deactivate, the reverse of the order used in activate.
        pages[size_t(active)]->Show(0);
        pages[size_t(active)]->Deactivate();
        active = -1;
    }
    void applyDirty() {
        // Only pages whose IsPageDirty returns exactly S_OK are applied; any other result,
        // failures included, skips the page.
        for (IPropertyPage* page : pages)
            if (page->IsPageDirty() == S_OK) page->Apply();
    }
};

void onSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer data) {
    auto* frame = static_cast<Frame*>(data);
    // Switching is ignored until the frame's window handle exists.
    if (frame->window) frame->activate(int(index));
}

// Return anywhere but on a button presses OK, as in a system's frame.
gboolean onKey(GtkWidget* dialog, GdkEventKey* key, gpointer) {
    if (key->keyval != GDK_KEY_Return && key->keyval != GDK_KEY_KP_Enter) return FALSE;
    // When a button has focus, Return is left to the button itself.
    if (GTK_IS_BUTTON(gtk_window_get_focus(GTK_WINDOW(dialog)))) return FALSE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // TRUE keeps the key from being handled any further.
    return TRUE;
}

// Once shown, a window that reaches past its monitor's work area is moved
// (and, larger than it, made smaller) so that all of it can be reached.
gboolean keepOnScreen(GtkWidget* widget, GdkEvent*, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget));
    if (!monitor) return FALSE;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // A 500-wide window at x 1800 in a work area from 0 to 1920 keeps its width and gets fitX =
    // clamp(1800, 0, 1420) = 1420. A 2000-wide window is narrowed to 1920 and placed at 0.
    const int fitWidth = std::min(width, area.width), fitHeight = std::min(height, area.height);
    const int fitX = std::clamp(x, area.x, area.x + area.width - fitWidth);
    const int fitY = std::clamp(y, area.y, area.y + area.height - fitHeight);
    if (fitWidth != width || fitHeight != height) gtk_window_resize(window, fitWidth, fitHeight);
    if (fitX != x || fitY != y) gtk_window_move(window, fitX, fitY);
    // The handler disconnects itself, so the correction happens on the first map only. Returning
    // FALSE lets other map handlers run.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keepOnScreen), nullptr);
    return FALSE;
}

}  // namespace

void placeOnOwner(GtkWindow* window, HWND owner) {
    // With no owner, or no drawable for it, the window keeps GTK's own placement.
    const uint32_t drawable = owner ? GetWindowDrawable(owner) : 0;
    if (!drawable) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display)) return;
    // A window that is gone gives no foreign window.
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, drawable);
    if (!foreign) return;
    int x = 0, y = 0;
    gdk_window_get_origin(foreign, &x, &y);
    gtk_window_move(window, x + kOwnerInset, y + kOwnerInset);
    // Realized here so that the window has a GdkWindow to make transient for the owner's.
    gtk_widget_realize(GTK_WIDGET(window));
    gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(window)), foreign);
    // The foreign window is released once the transient link is set.
    g_object_unref(foreign);
    g_signal_connect(window, "map-event", G_CALLBACK(keepOnScreen), nullptr);
}

HRESULT showPropertyFrame(HWND owner, const std::u16string& caption,
                          const std::vector<IUnknown*>& objects,
                          const std::vector<IPropertyPage*>& pages) {
    // Null pages are rejected before any page is called or any widget is made.
    for (IPropertyPage* page : pages)
        if (!page) return E_POINTER;
    if (!displayReady()) return E_FAIL;

    // The pages describe themselves first: a page that cannot is not shown.
    std::vector<std::pair<std::string, SIZE>> described;
    for (IPropertyPage* page : pages) {
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        const HRESULT hr = page->GetPageInfo(&info);
        std::string title = info.pszTitle ? toUtf8(info.pszTitle) : std::string();
        // All three strings are freed even when GetPageInfo failed; the title is converted before
        // that.
        for (LPOLESTR text : {info.pszTitle, info.pszDocString, info.pszHelpFile})
            CoTaskMemFree(text);
        // The first failing page ends the call with its own result, before any dialog exists.
        if (FAILED(hr)) return hr;
        described.emplace_back(std::move(title), info.size);
    }

    const std::string title = toUtf8(caption) + " Properties";
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_OK",
                                                    GTK_RESPONSE_OK, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Apply", GTK_RESPONSE_APPLY, nullptr);
    gtk_widget_set_name(dialog, "property-frame");
    // Not resizable, since each page keeps a fixed size.
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* apply = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
    // Apply starts disabled and stays so until a page reports itself dirty through the site.
    gtk_widget_set_sensitive(apply, FALSE);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_widget_set_name(notebook, "pages");
    gtk_container_set_border_width(GTK_CONTAINER(notebook), kPageBorder);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), notebook);

    Frame frame;
    frame.dialog = dialog;
    frame.pages = pages;
    for (size_t i = 0; i < described.size(); ++i) {
        GtkWidget* place = gtk_drawing_area_new();
        gtk_widget_set_name(place, ("page-" + std::to_string(i)).c_str());
        // The drawing area only reserves the size from PROPPAGEINFO; the page is activated on this
        // area's rectangle.
        gtk_widget_set_size_request(place, described[i].second.cx, described[i].second.cy);
        // A page keeps its own size in a frame made wider by its buttons or a larger page.
        gtk_widget_set_halign(place, GTK_ALIGN_START);
        gtk_widget_set_valign(place, GTK_ALIGN_START);
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), place,
                                 gtk_label_new(described[i].first.c_str()));
        frame.places.push_back(place);
    }
    placeOnOwner(GTK_WINDOW(dialog), owner);

    auto* site = new FrameSite(apply);
    // SetObjects takes a non-const array, so the caller's list is copied.
    std::vector<IUnknown*> given(objects);
    for (IPropertyPage* page : pages) {
        page->SetPageSite(site);
        page->SetObjects(ULONG(given.size()), given.data());
    }
    // Shown before the X11 window is looked up, since that window exists only once the dialog is
    // realized.
    gtk_widget_show_all(dialog);
    // The pages' parent: a window handle for the frame's X11 window.
    frame.window = CreateMessageWindow(frameWindowProc, nullptr);
    GdkWindow* shown = gtk_widget_get_window(dialog);
    // If no message window could be made, or the display is not X11, pages get a handle with no
    // drawable, or no handle at all.
    if (frame.window && shown && GDK_IS_X11_WINDOW(shown))
        SetWindowDrawable(frame.window, uint32_t(gdk_x11_window_get_xid(shown)));
    // The current page is activated before switch-page is connected. frame stays on this stack
    // frame for as long as the dialog that can call onSwitchPage exists.
    frame.activate(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)));
    g_signal_connect(notebook, "switch-page", G_CALLBACK(onSwitchPage), &frame);

    g_signal_connect(dialog, "key-press-event", G_CALLBACK(onKey), nullptr);
    ServeThreadMessages serving;
    // Apply applies the dirty pages, disables Apply and runs the dialog again. OK applies and
    // closes. Cancel, closing the window or any other response closes without applying.
    for (;;) {
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (response == GTK_RESPONSE_APPLY) {
            frame.applyDirty();
            gtk_widget_set_sensitive(apply, FALSE);
            continue;
        }
        if (response == GTK_RESPONSE_OK) frame.applyDirty();
        break;
    }

    // The active page is deactivated before each page loses its objects and its site.
    frame.deactivate();
    for (IPropertyPage* page : pages) {
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
    }
    // Detached before the frame's reference is dropped, so a page still holding the site cannot
    // touch the Apply button once the dialog is destroyed.
    site->detach();
    site->Release();
    if (frame.window) {
        // The drawable is cleared before the handle is destroyed.
        SetWindowDrawable(frame.window, 0);
        DestroyWindow(frame.window);
    }
    frame.window = 0;
    // Pending events are drained so that the dialog is gone before S_OK is returned, whichever
    // button closed it.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return S_OK;
}

}  // namespace vx::dialogs
