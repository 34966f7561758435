#include "preloadthread.h"

#include <system_error>

#include "videoclip.h"

namespace vx::control {

CVxWorkerThread::~CVxWorkerThread() {
    joinThread();
}

bool CVxWorkerThread::startThread() {
    if (m_thread.joinable()) return true;
    m_finished.reset();
    m_running = true;
    try {
        m_thread = std::thread(&CVxWorkerThread::threadMain, this);
    } catch (const std::system_error&) {
        m_running = false;
        m_finished.set();
        return false;
    }
    return true;
}

void CVxWorkerThread::joinThread() {
    if (!m_thread.joinable()) return;
    m_finished.wait();
    m_thread.join();
}

void CVxWorkerThread::threadMain() {
    m_exitCode = loop();
    m_running = false;
    m_finished.set();
}

namespace {

// Set by tests only (see setPreloadHook); read by every preload worker.
std::atomic<PreloadHook> gPreloadHook{nullptr};

void reach(PreloadPoint point) {
    if (PreloadHook hook = gPreloadHook) hook(point);
}

}  // namespace

void setPreloadHook(PreloadHook hook) {
    gPreloadHook = hook;
}

CVxPreloadThread::~CVxPreloadThread() {
    stop();
}

bool CVxPreloadThread::start() {
    if (running()) return true;
    joinThread();  // a loop that ended before
    {
        std::lock_guard lock(m_requestLock);
        m_keepRunning = true;
    }
    return startThread();
}

void CVxPreloadThread::dropRequest() {
    if (m_request.previousClip) m_request.previousClip->m_ready.set();
    m_request = Request{};
    m_requestedItem = -1;
    m_served = m_posted.load();
}

void CVxPreloadThread::stop() {
    {
        // Waits for a request being served: the lock is held while it is.
        std::lock_guard lock(m_requestLock);
        m_keepRunning = false;
        dropRequest();
    }
    m_changed.notify_all();
    joinThread();
}

void CVxPreloadThread::post(Request request) {
    {
        std::lock_guard lock(m_requestLock);
        // The worker takes and serves a request in one hold of the lock: one
        // not served yet has not been taken either.
        if (pending()) dropRequest();
        m_request = std::move(request);
        m_requestedItem = m_request.itemIndex;
        // Releasing the previous clip's last hold now waits until the worker is done with it.
        if (m_request.previousClip) m_request.previousClip->m_ready.reset();
        ++m_posted;
    }
    m_changed.notify_all();
}

void CVxPreloadThread::waitServed() {
    std::unique_lock lock(m_requestLock);
    const uint64_t number = m_posted;
    if (m_served >= number) return;
    reach(PreloadPoint::kControlWaits);
    m_changed.wait(lock, [&] { return m_served >= number; });
}

DWORD CVxPreloadThread::loop() {
    for (;;) {
        reach(PreloadPoint::kIdle);
        {
            std::unique_lock lock(m_requestLock);
            m_changed.wait(lock, [this] { return !m_keepRunning || pending(); });
            if (!m_keepRunning) break;
            const uint64_t number = m_posted;
            if (m_request.itemIndex >= 0) {
                // The open sets the previous clip's ready event before it
                // releases that clip, which may end the clip's life.
                m_open(m_request);
            }
            m_request = Request{};
            m_requestedItem = -1;
            m_served = number;
        }
        m_changed.notify_all();
        reach(PreloadPoint::kServed);
    }
    return 0;
}

}  // namespace vx::control
