// One worker thread that runs one task at a time for its owner: the owner
// hands it a task and later waits for it before it touches anything the task
// uses. The worker is made with the first task, so owners that never hand one
// over never have a thread.
//
// The owner declares it after everything its tasks use: it is destroyed
// first, and its destruction lets a running task finish and joins the thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vx::source {

class BackgroundTask {
public:
    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Waits for the task before, then starts this one. False when no worker
    // thread can be made (the task is then not run).
    bool start(std::function<void()> task);
    // Returns once no task is running.
    void wait();
    // Whether a task was handed over and has not been waited for.
    bool pending() const { return m_pending; }

private:
    void run(std::stop_token stop);

    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::function<void()> m_task;  // set while a task waits or runs
    bool m_pending = false;        // the owner's own: a task was started since the last wait
    std::jthread m_worker;         // last: stopped and joined first
};

}  // namespace vx::source
