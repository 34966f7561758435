// The video list's worker: a thread that opens the playlist item playback is
// about to reach, so that the change of item finds its clip open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "vx/com.h"
#include "vx/event.h"

namespace vx::control {

class CVxVideoClip;

// A thread that runs one object's loop. The finished event is set when the
// loop has returned.
class CVxWorkerThread {
public:
    CVxWorkerThread() = default;
    CVxWorkerThread(const CVxWorkerThread&) = delete;
    CVxWorkerThread& operator=(const CVxWorkerThread&) = delete;
    // A thread still running is waited for: it cannot be ended from outside
    // without leaving its locks and objects behind, so the owner stops its
    // loop first.
    virtual ~CVxWorkerThread();

    // Starts the loop on a new thread; true when it runs (or already ran).
    bool startThread();
    bool running() const { return m_running.load(); }
    // Waits until the loop has returned and the thread is gone.
    void joinThread();
    DWORD exitCode() const { return m_exitCode.load(); }

protected:
    virtual DWORD loop() = 0;

private:
    void threadMain();

    std::thread m_thread;  // owned by the thread that starts and joins it
    std::atomic<bool> m_running{false};
    std::atomic<DWORD> m_exitCode{0};
    Event m_finished{true, true};  // manual-reset; set while no loop runs
};

class CVxPreloadThread final : public CVxWorkerThread {
public:
    struct Request {
        LONG slot = 0;
        CVxVideoClip* previousClip = nullptr;  // what the slot held when the request was posted
        std::u16string fileName;
        LONG itemIndex = -1;  // -1: no request
        LONG mode = 0;
        LONG sourceType = 0;
        LONG firstFrame = -1;  // the item's frame shown first when playback gets there
    };
    // Performs one request's open on the control. It lets go of the request's
    // previous clip (sets its ready event) before the slot releases it.
    using Open = std::function<void(const Request&)>;

    explicit CVxPreloadThread(Open open) : m_open(std::move(open)) {}
    ~CVxPreloadThread() override;

    // Starts the worker; starting a running worker does nothing.
    bool start();
    // Ends the loop and waits for the thread. A request being served is
    // finished first; one still waiting is dropped.
    void stop();

    // Hands a request to the worker (the control's thread). A request not
    // taken yet gives way to it.
    void post(Request request);
    // Whether a request waits or is being served.
    bool pending() const { return m_served.load() < m_posted.load(); }
    // The item of the pending request, -1 when none.
    LONG requestedItem() const { return m_requestedItem.load(); }
    // Waits until the last request posted has been served (or dropped).
    void waitServed();

private:
    DWORD loop() override;
    // Drops a request not taken yet (caller holds m_requestLock).
    void dropRequest();

    Open m_open;
    // Guards m_request, m_keepRunning and the writes of m_posted and m_served;
    // held while a request is served, so that a request is marked served in
    // the same hold that serves it.
    std::mutex m_requestLock;
    std::condition_variable m_changed;  // a request posted, served or dropped; the loop stopped
    Request m_request;
    bool m_keepRunning = true;
    // Requests are numbered as they are posted; a request is served when the
    // number of the last one served reaches its own. Read without the lock.
    std::atomic<uint64_t> m_posted{0};
    std::atomic<uint64_t> m_served{0};
    std::atomic<LONG> m_requestedItem{-1};  // m_request.itemIndex, readable without the lock
};

// The points of the preload work that a test hook is told of.
enum class PreloadPoint {
    kIdle,          // the worker is about to wait for its next request
    kServed,        // the worker has served a request and let go of the request lock
    kControlWaits,  // the control's thread, holding the request lock, is about to wait until served
};
// A function called at those points. It is for the tests alone, which hold
// the worker at one of them to show what the control's thread does meanwhile;
// it is not set otherwise.
using PreloadHook = void (*)(PreloadPoint point);
void setPreloadHook(PreloadHook hook);

}  // namespace vx::control
