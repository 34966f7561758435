// GTK made ready once per process for the dialogs.
#pragma once

#include <gtk/gtk.h>

#include <mutex>

namespace vx::dialogs {

// Whether a display could be opened.
inline bool displayReady() {
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
    return ready;
}

}  // namespace vx::dialogs
