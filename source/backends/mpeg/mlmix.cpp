#include "mlmix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

#include "vx/comptr.h"
#include "vx/errortext.h"
#include "vx/inputfile.h"
#include "vx/unique.h"

namespace vx::source::mlmix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = ".mlmix";
constexpr const char* kTags[] = {kTagVideoOnly,      kTagMpeg1System, kTagMpeg2Program,
                                 kTagMpeg2Transport, "MPVA",          "LIST"};
// Our part after the header: magic, layout version, table size, the table,
// a CRC-32 of the table.
constexpr char kTableMagic[4] = {'V', 'X', 'F', 'T'};
// (Tables of layout 1 placed MPEG pictures by their times alone, those of
// layout 2 kept no temporal references to check the pictures read against,
// those of layout 3 took MPEG-2 pictures with damaged headers, and H.264
// pictures after lost reference pictures, for whole: they are built again.)
constexpr uint32_t kTableLayout = 4;
constexpr size_t kTableFraming = 4 + 4 + 8;
constexpr uint64_t kMaxTableBytes = uint64_t(1) << 30;
// The extension a base name drops: the last dot at most this far from the end.
constexpr size_t kMaxExtension = 5;
constexpr size_t kNumberDigits = 3;

uint32_t crcOf(std::string_view bytes) {
    return ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), ~0u,
                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
}
uint64_t getLe(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

std::string baseName(const std::string& folder, const std::string& video) {
    std::string name = fs::path(video).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot <= kMaxExtension) name.resize(dot);
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + name;
}

bool trustedFolder(const std::string& folder, std::string* why) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // made when written
        if (why)
            *why = std::string("the index folder cannot be reached (") + vx::errorText(errno) + ")";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why) *why = "the index folder is no folder";
        return false;
    }
    // Whoever may add files to the folder may put an index there that lies
    // about the frames: only the user and the system may.
    if (st.st_mode & S_IWOTH) {
        if (why) *why = "the index folder is open to everyone's writing";
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        if (why) *why = "the index folder belongs to another user";
        return false;
    }
    if ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()) {
        if (why) *why = "the index folder is open to a group's writing";
        return false;
    }
    return true;
}

std::optional<int64_t> lastWriteTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

SearchResult search(const std::string& folder, const std::string& video) {
    const std::string base = baseName(folder, video);
    const fs::path dir = fs::path(base).parent_path();
    const std::string prefix = fs::path(base).filename().string() + "_";
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + kNumberDigits + std::strlen(kExtension) &&
            name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(prefix.size() + kNumberDigits, std::string::npos, kExtension) == 0)
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    SearchResult result;
    result.name = base + "_000" + kExtension;
    const std::optional<int64_t> videoTime = lastWriteTime(video);
    int last = -1;
    for (const std::string& name : found) {
        const std::string full = (dir / name).string();
        const std::optional<int64_t> indexTime = lastWriteTime(full);
        std::string media;
        // Videos of one name in different folders share the index names:
        // an index is the video's only when it names the video.
        if (videoTime && indexTime && std::llabs(*indexTime - *videoTime) <= kTimeWindow &&
            isValidIndex(full, &media) && sameFile(media, video)) {
            result.found = true;
            result.name = full;
            return result;
        }
        last = std::atoi(name.substr(prefix.size(), kNumberDigits).c_str());
    }
    if (last >= 0) {
        char number[16];
        std::snprintf(number, sizeof number, "_%03d", last + 1);
        result.name = base + number + kExtension;
    }
    return result;
}

bool isValidIndex(const std::string& path, std::string* mediaPath) {
    const std::string_view ext(kExtension);
    if (path.size() < ext.size() ||
        !equalsIgnoringCase(std::string_view(path).substr(path.size() - ext.size()), ext))
        return false;
    const auto header = readInputFile(path, kHeaderSize);
    if (!header || header->size() != kHeaderSize) return false;
    const std::string_view tagField(header->data() + kMediaPathSize, 4);
    const std::string_view tag = tagField.substr(0, std::min(tagField.find('\0'), tagField.size()));
    if (std::none_of(std::begin(kTags), std::end(kTags), [&](const char* t) { return tag == t; }))
        return false;
    const size_t pathLength = std::min(header->find('\0'), kMediaPathSize);
    if (pathLength >= kMediaPathSize) return false;
    if (getLe(header->data() + kMediaPathSize + 4, 2) < kHeaderVersion) return false;
    if (mediaPath) {
        const fs::path stored(header->substr(0, pathLength));
        *mediaPath = stored.is_absolute()
                         ? stored.string()
                         : (fs::path(path).parent_path() / stored).lexically_normal().string();
    }
    return true;
}

