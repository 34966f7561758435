/*
 * Emulates a per-thread window message system: each thread gets a ThreadQueue of posted messages,
 * sent messages, timers and a quit flag, woken through an eventfd and put to sleep with a timerfd.
 * Windows live in one process-wide table keyed by handle, and the bits above a handle's index hold
 * the process id, so handles from other processes are handed to vx::port instead. Posting appends
 * to the owner's queue. Sending to another thread queues a SentMessage, and the sender serves its
 * own sent queue until done is set. The pump serves sent messages first, then takes posted
 * messages, WM_QUIT and due timers in that order.
 */
#include "vx/msgwin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "msgqueue.h"

namespace vx::msg {

// Both descriptors are non-blocking, so wake and drainWake never stall. A failed create leaves -1,
// which the destructor skips.
ThreadQueue::ThreadQueue() {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

ThreadQueue::~ThreadQueue() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (timerFd >= 0) ::close(timerFd);
}

// Adds one to the eventfd counter, which makes wakeFd readable for a thread blocked in poll inside
// waitForWork. Several wakes before one drain merge into a single wakeup.
void ThreadQueue::wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter still wakes the reader
}

// One read returns the whole counter and resets it to zero, so a single drain consumes any number
// of earlier wakes. Because the descriptor is non-blocking, a read with nothing written just
// fails.
void ThreadQueue::drainWake() {
    uint64_t drained;
    ssize_t n = ::read(wakeFd, &drained, sizeof drained);
    (void)n;
}

}  // namespace vx::msg

using namespace vx::msg;

namespace {

// Per-window record. lookup hands out copies, so callers use them without holding the table lock.
// queue is weak, so a window whose thread has ended does not keep its queue alive, and
// queue.lock() then returns null.
struct WindowEntry {
    WNDPROC proc;
    void* userData;
    std::weak_ptr<ThreadQueue> queue;
    pid_t thread;    // the owner thread's id
    uint64_t order;  // creation order, for enumeration
    // Starts at 0 and is touched only by GetWindowLong and SetWindowLong.
    LONG instance;   // GWL_HINSTANCE
};

// Window table of the process. Lock order: gWindowsLock before any queue lock.
std::mutex gWindowsLock;
// Keyed by the full handle: handleBase() ORed with an index.
std::unordered_map<HWND, WindowEntry> gWindows;  // guarded by gWindowsLock
// Next index CreateMessageWindow tries. It stays within 1..kIndexMask, so no handle ever has index
// 0.
uint32_t gNextIndex = 1;                         // guarded by gWindowsLock
// Only grows. threadWindows sorts by it to list windows in creation order.
uint64_t gNextOrder = 0;                         // guarded by gWindowsLock

// The process id behind this process's handles (a child made by fork has its
// own, so it is read each time).
uint32_t handleBase() {
    // The index takes the low kIndexBits bits, so ORing an index into this value forms a handle.
    // isOwnHandle compares the remaining bits with this value.
    return static_cast<uint32_t>(::getpid()) << kIndexBits;
}

// Ends the thread's queue: windows it owns disappear, senders waiting on it are released.
struct QueueHolder {
    // Created together with the holder, once per thread, on the thread's first call to
    // threadQueue.
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    // Runs at thread exit. The thread's windows are removed first, under gWindowsLock, so lookups
    // stop finding them. Then alive is set to false under the queue lock, so queueSent,
    // PostMessage and SendMessage refuse new work. Each sent message still queued is marked done
    // without result or handled being set, and its sender is woken so its SendMessage loop
    // returns.
    ~QueueHolder() {
        {
            std::lock_guard g(gWindowsLock);
            for (auto it = gWindows.begin(); it != gWindows.end();) {
                // Compares owners. Windows whose queue has already expired lock to null, never
                // equal this queue, and so stay in the table.
                if (it->second.queue.lock() == queue)
                    it = gWindows.erase(it);
                else
                    ++it;
            }
        }
        // Swapped out under this queue's lock and finished afterwards, so this queue's lock and a
        // sender's lock are never held at once.
        std::deque<std::shared_ptr<SentMessage>> orphans;
        {
            std::lock_guard g(queue->lock);
            queue->alive = false;
            orphans.swap(queue->sent);
        }
        for (auto& s : orphans) {
            std::lock_guard g(s->sender->lock);
            s->done = true;
            s->sender->wake();
        }
    }
};

// The process whose send the calling thread is handling now.
thread_local pid_t tSendingProcess = 0;

// Copies the entry out so the caller can run a window procedure without holding gWindowsLock. A
// procedure that creates or destroys windows would otherwise lock the same std::mutex twice.
bool lookup(HWND hwnd, WindowEntry& out) {
    std::lock_guard g(gWindowsLock);
    auto it = gWindows.find(hwnd);
    if (it == gWindows.end()) return false;
    out = it->second;
    return true;
}

// Milliseconds of Clock since its epoch, truncated to 32 bits, so the value wraps around.
DWORD tickCount() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// A zero hwnd matches any window. lo and hi both zero match any message. Otherwise the range is
// inclusive: lo 0x100 and hi 0x108 take 0x108 but not 0x109.
bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

// Looks the window up again at call time. A message for a window destroyed after it was queued, or
// for a window with no procedure, returns 0 without any call.
LRESULT callProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowEntry e;
    if (!lookup(hwnd, e) || !e.proc) return 0;
    return e.proc(hwnd, message, wParam, lParam);
}

}  // namespace

