/*
 * Opens outside input through a descriptor first, so that fstat checks the type of the very file
 * that was opened before anything is read. The stream form and the yes-or-no form both build on
 * openInputFile.
 */
#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

UniqueFd openInputFile(const std::string& path) {
    // Without blocking, so that opening a FIFO with no writer returns at once.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fd;
    struct stat st;
    // Each failure returns an empty owner, and fd closes the descriptor as it goes out of scope.
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Blocking mode is restored, so later reads wait for data as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
    return fd;
}

UniqueFile openInputStream(const std::string& path) {
    UniqueFd fd = openInputFile(path);
    if (!fd) return nullptr;
    UniqueFile file(::fdopen(fd.get(), "rb"));
    // Once fdopen succeeds, the stream owns the descriptor; if it fails, fd still owns it and
    // closes it.
    if (file) fd.release();
    return file;
}

bool isRegularInput(const std::string& path) {
    return static_cast<bool>(openInputFile(path));
}

}  // namespace vx
