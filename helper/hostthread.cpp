#include "hostthread.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vx/errortext.h"

namespace qrn::helper {

namespace {

bool processEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;  // readable (or an error): the process is gone
}

bool taskExists(pid_t process, pid_t thread) {
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread);
    return ::stat(path.c_str(), &st) == 0;
}

// A running process's start time in clock ticks since boot (field 22 of its
// stat line, counted after the command name, which may hold spaces and
// brackets); none for a process that is not there or has ended (a zombie).
std::optional<uint64_t> startTimeOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state;
    if (!(fields >> state) || state == "Z" || state == "X") return std::nullopt;
    constexpr int kFieldsBeforeStartTime = 18;  // ppid (4) to itrealvalue (21)
    std::string skipped;
    for (int i = 0; i < kFieldsBeforeStartTime; ++i) fields >> skipped;
    uint64_t ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

int openPidfd(pid_t process) {
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
}

}  // namespace

std::unique_ptr<HostThread> HostThread::watch(pid_t process, pid_t thread) {
    return watch(process, thread, openPidfd);
}

std::unique_ptr<HostThread> HostThread::watch(pid_t process, pid_t thread,
                                              const PidfdOpener& openPidfd) {
    if (process <= 0 || thread <= 0) return nullptr;
    vx::UniqueFd pidfd(openPidfd(process));
    std::optional<uint64_t> startTime;
    if (!pidfd) {
        const int error = errno;
        if (error != ESRCH) startTime = startTimeOf(process);
        if (!startTime) {
            std::fprintf(stderr, "qrnhlp32: host process %d is not there\n", int(process));
            return nullptr;
        }
        std::fprintf(stderr,
                     "qrnhlp32: no pidfd of host process %d (%s): the host is watched by its "
                     "start time\n",
                     int(process), vx::errorText(error).c_str());
    }
    auto watched = std::make_unique<HostThread>(std::move(pidfd), startTime, process, thread);
    // The thread is looked up after the process is held, so both name one process.
    if (!watched->alive()) {
        std::fprintf(stderr, "qrnhlp32: host thread %d of process %d is not there\n", int(thread),
                     int(process));
        return nullptr;
    }
    return watched;
}

bool HostThread::processRuns() const {
    if (m_pidfd) return !processEnded(m_pidfd.get());
    return startTimeOf(m_process) == m_startTime;
}

bool HostThread::alive() const {
    // The process is asked again after the thread: had it ended in between,
    // the /proc entry might have been another process's by then.
    return processRuns() && taskExists(m_process, m_thread) && processRuns();
}

}  // namespace qrn::helper
