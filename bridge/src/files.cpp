// The bridge's file utilities on POSIX paths: no drive letters, '/' between
// folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "qrn/qrn32.h"

namespace {

// The sizes the C library's path splitting gives each part.
constexpr size_t kMaxDirectory = 256;
constexpr size_t kMaxName = 256;
constexpr size_t kMaxExtension = 256;
constexpr size_t kMaxPath = qrn::kPathArea;

void store(char* buffer, size_t size, const std::string& text) {
    if (buffer) qrn::copyText(buffer, size, text.c_str());
}

}  // namespace

QRN32_API void QRN32_FileSplit(const char* path, char* directory, char* name, char* extension) {
    const std::string p = path ? path : "";
    const size_t slash = p.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = p.rfind('.');
    if (dot == std::string::npos || dot < nameStart) dot = p.size();
    store(directory, kMaxDirectory, p.substr(0, nameStart));
    store(name, kMaxName, p.substr(nameStart, dot - nameStart));
    store(extension, kMaxExtension, p.substr(dot));
}

QRN32_API char* QRN32_FileExpand(char* out, const char* path) {
    if (!out || !path || !*path) return nullptr;
    // The existing part of the path resolved as realpath does (links, "." and
    // ".."), the rest made absolute and normal: a file about to be made has a
    // full name too.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) return nullptr;
    auto full = std::filesystem::weakly_canonical(absolute, error);
    // A folder on the way that may not be looked into: the path made normal
    // as it stands.
    if (error) full = absolute.lexically_normal();
    const std::string text = full.string();
    if (text.size() >= kMaxPath) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

QRN32_API int32_t QRN32_FileExists(const char* path) {
    struct stat st {};
    // A file that can be opened for reading; a folder is no file.
    return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path, R_OK) == 0 ? 1
                                                                                               : 0;
}

QRN32_API int32_t QRN32_DirExists(const char* path) {
    // What making it the current folder needs (a folder we may enter), asked
    // without changing the process's current folder under its other threads.
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, X_OK) == 0 ? 1
                                                                                              : 0;
}

QRN32_API int32_t QRN32_FileCreate(const char* path) {
    if (!path) return 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

QRN32_API int32_t QRN32_DirCreate(const char* path) {
    return path && ::mkdir(path, 0777) == 0 ? 1 : 0;
}

QRN32_API int32_t QRN32_FileDelete(const char* path) {
    return path && ::unlink(path) == 0 ? 1 : 0;
}

QRN32_API int32_t QRN32_FileRename(const char* oldPath, const char* newPath) {
    if (!oldPath || !newPath) return 0;
    // Moving never replaces a file that is there.
    if (::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return 1;
    if (errno != EXDEV) return 0;
    // Another file system: a file is copied and the original deleted (a
    // folder is not moved there).
    std::error_code error;
    if (!std::filesystem::is_regular_file(oldPath, error) ||
        !std::filesystem::copy_file(oldPath, newPath, std::filesystem::copy_options::none, error))
        return 0;
    if (::unlink(oldPath) != 0) {
        ::unlink(newPath);  // the move did not happen: no second copy is left
        return 0;
    }
    return 1;
}
