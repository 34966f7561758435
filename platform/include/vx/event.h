// A manual- or auto-reset event, as the system's worker threads and clips use
// to signal one another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx {

class Event {
public:
    explicit Event(bool manualReset, bool signalled = false)
        : m_manualReset(manualReset), m_signalled(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Notifies under the lock: a waiter may destroy the event as soon as its
    // wait returns (a clip waited for before it is destroyed), which it cannot
    // do before this call has let go of the lock.
    void set() {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
        if (m_manualReset)
            m_changed.notify_all();
        else
            m_changed.notify_one();
    }
    void reset() {
        std::lock_guard lock(m_mutex);
        m_signalled = false;
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_signalled; });
        if (!m_manualReset) m_signalled = false;
    }
    // True when the event was signalled within the time.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_signalled; })) return false;
        if (!m_manualReset) m_signalled = false;
        return true;
    }
    bool isSet() {
        std::lock_guard lock(m_mutex);
        return m_signalled;
    }

private:
    std::mutex m_mutex;  // guards m_signalled
    std::condition_variable m_changed;
    const bool m_manualReset;
    bool m_signalled;
};

}  // namespace vx
