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

CVxPreloadThread::~CVxPreloadThread() {
    stop();
}

bool CVxPreloadThread::start() {
    if (running()) return true;
    joinThread();  // a loop that ended before
    m_keepRunning = true;
    return startThread();
}

void CVxPreloadThread::stop() {
    if (running()) {
        // Waits for a request being served: the lock is held while it is.
        std::lock_guard lock(m_requestLock);
        m_keepRunning = false;
        if (m_request.previousClip) m_request.previousClip->m_ready.set();
        m_request = Request{};
        m_requestedItem = -1;
        m_requestEvent.set();
    }
    joinThread();
    m_requestEvent.reset();
}

void CVxPreloadThread::post(Request request) {
    std::lock_guard lock(m_requestLock);
    m_request = std::move(request);
    m_requestedItem = m_request.itemIndex;
    // Releasing the previous clip's last hold now waits until the worker is done with it.
    if (m_request.previousClip) m_request.previousClip->m_ready.reset();
    m_served.reset();
    m_requestEvent.set();
}

DWORD CVxPreloadThread::loop() {
    while (m_keepRunning) {
        m_requestEvent.wait();
        {
            std::lock_guard lock(m_requestLock);
            if (!m_keepRunning) break;
            if (m_request.itemIndex >= 0) {
                // The open sets the previous clip's ready event before it
                // releases that clip, which may end the clip's life.
                m_open(m_request);
                m_request = Request{};
                m_requestedItem = -1;
            }
            m_requestEvent.reset();
        }
        m_served.set();
    }
    return 0;
}

}  // namespace vx::control
