// The host's calling thread as the helper watches it: the process by a
// pidfd (so a reused process id is never taken for the host), the thread by
// its entry under /proc. Where no pidfd can be had (an old kernel, no
// descriptors left), the process is known by its start time instead, which
// a process that reuses its id does not share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "vx/unique.h"

namespace qrn::helper {

class HostThread {
public:
    // Opens a pidfd of a process: the descriptor, or -1 with errno set.
    using PidfdOpener = std::function<int(pid_t)>;

    // The thread `thread` of the living process `process`; null when that
    // process does not run or has no such thread.
    static std::unique_ptr<HostThread> watch(pid_t process, pid_t thread);
    static std::unique_ptr<HostThread> watch(pid_t process, pid_t thread,
                                             const PidfdOpener& openPidfd);
    HostThread(vx::UniqueFd pidfd, std::optional<uint64_t> startTime, pid_t process, pid_t thread)
        : m_pidfd(std::move(pidfd)), m_startTime(startTime), m_process(process), m_thread(thread) {}

    // Whether the thread still runs (the system's STILL_ACTIVE).
    bool alive() const;

private:
    bool processRuns() const;

    vx::UniqueFd m_pidfd;
    std::optional<uint64_t> m_startTime;  // only without a pidfd
    pid_t m_process;
    pid_t m_thread;
};

}  // namespace qrn::helper
