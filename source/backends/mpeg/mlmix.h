// Frame index files of MPEG videos (".mlmix"): where they are kept, how they
// are named, which one belongs to a video, and their contents. A file starts
// with a fixed 264-byte header (the media file's path, a stream-type tag, a
// version); our frame table follows it (see the README).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vx/com.h"

namespace vx::source::mlmix {

constexpr size_t kHeaderSize = 264;
constexpr size_t kMediaPathSize = 256;
constexpr uint16_t kHeaderVersion = 0x0100;
// What a header's tag says the stream is.
constexpr const char* kTagVideoOnly = "MVOS";       // MPEG-1/2 video elementary stream
constexpr const char* kTagMpeg1System = "M1SS";     // MPEG-1 system stream
constexpr const char* kTagMpeg2Program = "M2PR";    // MPEG-2 program stream (VOB)
constexpr const char* kTagMpeg2Transport = "M2TR";  // MPEG-2 transport stream
// Two video files' and index files' last-write times that differ by no more
// than this (100-ns units) belong together.
constexpr int64_t kTimeWindow = 40000000;

// The folder and name an index of `video` gets, without "_NNN.mlmix": the
// folder, then the video's name without its directory and without an
// extension of at most four characters after the dot.
std::string baseName(const std::string& folder, const std::string& video);

struct SearchResult {
    bool found = false;  // `name` is a valid index of the video
    std::string name;    // else the name a new index is to be written under
};
// The index of `video` in `folder`: the first "<base>_NNN.mlmix" (in name
// order) whose last-write time lies within kTimeWindow of the video's, that
// passes isValidIndex and whose media path names the video; else the name after the last one
// examined, or
// "<base>_000.mlmix" when there is none.
SearchResult search(const std::string& folder, const std::string& video);

// Whether the file is an index file: named ".mlmix", 264 header bytes, a
// known tag, a media path shorter than 256 bytes, version 0x0100 or later.
// `mediaPath` gets the stored path made absolute against the index's folder.
bool isValidIndex(const std::string& path, std::string* mediaPath = nullptr);

// Writes an index of `video` with the tag and our table, its media path
// relative when it lies in the same folder, and gives it the video's
// last-write time. The file appears whole or not at all. The reason for a
// failure goes to `error`.
bool write(const std::string& path, const std::string& video, const char* tag,
           std::string_view table, std::string* error);

// Our table in an index file, after its header; nullopt, with the reason,
// when the file holds none, it is damaged (its check sum does not match) or
// it says it is larger than `maxBytes` (what the video can need), which is
// refused before anything of it is read.
std::optional<std::string> readTable(const std::string& path, std::string* error,
                                     uint64_t maxBytes = UINT64_MAX);

// Whether index files in the folder may be read and written: a folder (or
// none yet) of the user or the system that no other user, and no group but
// the user's own, may write to: they could put an index there that lies
// about the video's frames. The reason goes to `why`.
bool trustedFolder(const std::string& folder, std::string* why = nullptr);

// Last-write time in 100-ns units; nullopt when the file cannot be examined.
std::optional<int64_t> lastWriteTime(const std::string& path);

}  // namespace vx::source::mlmix