namespace vx::msg {

// The thread_local holder is built on a thread's first call and destroyed at thread exit, when
// QueueHolder retires the queue. The returned reference stays valid for the rest of the thread's
// life.
const std::shared_ptr<ThreadQueue>& threadQueue() {
    thread_local QueueHolder holder;
    return holder.queue;
}

// True only when the bits above the index equal this process's current base. After a fork, handles
// made in the parent count as foreign in the child.
bool isOwnHandle(HWND hwnd) {
    return (hwnd & ~kIndexMask) == handleBase();
}

// Queues a caller-built SentMessage on the window owner's queue and returns it. Returns null when
// the window is unknown, its queue is gone or the owner is no longer alive. For WM_COPYDATA,
// lParam is pointed at the message's own copy block, whose lpData refers to s->data, so both stay
// valid while s lives. An empty payload gives a null lpData and a cbData of 0.
std::shared_ptr<SentMessage> queueSent(std::shared_ptr<SentMessage> s) {
    WindowEntry e;
    if (!lookup(s->msg.hwnd, e)) return nullptr;
    auto target = e.queue.lock();
    if (!target) return nullptr;
    if (s->msg.message == WM_COPYDATA) {
        s->copy.cbData = static_cast<DWORD>(s->data.size());
        s->copy.lpData = s->data.empty() ? nullptr : s->data.data();
        s->msg.lParam = reinterpret_cast<LPARAM>(&s->copy);
    }
    std::lock_guard g(target->lock);
    if (!target->alive) return nullptr;
    target->sent.push_back(s);
    target->wake();
    return s;
}

// Collects matches under the lock and sorts them after releasing it. Order values are unique, so
// the pair sort never compares handles.
std::vector<HWND> threadWindows(pid_t tid) {
    std::vector<std::pair<uint64_t, HWND>> found;
    {
        std::lock_guard g(gWindowsLock);
        for (auto& [h, e] : gWindows)
            if (e.thread == tid) found.emplace_back(e.order, h);
    }
    std::sort(found.begin(), found.end());
    std::vector<HWND> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// 0 means no such window, and GetWindowThreadProcessId relies on that.
pid_t windowThread(HWND hwnd) {
    WindowEntry e;
    return lookup(hwnd, e) ? e.thread : 0;
}

// Pops one message at a time under the lock and runs its procedure without holding it, so the
// procedure may post or send to this same thread. Returns only when the deque is empty, so
// messages that arrive during the loop are served too. tSendingProcess is saved and restored
// around each call, so nested sends report the right process to GetSendingProcessId.
void serveSent(ThreadQueue& q) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard g(q.lock);
            if (q.sent.empty()) return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        const pid_t outer = tSendingProcess;
        tSendingProcess = s->fromProcess;
        LRESULT r = callProc(s->msg.hwnd, s->msg.message, s->msg.wParam, s->msg.lParam);
        tSendingProcess = outer;
        // The result is written under the sender's queue lock, the same lock the waiting
        // SendMessage takes to read done.
        std::lock_guard g(s->sender->lock);
        s->result = r;
        s->done = true;
        s->handled = true;
        s->sender->wake();
    }
}

}  // namespace vx::msg

