#include "hostthread.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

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

}  // namespace

std::unique_ptr<HostThread> HostThread::watch(pid_t process, pid_t thread) {
    if (process <= 0 || thread <= 0) return nullptr;
    vx::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
    if (!pidfd) return nullptr;
    auto watched = std::make_unique<HostThread>(std::move(pidfd), process, thread);
    // The thread is looked up after the pidfd is held, so both name one process.
    if (!watched->alive()) return nullptr;
    return watched;
}

bool HostThread::alive() const {
    // The process is asked again after the thread: had it ended in between,
    // the /proc entry might have been another process's by then.
    return !processEnded(m_pidfd.get()) && taskExists(m_process, m_thread) &&
           !processEnded(m_pidfd.get());
}

}  // namespace qrn::helper
