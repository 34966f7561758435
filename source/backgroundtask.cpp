/*
 * A single worker thread sleeps on m_changed until m_task is set, runs it with the lock released,
 * then clears it and notifies; start hands over a task and wait blocks until m_task is empty
 * again.
 */
#include "backgroundtask.h"

#include <system_error>

namespace vx::source {

BackgroundTask::~BackgroundTask() {
    if (!m_worker.joinable()) return;
    wait();
    m_worker.request_stop();
    m_changed.notify_all();
}

bool BackgroundTask::start(std::function<void()> task) {
    wait();
    if (!m_worker.joinable()) {
        try {
            m_worker = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    {
        std::lock_guard guard(m_lock);
        m_task = std::move(task);
    }
    m_pending = true;
    m_changed.notify_all();
    return true;
}

void BackgroundTask::wait() {
    if (!m_pending) return;
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return !m_task; });
    m_pending = false;
}

void BackgroundTask::run(std::stop_token stop) {
    std::unique_lock guard(m_lock);
    for (;;) {
        if (!m_changed.wait(guard, stop, [this] { return bool(m_task); })) return;
        // Copied, not moved, so m_task stays set while the task runs and wait keeps blocking until
        // it is cleared afterwards.
        std::function<void()> task = m_task;
        guard.unlock();
        task();
        guard.lock();
        m_task = nullptr;
        m_changed.notify_all();
    }
}

}  // namespace vx::source