namespace {

// Takes the next message for the pump: posted messages first, then WM_QUIT, then due timers.
bool takeMessage(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
    // Posted messages are searched in arrival order, and with remove false the match stays queued.
    // WM_QUIT comes out only when no window filter is given, and it ignores the message range.
    std::lock_guard g(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (matches(*it, hwnd, lo, hi)) {
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
    }
    if (q.quit && hwnd == 0) {
        *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, tickCount(), {0, 0}};
        if (remove) q.quit = false;
        return true;
    }
    auto now = Clock::now();
    for (auto& t : q.timers) {
        // wParam carries the timer id and lParam its procedure, which DispatchMessage calls
        // directly. Taking a timer reschedules it one interval from now, not from its old due
        // time, so missed ticks collapse: a 100 ms timer taken 350 ms late fires once and is due
        // again 100 ms later.
        MSG m{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), tickCount(), {0, 0}};
        if (t.due <= now && matches(m, hwnd, lo, hi)) {
            *out = m;
            if (remove) t.due = now + t.interval;
            return true;
        }
    }
    return false;
}

// Sleeps until something is queued, the earliest timer is due, or the deadline passes.
void waitForWork(ThreadQueue& q, std::optional<Clock::time_point> deadline) {
    // The wake time is the earliest of the deadline and every timer's due time. With neither, poll
    // watches only wakeFd and has no timeout.
    std::optional<Clock::time_point> wakeAt = deadline;
    {
        std::lock_guard g(q.lock);
        for (auto& t : q.timers)
            if (!wakeAt || t.due < *wakeAt) wakeAt = t.due;
    }
    // If arming the timerfd fails, poll falls back to a 1 ms timeout. The caller then re-checks
    // every millisecond instead of sleeping past the wake time.
    int timeoutMs = -1;
    if (wakeAt) {
        auto now = Clock::now();
        // Already due: return at once so the caller checks again.
        if (*wakeAt <= now) return;
        itimerspec when{};
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt->time_since_epoch());
        when.it_value.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns.count() % 1000000000);
        // steady_clock is CLOCK_MONOTONIC on Linux, so the absolute time carries over.
        if (::timerfd_settime(q.timerFd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) timeoutMs = 1;
    }
    pollfd fds[2] = {{q.wakeFd, POLLIN, 0}, {q.timerFd, POLLIN, 0}};
    int n = ::poll(fds, wakeAt ? 2 : 1, timeoutMs);
    if (n > 0) {
        // Any wake or timer expiry ends the wait, whether or not it brought matching work, and
        // callers loop to check again. Both descriptors are read so the next poll blocks again.
        if (fds[0].revents & POLLIN) q.drainWake();
        if (wakeAt && (fds[1].revents & POLLIN)) {
            uint64_t expirations;
            ssize_t r = ::read(q.timerFd, &expirations, sizeof expirations);
            (void)r;
        }
    }
}

// Counts sent messages and any posted message regardless of filter. WaitMessageTimeout therefore
// wakes for sends, although only PeekMessage and GetMessage serve them.
bool hasWork(ThreadQueue& q) {
    std::lock_guard g(q.lock);
    if (!q.posted.empty() || !q.sent.empty() || q.quit) return true;
    auto now = Clock::now();
    for (auto& t : q.timers)
        if (t.due <= now) return true;
    return false;
}

}  // namespace

