/*
 * Opens names only when they turn out to be regular files, and reads or describes them.
 * openRegular is the one gate for input, output, stream and probe: it opens without blocking,
 * checks the type of what was opened, then restores blocking. writableTarget follows symbolic
 * links by hand to the name a write would reach. readInputFile reads up to a limit; sameFile and
 * fileStamp compare or record stat identity.
 */
#include "vx/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace vx {

namespace {

// Used only when O_CREAT makes a new file.
constexpr mode_t kNewFileMode = 0666;  // less the umask
constexpr int64_t kNsPerSecond = 1000000000;

// Opens a name as a regular file: without blocking, so that a FIFO with
// nobody at its other end gives an answer at once, and then checked.
UniqueFd openRegular(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, kNewFileMode));
    if (!fd) return fd;
    struct stat st;
    // The opened descriptor is checked, not the name, so the type seen is that of the file
    // actually held.
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    // Later reads and writes block as usual.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return UniqueFd();
    return fd;
}

int64_t nanoseconds(const timespec& t) {
    // For example, {2, 500} gives 2000000500.
    return int64_t(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

}  // namespace

UniqueFd openInputFile(const std::string& path) {
    return openRegular(path, O_RDONLY);
}

UniqueFd openOutputFile(const std::string& path) {
    return openRegular(path, O_WRONLY | O_CREAT);
}

UniqueFile openInputStream(const std::string& path) {
    UniqueFd fd = openInputFile(path);
    if (!fd) return nullptr;
    UniqueFile file(::fdopen(fd.get(), "rb"));
    // The FILE now owns the descriptor; on failure the UniqueFd still closes it.
    if (file) fd.release();
    return file;
}

bool isRegularInput(const std::string& path) {
    return static_cast<bool>(openInputFile(path));
}

std::optional<std::string> writableTarget(const std::string& path) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;  // as the system's own limit on a path's links
    std::error_code error;
    fs::path target = path;
    for (int links = 0; fs::is_symlink(target, error); ++links) {
        const fs::path next = fs::read_symlink(target, error);
        // A failed read or more than kMaxLinks hops, as in a loop, gives no target.
        if (error || links == kMaxLinks) return std::nullopt;
        // A relative link is taken from the link's own folder.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    struct stat st;
    // A missing target passes, so the write may create it.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
    return target.string();
}

std::optional<std::string> readInputFile(const std::string& path, size_t limit) {
    UniqueFd fd = openInputFile(path);
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // No read asks past the limit; end of file or an error stops the loop with what was read.
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
    }
    return bytes;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // The same device and inode mean one file, under any names; a failed stat gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                     nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace vx
