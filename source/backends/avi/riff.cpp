#include "riff.h"

#include <sys/uio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vx::source::avi {
namespace {

constexpr int kMaxDepth = 8;
constexpr size_t kMaxFormatBytes = 64 * 1024;
constexpr size_t kMaxInfoBytes = 64 * 1024;
constexpr uint32_t kIndexKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr uint32_t kIndexList = 0x01;      // AVIIF_LIST
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr uint64_t kChunkHeader = 8;
// Rows read by one call (two parts each, within the system's limit of parts).
constexpr size_t kRowsPerRead = 256;
// How far a scan looks for the next chunk after one whose size is damaged.
constexpr uint64_t kResyncWindow = 64 * 1024 * 1024;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

// The stream number of a chunk id such as "01dc", or -1.
int streamOf(uint32_t id) {
    const char a = char(id & 0xFF), b = char((id >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// An id of letters, digits and spaces, as every chunk has.
bool anyChunkId(const uint8_t* head) {
    return std::all_of(head, head + 4, [](uint8_t c) { return std::isalnum(c) || c == ' '; });
}

bool isPaletteChange(uint32_t id) {
    return ((id >> 16) & 0xFFFF) == ('p' | 'c' << 8);
}

[[noreturn]] void damaged(const char* what) {
    throw std::runtime_error(std::string("AVI file: ") + what);
}

}  // namespace

RiffFile::RiffFile(const std::string& path) {
    m_file = openInputStream(path);
    if (!m_file)
        throw NotAviFile((errno == EINVAL ? "not a regular file: " : "cannot open ") + path);
    if (fseeko(m_file.get(), 0, SEEK_END) != 0) damaged("cannot seek");
    m_size = uint64_t(ftello(m_file.get()));
    parse();
}

RiffFile::~RiffFile() = default;

std::unique_ptr<RiffFile> RiffFile::fromBytes(const uint8_t* data, size_t size) {
    std::unique_ptr<RiffFile> f(new RiffFile);
    f->m_memory.assign(data, data + size);
    f->m_size = size;
    f->parse();
    return f;
}

bool RiffFile::readAt(uint64_t offset, void* out, size_t n) {
    if (offset > m_size || n > m_size - offset) return false;
    if (n == 0) return true;
    if (!m_file) {
        std::memcpy(out, m_memory.data() + offset, n);
        return true;
    }
    if (fseeko(m_file.get(), off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, m_file.get()) == n;
}

bool RiffFile::read(const Chunk& chunk, std::vector<uint8_t>& out) {
    return readPrefix(chunk, chunk.size, out);
}

bool RiffFile::chunkReadable(const Chunk& chunk) {
    // A chunk the file cannot hold is not there: nothing is allocated for it.
    if (chunk.damaged || chunk.offset < kChunkHeader || chunk.offset > m_size ||
        chunk.size > m_size - chunk.offset)
        return false;
    // The chunk's own header must agree with the index that led here.
    uint8_t head[kChunkHeader];
    return readAt(chunk.offset - kChunkHeader, head, kChunkHeader) &&
           le32(head + 4) == chunk.size && streamOf(le32(head)) >= 0;
}

bool RiffFile::readPrefix(const Chunk& chunk, size_t limit, std::vector<uint8_t>& out) {
    if (!chunkReadable(chunk)) return false;
    out.resize(std::min<size_t>(chunk.size, limit));
    return readAt(chunk.offset, out.data(), out.size());
}

bool RiffFile::readRows(const Chunk& chunk, size_t stride, size_t rowBytes, size_t rows,
                        const std::function<uint8_t*(size_t)>& row) {
    if (rowBytes > stride || (rows && stride > chunk.size / rows) || !chunkReadable(chunk))
        return false;
    if (!m_file) {
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(row(r), m_memory.data() + chunk.offset + stride * r, rowBytes);
        return true;
    }
    // The bytes between rows go to a scratch row, so that each read takes a run of rows.
    thread_local std::vector<uint8_t> gap;
    gap.resize(stride - rowBytes);
    std::vector<iovec> parts;
    parts.reserve(kRowsPerRead * 2);
    const int fd = fileno(m_file.get());
    for (size_t first = 0; first < rows; first += kRowsPerRead) {
        const size_t count = std::min(kRowsPerRead, rows - first);
        parts.clear();
        for (size_t r = first; r < first + count; ++r) {
            parts.push_back({row(r), rowBytes});
            if (!gap.empty()) parts.push_back({gap.data(), gap.size()});
        }
        // A short read (a signal, the file cut short meanwhile) goes on where it stopped.
        off_t at = off_t(chunk.offset + stride * first);
        size_t wanted = stride * count;
        size_t next = 0;
        while (wanted > 0) {
            const ssize_t n = ::preadv(fd, parts.data() + next, int(parts.size() - next), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            wanted -= size_t(n);
            for (size_t done = size_t(n); done > 0;) {
                iovec& part = parts[next];
                const size_t take = std::min(done, part.iov_len);
                part.iov_base = static_cast<uint8_t*>(part.iov_base) + take;
                part.iov_len -= take;
                done -= take;
                if (part.iov_len == 0) ++next;
            }
        }
    }
    return true;
}

void RiffFile::parse() {
    uint8_t head[12];
    if (!readAt(0, head, 12) || le32(head) != fourcc("RIFF") || le32(head + 8) != fourcc("AVI "))
        throw NotAviFile("not an AVI file");
    // The first RIFF AVI list, then any AVIX extensions of an OpenDML file.
    uint64_t pos = 0;
    while (pos + 12 <= m_size && readAt(pos, head, 12) && le32(head) == fourcc("RIFF")) {
        const uint64_t end = std::min<uint64_t>(pos + 8 + le32(head + 4), m_size);
        parseList(pos + 12, end, le32(head + 8), 0);
        pos = end + (end & 1);
    }
    if (m_streams.empty()) damaged("no streams");
    if (!m_haveOpenDmlIndex) {
        for (Stream& s : m_streams) s.chunks.clear();
        if (m_idx1Size) parseIdx1(m_idx1Begin, m_idx1Size);
    }
    // Movi lists after the last one an index covers (all of them without an
    // index) are scanned: a file whose writer stopped before it wrote the
    // indexes of its last RIFF lists still has their chunks.
    uint64_t indexedEnd = 0;
    for (const Stream& s : m_streams)
        for (const Chunk& c : s.chunks) indexedEnd = std::max(indexedEnd, c.offset + c.size);
    for (auto [begin, end] : m_movi) {
        if (begin >= indexedEnd)
            scanMovi(begin, end, 0);
        else if (m_idx1Cut && indexedEnd < end)  // the chunks after the index's last
            scanMovi(indexedEnd + (indexedEnd & 1), end, 0);
    }
}

void RiffFile::parseList(uint64_t begin, uint64_t end, uint32_t listType, int depth) {
    if (depth > kMaxDepth) return;
    uint64_t pos = begin;
    uint8_t head[12];
    while (pos + 8 <= end && readAt(pos, head, 8)) {
        const uint32_t id = le32(head), size = le32(head + 4);
        const uint64_t data = pos + 8;
        const uint64_t dataEnd =
            std::min<uint64_t>(data + size, end);  // sizes past the end are cut
        if (id == fourcc("LIST") && dataEnd >= data + 4 && readAt(data, head + 8, 4)) {
            const uint32_t type = le32(head + 8);
            if (type == fourcc("movi")) {
                m_movi.emplace_back(data + 4, dataEnd);
                if (m_moviBase == 0) m_moviBase = data;  // idx1 offsets count from the "movi" word
            } else {
                if (type == fourcc("strl")) {
                    if (m_streams.size() >= 100) damaged("too many streams");
                    m_streams.emplace_back();
                    m_currentStream = int(m_streams.size()) - 1;
                }
                parseList(data + 4, dataEnd, type, depth + 1);
                if (type == fourcc("strl")) m_currentStream = -1;
            }
        } else if (listType == fourcc("strl") && m_currentStream >= 0 && id == fourcc("indx")) {
            parseSuperIndex(m_streams[size_t(m_currentStream)], data, dataEnd - data);
        } else if (listType == fourcc("strl") && m_currentStream >= 0 &&
                   (id == fourcc("strh") || id == fourcc("strf") || id == fourcc("strn"))) {
            Stream& s = m_streams[size_t(m_currentStream)];
            const size_t n = size_t(std::min<uint64_t>(dataEnd - data, kMaxFormatBytes));
            std::vector<uint8_t> bytes(n);
            if (n && !readAt(data, bytes.data(), n)) break;
            if (id == fourcc("strh") && n >= 48) {
                StreamHeader& h = s.header;
                h.fccType = le32(&bytes[0]);
                h.fccHandler = le32(&bytes[4]);
                h.dwFlags = le32(&bytes[8]);
                h.wPriority = le16(&bytes[12]);
                h.wLanguage = le16(&bytes[14]);
                h.dwInitialFrames = le32(&bytes[16]);
                h.dwScale = le32(&bytes[20]);
                h.dwRate = le32(&bytes[24]);
                h.dwStart = le32(&bytes[28]);
                h.dwLength = le32(&bytes[32]);
                h.dwSuggestedBufferSize = le32(&bytes[36]);
                h.dwQuality = le32(&bytes[40]);
                h.dwSampleSize = le32(&bytes[44]);
                if (n >= 56) {
                    h.left = int16_t(le16(&bytes[48]));
                    h.top = int16_t(le16(&bytes[50]));
                    h.right = int16_t(le16(&bytes[52]));
                    h.bottom = int16_t(le16(&bytes[54]));
                }
            } else if (id == fourcc("strf")) {
                s.format = std::move(bytes);
            } else if (id == fourcc("strn")) {
                s.name.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t(0)));
            }
        } else if (listType == fourcc("INFO")) {
            const size_t n = size_t(std::min<uint64_t>(dataEnd - data, kMaxInfoBytes));
            std::vector<uint8_t> bytes(n);
            if (n && !readAt(data, bytes.data(), n)) break;
            m_info[id].assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t(0)));
        } else if (id == fourcc("idx1") && m_idx1Size == 0) {
            m_idx1Begin = data;
            m_idx1Size = dataEnd - data;
            m_idx1Cut = data + size > dataEnd;
        }
        if (data + size > end) break;
        pos = data + size + (size & 1);
    }
}

void RiffFile::parseIdx1(uint64_t begin, uint64_t size) {
    const uint64_t count = size / 16;
    std::vector<uint8_t> entries(size_t(count) * 16);
    if (!readAt(begin, entries.data(), entries.size())) return;
    // Offsets count from the "movi" word, or (some writers) from the file's start.
    uint64_t base = m_moviBase;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = &entries[size_t(i) * 16];
        if (le32(e + 4) & kIndexList) continue;
        uint8_t head[4];
        if (le32(e + 8) >= m_moviBase && readAt(le32(e + 8), head, 4) && le32(head) == le32(e))
            base = 0;
        break;
    }
    std::vector<uint64_t> last(m_streams.size(), 0);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = &entries[size_t(i) * 16];
        const uint32_t id = le32(e), flags = le32(e + 4), offset = le32(e + 8),
                       length = le32(e + 12);
        const int stream = streamOf(id);
        if ((flags & kIndexList) || stream < 0 || size_t(stream) >= m_streams.size()) continue;
        const uint64_t dataOffset = base + offset + 8;
        // A stream's entries follow the file's order: an index whose entries
        // repeat or run backwards is not trusted, and the movi lists are
        // scanned instead.
        if (dataOffset <= last[size_t(stream)]) {
            for (Stream& s : m_streams) {
                s.chunks.clear();
                s.paletteChanges.clear();
            }
            return;
        }
        last[size_t(stream)] = dataOffset;
        // An entry whose data lies past the end keeps its place: that frame
        // cannot be read, and the frames after it keep their numbers.
        Stream& s = m_streams[size_t(stream)];
        if (isPaletteChange(id))
            s.paletteChanges.push_back({s.chunks.size(), {dataOffset, length, false}});
        else
            s.chunks.push_back({dataOffset, length, (flags & kIndexKeyFrame) != 0});
    }
}

