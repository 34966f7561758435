// Files of outside input (media, pictures, headers) are read only when they
// are regular files: a FIFO, a device or a socket among them would block the
// reader forever or feed it without end. The file is opened without blocking,
// checked, and then read as usual.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vx {

// The one owner of a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading; an empty owner with errno set otherwise
// (EINVAL for a file that is not a regular file).
UniqueFd openInputFile(const std::string& path);
// The same as a stdio stream ("rb").
UniqueFile openInputStream(const std::string& path);
// Whether the path names a regular file that can be opened for reading, for
// libraries that open files by name themselves.
bool isRegularInput(const std::string& path);

// The file a write to 'path' replaces: the path itself, or the file that a
// symbolic link names (the link stays). None when that file exists and is
// not a regular file (a device, a FIFO, a folder), which a write must never
// replace, or when the links cannot be followed.
std::optional<std::string> writableTarget(const std::string& path);

}  // namespace vx
