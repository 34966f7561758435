// Files of outside input (media, pictures, headers) are read only when they
// are regular files: a FIFO, a device or a socket among them would block the
// reader forever or feed it without end. The file is opened without blocking,
// checked, and then read as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vx/unique.h"

namespace vx {

// Opens a regular file for reading; an empty owner with errno set otherwise
// (EINVAL for a file that is not a regular file).
UniqueFd openInputFile(const std::string& path);
// The first `limit` bytes of a regular file (all of a shorter one); none, with
// errno set, when it cannot be opened as openInputFile opens it.
std::optional<std::string> readInputFile(const std::string& path, size_t limit);
// The same as a stdio stream ("rb").
UniqueFile openInputStream(const std::string& path);
// Whether the path names a regular file that can be opened for reading, for
// libraries that open files by name themselves.
bool isRegularInput(const std::string& path);

// Whether two names name the same file (the same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// A file as it stands: which file it is (device and inode) and its size and
// times of last change. A file written anew, in place or by putting another
// file under its name, has another stamp; one that was only read keeps it.
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file a name names (links followed); none when there is
// no such file.
std::optional<FileStamp> fileStamp(const std::string& path);

// Opens a file for writing, making it (as a regular file) when it is not
// there, without truncating it; an empty owner with errno set otherwise. A
// name that is not a regular file (a FIFO, a device, a folder) is refused at
// once, never waited on (EINVAL, or ENXIO for a FIFO nobody reads).
UniqueFd openOutputFile(const std::string& path);

// The file a write to 'path' replaces: the path itself, or the file that a
// symbolic link names (the link stays). None when that file exists and is
// not a regular file (a device, a FIFO, a folder), which a write must never
// replace, or when the links cannot be followed.
std::optional<std::string> writableTarget(const std::string& path);

}  // namespace vx