void RiffFile::parseSuperIndex(Stream& stream, uint64_t begin, uint64_t size) {
    uint8_t head[24];
    if (size < 24 || !readAt(begin, head, 24)) return;
    const uint16_t longsPerEntry = le16(head);
    const uint8_t type = head[3];
    const uint32_t inUse = le32(head + 4);
    if (type == kIndexOfChunks) {
        parseStandardIndex(stream, begin, size);
        return;
    }
    if (type != kIndexOfIndexes || longsPerEntry != 4) return;
    const uint64_t count = std::min<uint64_t>(inUse, (size - 24) / 16);
    std::vector<uint8_t> entries(size_t(count) * 16);
    if (!readAt(begin + 24, entries.data(), entries.size())) return;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = le64(&entries[size_t(i) * 16]);
        uint8_t chunkHead[8];
        if (!readAt(offset, chunkHead, 8)) continue;
        const uint64_t chunkSize = std::min<uint64_t>(le32(chunkHead + 4), m_size - offset - 8);
        parseStandardIndex(stream, offset + 8, chunkSize);
    }
    m_haveOpenDmlIndex = m_haveOpenDmlIndex || !stream.chunks.empty();
}

void RiffFile::parseStandardIndex(Stream& stream, uint64_t begin, uint64_t size) {
    uint8_t head[24];
    if (size < 24 || !readAt(begin, head, 24) || head[3] != kIndexOfChunks || le16(head) != 2)
        return;
    const uint64_t count = std::min<uint64_t>(le32(head + 4), (size - 24) / 8);
    const uint64_t base = le64(head + 12);
    std::vector<uint8_t> entries(size_t(count) * 8);
    if (!readAt(begin + 24, entries.data(), entries.size())) return;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t offset = le32(&entries[size_t(i) * 8]),
                       raw = le32(&entries[size_t(i) * 8 + 4]);
        const uint32_t length = raw & 0x7FFFFFFF;
        const uint64_t dataOffset = base + offset;
        // An entry whose data lies past the end keeps its place (that frame
        // cannot be read), and the frames after it keep their numbers.
        stream.chunks.push_back({dataOffset, length, (raw & 0x80000000u) == 0});
    }
}

