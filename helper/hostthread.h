// The host's calling thread as the helper watches it: the process by a
// pidfd (so a reused process id is never taken for the host), the thread by
// its entry under /proc.
#pragma once

#include <sys/types.h>

#include <memory>

#include "vx/unique.h"

namespace qrn::helper {

class HostThread {
public:
    // The thread `thread` of the living process `process`; null when that
    // process does not run or has no such thread.
    static std::unique_ptr<HostThread> watch(pid_t process, pid_t thread);
    HostThread(vx::UniqueFd pidfd, pid_t process, pid_t thread)
        : m_pidfd(std::move(pidfd)), m_process(process), m_thread(thread) {}

    // Whether the thread still runs (the system's STILL_ACTIVE).
    bool alive() const;

private:
    vx::UniqueFd m_pidfd;
    pid_t m_process;
    pid_t m_thread;
};

}  // namespace qrn::helper