bool write(const std::string& path, const std::string& video, const char* tag,
           std::string_view table, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const fs::path index(path), media(video);
    // Beside the index its name is enough; elsewhere the full path.
    std::error_code ec;
    const fs::path mediaAbsolute = fs::absolute(media, ec).lexically_normal();
    const fs::path indexFolder = fs::absolute(index, ec).lexically_normal().parent_path();
    const std::string stored = mediaAbsolute.parent_path() == indexFolder
                                   ? mediaAbsolute.filename().string()
                                   : mediaAbsolute.string();
    if (stored.size() >= kMediaPathSize) return fail("the video's path is too long for an index");
    struct stat videoStat {};
    if (::stat(video.c_str(), &videoStat) != 0) return fail("the video cannot be examined");

    std::string bytes(kHeaderSize, '\0');
    std::memcpy(bytes.data(), stored.data(), stored.size());
    std::memcpy(bytes.data() + kMediaPathSize, tag, 4);
    bytes[kMediaPathSize + 4] = char(kHeaderVersion & 0xFF);
    bytes[kMediaPathSize + 5] = char(kHeaderVersion >> 8);
    bytes.append(kTableMagic, 4);
    putLe(bytes, kTableLayout, 4);
    putLe(bytes, table.size(), 8);
    bytes.append(table);
    putLe(bytes, crcOf(table), 4);

    // The folder is made when missing, private to the user; an existing one
    // must be ours and closed to others when it is the user's private folder.
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return fail("cannot make the index folder: " + ec.message());
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    if (std::string why; !trustedFolder(folder.empty() ? "." : folder.string(), &why))
        return fail(why);
    // A new file of our own beside the target, renamed over it when whole:
    // readers never see half an index, and a name planted in the folder (a
    // link) is replaced, not followed.
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) return fail("cannot create a file in the index folder: " + vx::errorText(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = vx::errorText(errno);
            ::unlink(temporary.c_str());
            return fail("cannot write the index: " + why);
        }
        done += size_t(n);
    }
    // The video's last-write time, by which the index is known to be its own.
    const timespec times[2] = {videoStat.st_atim, videoStat.st_mtim};
    if (::fchmod(fd.get(), 0644) != 0 || ::futimens(fd.get(), times) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = vx::errorText(errno);
        ::unlink(temporary.c_str());
        return fail("cannot put the index in place: " + why);
    }
    return true;
}

std::optional<std::string> readTable(const std::string& path, std::string* error,
                                     uint64_t maxBytes) {
    auto fail = [&](const char* why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto front = readInputFile(path, kHeaderSize + kTableFraming);
    if (!front || front->size() != kHeaderSize + kTableFraming) return fail("no frame table");
    const char* framing = front->data() + kHeaderSize;
    if (std::memcmp(framing, kTableMagic, 4) != 0) return fail("no frame table of ours");
    if (getLe(framing + 4, 4) != kTableLayout) return fail("a frame table of another layout");
    const uint64_t size = getLe(framing + 8, 8);
    if (size > kMaxTableBytes) return fail("a frame table of an absurd size");
    if (size > maxBytes) return fail("a frame table larger than the video can need");
    auto whole = readInputFile(path, kHeaderSize + kTableFraming + size + 4 + 1);
    if (!whole || whole->size() != kHeaderSize + kTableFraming + size + 4)
        return fail("a frame table cut short or followed by more");
    const uint32_t crc = uint32_t(getLe(whole->data() + whole->size() - 4, 4));
    // The table is cut out in place: no second copy of it is made.
    whole->erase(0, kHeaderSize + kTableFraming);
    whole->resize(size);
    if (crc != crcOf(*whole)) return fail("a damaged frame table");
    return whole;
}

}  // namespace vx::source::mlmix
