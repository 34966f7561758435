// The message queues behind message windows, shared by the in-process part
// (msgwin.cpp) and the part that reaches other processes (msgport.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "vx/msgwin.h"

namespace vx::msg {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A message sent from another thread (or, through this process's port, from
// another process), waiting for the owner's answer.
struct SentMessage {
    MSG msg{};
    LRESULT result = 0;
    bool done = false;     // guarded by the sender queue's mutex
    bool handled = false;  // done by the owner (not dropped with its thread); same mutex
    std::shared_ptr<ThreadQueue> sender;
    // WM_COPYDATA from another process: the data, and the descriptor that
    // lParam points at while the owner handles the message.
    std::vector<uint8_t> data;
    COPYDATASTRUCT copy{};
    pid_t fromProcess = 0;  // 0: sent from this process
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
    TIMERPROC proc;
};

struct ThreadQueue {
    std::mutex lock;  // guards everything below
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    int wakeFd = -1;   // eventfd: something was queued
    int timerFd = -1;  // timerfd armed for the earliest timer while waiting

    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;
    void wake();
    void drainWake();
};

// The calling thread's queue, made on first use and kept for the thread's life.
const std::shared_ptr<ThreadQueue>& threadQueue();

// Runs every message sent to this thread's windows that is waiting.
void serveSent(ThreadQueue& q);

// Window handles carry the process that owns them: the process id in the high
// bits, an index of the process's own in the low ones.
inline constexpr unsigned kIndexBits = 10;
inline constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
inline pid_t handleProcess(HWND hwnd) {
    return static_cast<pid_t>(hwnd >> kIndexBits);
}
bool isOwnHandle(HWND hwnd);

// Queues a message for the owner thread of one of this process's windows,
// answered to `sender`; null when there is no such window or its thread ended.
std::shared_ptr<SentMessage> queueSent(std::shared_ptr<SentMessage> s);

// This process's windows owned by thread `tid`, in the order they were made.
std::vector<HWND> threadWindows(pid_t tid);
// Owner thread of one of this process's windows; 0 when there is none.
pid_t windowThread(HWND hwnd);

}  // namespace vx::msg

// The part that reaches other processes (msgport.cpp).
namespace vx::port {

// Synchronous send to a window of another process; 0 when it cannot be
// delivered (no such process, window or peer of this user, or the peer died).
LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same, giving up after timeoutMs (-1: never); whether the window took
// the message and answered.
bool sendWithin(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int timeoutMs,
                LRESULT& result);
BOOL post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A window of another process: whether it exists, its owner thread and the
// X11 window drawn into for it.
struct WindowFacts {
    bool exists = false;
    pid_t thread = 0;
    uint32_t drawable = 0;
};
WindowFacts query(HWND hwnd);
// The process a thread belongs to (its thread group); 0 when there is none.
pid_t threadProcess(pid_t thread);
// Top-level windows of a thread of another process, in creation order.
std::vector<HWND> threadWindows(pid_t process, pid_t thread);

}  // namespace vx::port

namespace vx::gdi {
// The X11 window drawn into for a window handle (0: none); answers queries of
// other processes about this process's windows.
uint32_t windowDrawable(HWND hwnd);
}  // namespace vx::gdi