// Without an index: the data chunks as they lie in the movi lists. Key frames
// are then unknown; only the first chunk of each stream is taken for one. A
// chunk whose size does not lead to the next chunk is damaged: it keeps its
// frame's place, and the scan goes on from the next chunk found after it.
void RiffFile::scanMovi(uint64_t begin, uint64_t end, int depth) {
    if (depth > kMaxDepth) return;
    uint64_t pos = begin;
    uint8_t head[kChunkHeader], nextHead[kChunkHeader];
    bool headRead = false;  // 'head' holds the header at 'pos' already
    while (pos + kChunkHeader <= end && (headRead || readAt(pos, head, kChunkHeader))) {
        const uint32_t id = le32(head), size = le32(head + 4);
        const uint64_t data = pos + kChunkHeader;
        const uint64_t next = data + size + (size & 1);
        // The header after the chunk is read once: to judge the size, then to go on.
        headRead = next + kChunkHeader <= end && readAt(next, nextHead, kChunkHeader);
        const bool fits = next == end || next == end + 1 || (headRead && anyChunkId(nextHead));
        if (id == fourcc("LIST")) {
            if (!fits) {
                // A list whose size is damaged: its chunks run on to the end of this one.
                scanMovi(data + 4, end, depth + 1);
                break;
            }
            scanMovi(data + 4, std::min<uint64_t>(data + size, end), depth + 1);
        } else {
            const int stream = streamOf(id);
            if (stream >= 0 && size_t(stream) < m_streams.size()) {
                Stream& s = m_streams[size_t(stream)];
                if (isPaletteChange(id)) {
                    if (fits) s.paletteChanges.push_back({s.chunks.size(), {data, size, false}});
                } else {
                    s.chunks.push_back({data, size, s.chunks.empty(), !fits});
                }
            }
        }
        if (fits) {
            pos = next;
            if (headRead) std::memcpy(head, nextHead, kChunkHeader);
            continue;
        }
        headRead = false;
        pos = nextPlausibleHeader(data, end);
        if (pos >= end) break;
    }
}

