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

#include "guard.h"
#include "qrn/qrn32.h"
#include "vx/inputfile.h"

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
    qrn::guarded(__func__, [&] {
        const std::string p = path ? path : "";
        const qrn::PathParts parts = qrn::splitPath(p);
        store(directory, kMaxDirectory, p.substr(0, parts.nameStart));
        store(name, kMaxName, p.substr(parts.nameStart, parts.extensionStart - parts.nameStart));
        store(extension, kMaxExtension, p.substr(parts.extensionStart));
    });
}

QRN32_API char* QRN32_FileExpand(char* out, const char* path) {
    return qrn::guarded(__func__, static_cast<char*>(nullptr), [&]() -> char* {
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
    });
}

QRN32_API int32_t QRN32_FileExists(const char* path) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        struct stat st {};
        // A file that can be opened for reading; a folder is no file.
        return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path, R_OK) == 0
                   ? 1
                   : 0;
    });
}

QRN32_API int32_t QRN32_DirExists(const char* path) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        // What making it the current folder needs (a folder we may enter), asked
        // without changing the process's current folder under its other threads.
        struct stat st {};
        return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, X_OK) == 0
                   ? 1
                   : 0;
    });
}

QRN32_API int32_t QRN32_FileCreate(const char* path) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (!path) return 0;
        // Only a regular file is made or emptied: a FIFO, a device or a folder of
        // that name is refused at once instead of waited on or written into.
        const vx::UniqueFd fd = vx::openOutputFile(path);
        return fd && ::ftruncate(fd.get(), 0) == 0 ? 1 : 0;
    });
}

QRN32_API int32_t QRN32_DirCreate(const char* path) {
    return qrn::guarded(__func__, int32_t{0},
                        [&]() -> int32_t { return path && ::mkdir(path, 0777) == 0 ? 1 : 0; });
}

QRN32_API int32_t QRN32_FileDelete(const char* path) {
    return qrn::guarded(__func__, int32_t{0},
                        [&]() -> int32_t { return path && ::unlink(path) == 0 ? 1 : 0; });
}

QRN32_API int32_t QRN32_FileRename(const char* oldPath, const char* newPath) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (!oldPath || !newPath) return 0;
        // Moving never replaces a file that is there.
        if (::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return 1;
        if (errno != EXDEV) return 0;
        // Another file system: a file is copied and the original deleted (a
        // folder is not moved there).
        std::error_code error;
        if (!std::filesystem::is_regular_file(oldPath, error) ||
            !std::filesystem::copy_file(oldPath, newPath, std::filesystem::copy_options::none,
                                        error))
            return 0;
        if (::unlink(oldPath) != 0) {
            ::unlink(newPath);  // the move did not happen: no second copy is left
            return 0;
        }
        return 1;
    });
}
