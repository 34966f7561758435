// GTK made ready once per process for the dialogs.
#pragma once

#include <gtk/gtk.h>

#include <mutex>

#include "vx/msgwin.h"

namespace vx::dialogs {

// Whether a display could be opened.
inline bool displayReady() {
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
    return ready;
}

// While a dialog runs its own loop, the messages of the thread's windows
// (timers, and what other threads and processes send them) are served as a
// system's modal loop serves them.
class ServeThreadMessages {
public:
    ServeThreadMessages() : m_source(g_timeout_add(kPeriodMs, serve, nullptr)) {}
    ~ServeThreadMessages() { g_source_remove(m_source); }
    ServeThreadMessages(const ServeThreadMessages&) = delete;
    ServeThreadMessages& operator=(const ServeThreadMessages&) = delete;

private:
    static constexpr guint kPeriodMs = 10;
    static gboolean serve(gpointer) {
        PumpMessages(0);
        return G_SOURCE_CONTINUE;
    }
    guint m_source;
};

}  // namespace vx::dialogs