// threadQueue is called before gWindowsLock is taken, so a thread's first window also creates its
// queue. The search starts at gNextIndex and skips live handles. After kIndexMask tries, every
// index has been seen taken. The owner thread id is read once per thread and cached, and each new
// window starts with instance 0.
VXPLATFORM_API HWND CreateMessageWindow(WNDPROC proc, void* userData) {
    if (!proc) return 0;
    const auto& queue = threadQueue();
    thread_local const pid_t self = ::gettid();
    std::lock_guard g(gWindowsLock);
    // Indexes go round, so a handle is reused only after all others were.
    const uint32_t base = handleBase();
    for (uint32_t tries = 0; tries < kIndexMask; ++tries) {
        const HWND h = base | gNextIndex;
        gNextIndex = gNextIndex % kIndexMask + 1;
        if (gWindows.count(h)) continue;
        gWindows[h] = WindowEntry{proc, userData, queue, self, gNextOrder++, 0};
        return h;
    }
    return 0;  // every index of this process is taken
}

// A zero handle falls through to the local table, which never holds 0, so the result is FALSE.
VXPLATFORM_API BOOL IsWindow(HWND hwnd) {
    if (hwnd && !isOwnHandle(hwnd)) return vx::port::query(hwnd).exists ? TRUE : FALSE;
    std::lock_guard g(gWindowsLock);
    return gWindows.count(hwnd) ? TRUE : FALSE;
}

// Returns null both for an unknown window and for one created with null userData.
VXPLATFORM_API void* GetWindowUserData(HWND hwnd) {
    WindowEntry e;
    return lookup(hwnd, e) ? e.userData : nullptr;
}

VXPLATFORM_API BOOL DestroyWindow(HWND hwnd) {
    WindowEntry e;
    if (!lookup(hwnd, e)) return FALSE;
    auto q = e.queue.lock();
    // The owner thread's window procedure sees WM_DESTROY. From another thread
    // (an object released away from its thread) the window is only taken out,
    // so that nothing can reach its procedure afterwards.
    if (q == threadQueue() && e.proc) e.proc(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard g(gWindowsLock);
        // The window leaves the table before its queued posts and timers are dropped from its
        // owner's queue.
        gWindows.erase(hwnd);
    }
    // No owner queue is left, so there is nothing queued to drop.
    if (!q) return TRUE;
    std::lock_guard g(q->lock);
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    return TRUE;
}

// Foreign handles go to vx::port. Local posts fail for unknown windows and for owners past thread
// exit, whose alive flag is false. A zero handle is looked up like any other and fails.
VXPLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !isOwnHandle(hwnd)) return vx::port::post(hwnd, message, wParam, lParam);
    WindowEntry e;
    if (!lookup(hwnd, e)) return FALSE;
    auto q = e.queue.lock();
    if (!q) return FALSE;
    std::lock_guard g(q->lock);
    if (!q->alive) return FALSE;
    q->posted.push_back(MSG{hwnd, message, wParam, lParam, tickCount(), {0, 0}});
    q->wake();
    return TRUE;
}

VXPLATFORM_API LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT, UINT timeoutMs, UINT_PTR* result) {
    // The flags argument is not read. timeoutMs bounds only the cross-process case, clamped to
    // INT32_MAX, while a local send goes through SendMessage, which waits until the message is
    // handled. The answer is stored in result even when it stays 0.
    LRESULT answer = 0;
    bool answered = false;
    // Another process's window: the answer tells whether the window took the
    // message; asking first whether it exists would wait without a limit.
    if (hwnd && !isOwnHandle(hwnd)) {
        answered = vx::port::sendWithin(hwnd, message, wParam, lParam,
                                        int(std::min<UINT>(timeoutMs, INT32_MAX)), answer);
    } else {
        answered = IsWindow(hwnd) != FALSE;
        if (answered) answer = SendMessage(hwnd, message, wParam, lParam);
    }
    if (result) *result = UINT_PTR(answer);
    return answered ? 1 : 0;
}