bool RiffFile::plausibleHeader(uint64_t pos, uint64_t end, bool sizeFits) {
    uint8_t head[kChunkHeader];
    if (pos + kChunkHeader > end || !readAt(pos, head, kChunkHeader)) return false;
    const uint32_t id = le32(head);
    // After a chunk, any id will do (writers put chunks of their own among
    // the data); a chunk looked for after damage must be data, an index, a
    // list or filler, and fit.
    if (!sizeFits) return anyChunkId(head);
    const bool data = streamOf(id) >= 0 && std::isalnum(head[2]) && std::isalnum(head[3]);
    const bool index =
        head[0] == 'i' && head[1] == 'x' && std::isdigit(head[2]) && std::isdigit(head[3]);
    if (!data && !index && id != fourcc("LIST") && id != fourcc("JUNK") && id != fourcc("idx1"))
        return false;
    return pos + kChunkHeader + le32(head + 4) <= end;
}

uint64_t RiffFile::nextPlausibleHeader(uint64_t from, uint64_t end) {
    const uint64_t last = std::min(end, from + kResyncWindow);
    std::vector<uint8_t> window;
    constexpr size_t kStep = 64 * 1024;
    for (uint64_t at = from + (from & 1); at + kChunkHeader <= last; at += kStep) {
        const size_t n = size_t(std::min<uint64_t>(kStep + kChunkHeader, last - at));
        window.resize(n);
        if (!readAt(at, window.data(), n)) break;
        // Chunks start on even offsets.
        for (size_t i = 0; i + kChunkHeader <= n && i < kStep; i += 2) {
            const uint8_t* h = &window[i];
            if (!(std::isdigit(h[0]) && std::isdigit(h[1])) && !(h[0] == 'L' && h[1] == 'I') &&
                !(h[0] == 'i' && h[1] == 'x') && !(h[0] == 'J' && h[1] == 'U'))
                continue;
            // A candidate counts when the chunk after it is plausible too (or it ends the list).
            const uint64_t pos = at + i;
            if (!plausibleHeader(pos, end, true)) continue;
            const uint32_t size = le32(h + 4);
            const uint64_t next = pos + kChunkHeader + size + (size & 1);
            if (next >= end || plausibleHeader(next, end, false)) return pos;
        }
    }
    return end;
}

}  // namespace vx::source::avi