// Same-thread sends call the procedure directly, with nothing queued. Cross-thread sends queue a
// SentMessage and loop: serve this thread's own sent messages, then read done under this thread's
// lock, which the target takes before setting done. An unknown window or a dead owner returns 0.
VXPLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !isOwnHandle(hwnd)) return vx::port::send(hwnd, message, wParam, lParam);
    WindowEntry e;
    if (!lookup(hwnd, e)) return 0;
    auto target = e.queue.lock();
    const auto& self = threadQueue();
    if (!target) return 0;
    if (target == self) return e.proc(hwnd, message, wParam, lParam);
    auto s = std::make_shared<SentMessage>();
    s->msg = MSG{hwnd, message, wParam, lParam, tickCount(), {0, 0}};
    s->sender = self;
    {
        std::lock_guard g(target->lock);
        if (!target->alive) return 0;  // a dead owner fails the send at once
        target->sent.push_back(s);
        target->wake();
    }
    // While waiting, keep serving messages sent to this thread, so that two
    // threads sending to each other do not deadlock.
    for (;;) {
        serveSent(*self);
        {
            std::lock_guard g(self->lock);
            if (s->done) return s->result;
        }
        // The 100 ms limit makes the loop check done at least that often. A wake from the target
        // usually ends the wait sooner.
        waitForWork(*self, Clock::now() + std::chrono::milliseconds(100));
    }
}

// Sets a flag instead of queueing a message, so repeated calls collapse into one WM_QUIT that
// carries the last exit code. takeMessage hands it out only after matching posted messages.
VXPLATFORM_API void PostQuitMessage(int exitCode) {
    auto& q = *threadQueue();
    std::lock_guard g(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
    q.wake();
}

// Serves sent messages before looking, so a peek loop keeps cross-thread senders moving. Only the
// PM_REMOVE bit of remove is read.
VXPLATFORM_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    auto& q = *threadQueue();
    serveSent(q);
    return takeMessage(q, msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE
                                                                                      : FALSE;
}

// Returns -1 for a null msg or a filter window that does not exist, 0 when WM_QUIT is taken and 1
// otherwise. Between attempts it blocks in waitForWork with no deadline until a post, send,
// PostQuitMessage or the next timer.
VXPLATFORM_API int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    if (hwnd && !IsWindow(hwnd)) return -1;
    auto& q = *threadQueue();
    for (;;) {
        serveSent(q);
        if (takeMessage(q, msg, hwnd, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? 0 : 1;
        waitForWork(q, std::nullopt);
    }
}

// A WM_TIMER with a procedure in lParam goes to that procedure instead of the window. Thread
// timers have no window, so this is their only route. Other messages without a window are dropped
// and return 0.
VXPLATFORM_API LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) {
        if (msg && msg->message == WM_TIMER && msg->lParam)
            reinterpret_cast<TIMERPROC>(msg->lParam)(0, WM_TIMER, msg->wParam, tickCount());
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, tickCount());
        return 0;
    }
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Checks for work before the first sleep. Returns TRUE as soon as any exists and FALSE once the
// deadline has passed, while INFINITE waits until work arrives. Nothing is taken from the queue.
VXPLATFORM_API BOOL WaitMessageTimeout(DWORD milliseconds) {
    auto& q = *threadQueue();
    std::optional<Clock::time_point> deadline;
    if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (hasWork(q)) return TRUE;
        if (deadline && Clock::now() >= *deadline) return FALSE;
        waitForWork(q, deadline);
    }
}

// Dispatches everything available, then sleeps for the rest of the time and repeats until the
// deadline, returning the number dispatched. With 0 milliseconds it drains once and returns.
VXPLATFORM_API UINT PumpMessages(DWORD milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    UINT count = 0;
    MSG msg;
    for (;;) {
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the outer loop
                return count;
            }
            DispatchMessage(&msg);
            ++count;
        }
        auto now = Clock::now();
        if (now >= deadline) return count;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A remainder under one millisecond truncates to 0, and WaitMessageTimeout(0) checks once
        // and returns.
        WaitMessageTimeout(static_cast<DWORD>(left > 0 ? left : 0));
    }
}

// Window timers live on the owner's queue, thread timers on the caller's. A thread timer ignores
// the id passed in and gets one more than the largest thread-timer id above 0x7FFF, so the first
// is 0x8000 and the next 0x8001. Setting an existing window timer again replaces its interval, due
// time and procedure instead of adding a second timer.
VXPLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        WindowEntry e;
        if (!lookup(hwnd, e)) return 0;
        q = e.queue.lock();
        if (!q) return 0;
    } else {
        q = threadQueue();
    }
    // Windows raises intervals below 10 ms to 10 ms.
    auto interval = std::chrono::milliseconds(elapse < 10 ? 10 : elapse);
    std::lock_guard g(q->lock);
    if (!hwnd) {
        UINT_PTR next = 0x7FFF;
        for (auto& t : q->timers)
            if (!t.hwnd && t.id > next) next = t.id;
        id = next + 1;
    }
    for (auto& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.interval = interval;
            t.due = Clock::now() + interval;
            t.proc = proc;
            q->wake();
            // A window timer set with id 0 is stored under 0 but reported as 1.
            return hwnd ? (id ? id : 1) : id;
        }
    }
    q->timers.push_back(Timer{hwnd, id, interval, Clock::now() + interval, proc});
    q->wake();
    return hwnd ? (id ? id : 1) : id;
}

// Matches on both window and id. A thread timer needs hwnd 0 and the id SetTimer returned, and a
// window timer set with id 0 is removed with 0, not the 1 that SetTimer reported.
VXPLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        WindowEntry e;
        if (!lookup(hwnd, e)) return FALSE;
        q = e.queue.lock();
    } else {
        q = threadQueue();
    }
    if (!q) return FALSE;
    std::lock_guard g(q->lock);
    auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // A WM_TIMER already taken from the queue is not recalled, as on Windows.
    return n ? TRUE : FALSE;
}

VXPLATFORM_API DWORD GetTickCount() {
    return tickCount();
}

// Only GWL_HINSTANCE is stored. Any other index, or an unknown window, reads as 0.
VXPLATFORM_API LONG GetWindowLong(HWND hwnd, int index) {
    WindowEntry e;
    if (index != GWL_HINSTANCE || !lookup(hwnd, e)) return 0;
    return e.instance;
}

// Returns the previous value. 0 for another index or an unknown window cannot be told apart from a
// previous value of 0.
VXPLATFORM_API LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    if (index != GWL_HINSTANCE) return 0;
    std::lock_guard g(gWindowsLock);
    auto it = gWindows.find(hwnd);
    if (it == gWindows.end()) return 0;
    return std::exchange(it->second.instance, value);
}

// An unknown window returns 0 and stores 0 as its process id. Otherwise the process id is computed
// by handleProcess from the handle itself.
VXPLATFORM_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    pid_t thread = 0;
    if (hwnd && !isOwnHandle(hwnd)) {
        auto facts = vx::port::query(hwnd);
        if (facts.exists) thread = facts.thread;
    } else {
        thread = windowThread(hwnd);
    }
    if (processId) *processId = thread ? static_cast<DWORD>(handleProcess(hwnd)) : 0;
    return static_cast<DWORD>(thread);
}

// Local windows of the thread come first, in creation order. Only when none exist here is the
// thread looked up as another process's. Enumeration stops when the callback returns FALSE, and
// the result is FALSE exactly when no window was found.
VXPLATFORM_API BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
    if (!proc || threadId == 0) return FALSE;
    const auto thread = static_cast<pid_t>(threadId);
    std::vector<HWND> windows = threadWindows(thread);
    if (windows.empty()) {
        // Another process's thread: the process is the thread group it belongs to.
        pid_t process = vx::port::threadProcess(thread);
        if (process > 0 && process != ::getpid())
            windows = vx::port::threadWindows(process, thread);
    }
    for (HWND h : windows)
        if (!proc(h, lParam)) break;
    return windows.empty() ? FALSE : TRUE;
}

// Non-zero only while serveSent runs a procedure for a cross-thread send, when it holds that
// message's fromProcess. Same-thread sends leave it unchanged.
VXPLATFORM_API DWORD GetSendingProcessId() {
    return static_cast<DWORD>(tSendingProcess);
}
