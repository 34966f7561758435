#include "avimuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "backends/avi/stamp.h"
#include "inputfile.h"

namespace vx::writer {
namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kIndexKeyFrame = 0x10;      // idx1 flag
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;  // a list that runs to the end of the file
constexpr uint32_t kSuperEntries = 256;        // RIFF lists a stream's super index can name
constexpr uint32_t kSuperIndexBytes = 24 + 16 * kSuperEntries;
constexpr uint32_t kDmlhBytes = 248;

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The stream header's 56 bytes.
std::vector<uint8_t> strh(const StreamHeader& h) {
    std::vector<uint8_t> b;
    put32(b, h.fccType);
    put32(b, h.fccHandler);
    put32(b, h.dwFlags);
    put16(b, h.wPriority);
    put16(b, h.wLanguage);
    for (uint32_t v : {h.dwInitialFrames, h.dwScale, h.dwRate, h.dwStart, h.dwLength,
                       h.dwSuggestedBufferSize, h.dwQuality, h.dwSampleSize})
        put32(b, v);
    for (int16_t v : {h.left, h.top, h.right, h.bottom}) put16(b, uint16_t(v));
    return b;
}

// "00dc" for compressed video, "00db" for uncompressed, "00tx" for text, "00wb" else.
uint32_t chunkIdOf(int index, const MuxStream& s) {
    const char digits[2] = {char('0' + index / 10), char('0' + index % 10)};
    const char* kind = "wb";
    if (s.header.fccType == fourcc("vids")) {
        const uint32_t compression = s.format.size() >= 20
                                         ? uint32_t(s.format[16] | s.format[17] << 8 |
                                                    s.format[18] << 16 | s.format[19] << 24)
                                         : 0;
        kind = compression == 0 || compression == 3 ? "db" : "dc";  // BI_RGB, BI_BITFIELDS
    } else if (s.header.fccType == fourcc("txts")) {
        kind = "tx";
    }
    return uint32_t(uint8_t(digits[0])) | uint32_t(uint8_t(digits[1])) << 8 |
           uint32_t(uint8_t(kind[0])) << 16 | uint32_t(uint8_t(kind[1])) << 24;
}

}  // namespace

AviMuxer::Descriptor::~Descriptor() {
    if (!temp.empty()) ::unlink(temp.c_str());
}

AviMuxer::~AviMuxer() {
    if (isOpen()) close();
}

HRESULT AviMuxer::create(const std::string& path, uint64_t riffLimit) {
    if (isOpen()) close();
    m_streams.clear();
    m_segments.clear();
    m_headersWritten = m_failed = m_alwaysOpenDml = false;
    m_pos = 0;
    m_riffLimit = std::clamp<uint64_t>(riffLimit, 4096, 0xFFFF0000u);
    // The file is written under a temporary name beside its target and takes
    // the target's place with its first frame: a write that ends before it
    // leaves whatever file had that name as it was.
    const std::optional<std::string> target = writableTarget(path);
    if (!target || path.find('\0') != std::string::npos) return AVIERR_FILEOPEN;
    auto file = std::make_unique<Descriptor>();
    std::string temp = *target + ".XXXXXX";
    file->fd.reset(::mkstemp(temp.data()));
    if (!file->fd) return AVIERR_FILEOPEN;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file->fd.get(), 0666 & ~mask);
    file->temp = temp;
    m_target = *target;
    m_placed = false;
    m_file = std::move(file);
    return S_OK;
}

bool AviMuxer::place() {
    if (m_placed) return true;
    if (::rename(m_file->temp.c_str(), m_target.c_str()) != 0) return false;
    m_file->temp.clear();
    m_placed = true;
    return true;
}

int AviMuxer::addStream(MuxStream stream) {
    StreamState s;
    s.setup = std::move(stream);
    m_streams.push_back(std::move(s));
    return int(m_streams.size()) - 1;
}

int AviMuxer::addStampStream() {
    MuxStream s;
    s.header.fccType = fourcc("txts");
    s.header.dwScale = 1;
    s.header.dwRate = 1;
    s.stamp = true;
    return addStream(std::move(s));
}

bool AviMuxer::append(const std::vector<uint8_t>& bytes) {
    if (!putAt(m_pos, bytes.data(), bytes.size())) return false;
    m_pos += bytes.size();
    return true;
}

bool AviMuxer::putAt(uint64_t pos, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t n = ::pwrite(m_file->fd.get(), p, size, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        pos += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool AviMuxer::put32At(uint64_t pos, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return putAt(pos, b, 4);
}

HRESULT AviMuxer::writeHeaders() {
    for (size_t i = 0; i < m_streams.size(); ++i)
        m_streams[i].chunkId = chunkIdOf(int(i), m_streams[i].setup);
    std::vector<uint8_t> b;
    put32(b, fourcc("RIFF"));
    put32(b, kUnknownSize);
    put32(b, fourcc("AVI "));
    put32(b, fourcc("LIST"));
    const size_t hdrlSize = b.size();
    put32(b, 0);
    put32(b, fourcc("hdrl"));
    // The main header: filled in from the first video stream; counts at close.
    const StreamHeader* video = nullptr;
    for (const StreamState& s : m_streams)
        if (!video && s.setup.header.fccType == fourcc("vids")) video = &s.setup.header;
    put32(b, fourcc("avih"));
    put32(b, 56);
    m_avihPos = b.size();
    const uint64_t usPerFrame =
        video && video->dwRate ? uint64_t(video->dwScale) * 1000000 / video->dwRate : 0;
    put32(b, uint32_t(std::min<uint64_t>(usPerFrame, UINT32_MAX)));
    put32(b, 0);  // maximum bytes per second
    put32(b, 0);  // padding granularity
    put32(b, kAvifHasIndex);
    put32(b, 0);  // total frames
    put32(b, 0);  // initial frames
    put32(b, uint32_t(m_streams.size()));
    put32(b, 0);  // suggested buffer size
    put32(b, video ? uint32_t(video->right - video->left) : 0);
    put32(b, video ? uint32_t(video->bottom - video->top) : 0);
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (StreamState& s : m_streams) {
        put32(b, fourcc("LIST"));
        const size_t strlSize = b.size();
        put32(b, 0);
        put32(b, fourcc("strl"));
        put32(b, fourcc("strh"));
        put32(b, 56);
        s.headerPos = b.size();
        const auto h = strh(s.setup.header);
        b.insert(b.end(), h.begin(), h.end());
        put32(b, fourcc("strf"));
        put32(b, uint32_t(s.setup.format.size()));
        b.insert(b.end(), s.setup.format.begin(), s.setup.format.end());
        if (b.size() & 1) b.push_back(0);
        if (!s.setup.name.empty()) {
            put32(b, fourcc("strn"));
            put32(b, uint32_t(s.setup.name.size() + 1));
            b.insert(b.end(), s.setup.name.begin(), s.setup.name.end());
            b.push_back(0);
            if (b.size() & 1) b.push_back(0);
        }
        // Room for the super index, needed only when the file grows past one RIFF list.
        put32(b, fourcc("JUNK"));
        put32(b, kSuperIndexBytes);
        s.indexPos = b.size() - 8;
        b.resize(b.size() + kSuperIndexBytes, 0);
        set32(b, strlSize, uint32_t(b.size() - strlSize - 4));
    }
    put32(b, fourcc("LIST"));
    put32(b, 4 + 8 + kDmlhBytes);
    put32(b, fourcc("odml"));
    put32(b, fourcc("dmlh"));
    put32(b, kDmlhBytes);
    m_dmlhPos = b.size();
    b.resize(b.size() + kDmlhBytes, 0);
    set32(b, hdrlSize, uint32_t(b.size() - hdrlSize - 4));
    if (!append(b)) return AVIERR_FILEWRITE;
    m_headersWritten = true;
    return startSegment(true);
}

HRESULT AviMuxer::startSegment(bool first) {
    std::vector<uint8_t> b;
    Segment segment{0, 0};
    if (!first) {
        segment.riffPos = m_pos;
        put32(b, fourcc("RIFF"));
        put32(b, kUnknownSize);
        put32(b, fourcc("AVIX"));
    }
    segment.moviPos = m_pos + b.size();
    put32(b, fourcc("LIST"));
    put32(b, kUnknownSize);
    put32(b, fourcc("movi"));
    if (!append(b)) return AVIERR_FILEWRITE;
    m_segments.push_back(segment);
    return S_OK;
}

// Closes the current RIFF list: the standard indexes of an OpenDML file at the
// end of its movi list, the idx1 index after the first one, the true sizes.
HRESULT AviMuxer::endSegment(bool last) {
    const Segment segment = m_segments.back();
    const bool openDml = !last || m_segments.size() > 1 || m_alwaysOpenDml;
    if (openDml) {
        for (size_t i = 0; i < m_streams.size(); ++i) {
            StreamState& s = m_streams[i];
            if (s.segment.empty()) continue;
            if (s.superIndex.size() >= kSuperEntries) return AVIERR_FILEWRITE;
            std::vector<uint8_t> b;
            const uint32_t id = fourcc("ix00") & 0x0000FFFF;
            put32(b, id | (s.chunkId & 0x0000FFFF) << 16);
            put32(b, uint32_t(24 + 8 * s.segment.size()));
            put16(b, 2);     // longs per entry
            b.push_back(0);  // sub-type
            b.push_back(1);  // index of chunks
            put32(b, uint32_t(s.segment.size()));
            put32(b, s.chunkId);
            put64(b, segment.moviPos);  // base of the offsets
            put32(b, 0);
            for (const IndexEntry& e : s.segment) {
                put32(b, uint32_t(e.offset + 8 - segment.moviPos));
                put32(b, e.size | (e.key ? 0 : 0x80000000u));
            }
            s.superIndex.push_back({m_pos, uint32_t(b.size()), uint32_t(s.segment.size())});
            if (!append(b)) return AVIERR_FILEWRITE;
        }
    }
    if (!put32At(segment.moviPos + 4, uint32_t(m_pos - segment.moviPos - 8)))
        return AVIERR_FILEWRITE;
    if (m_segments.size() == 1) {
        // idx1: the chunks of the first RIFF list, offsets from the "movi" word.
        std::vector<uint8_t> b;
        size_t entries = 0;
        for (const StreamState& s : m_streams) entries += s.first.size();
        b.reserve(8 + 16 * entries);
        put32(b, fourcc("idx1"));
        put32(b, uint32_t(16 * entries));
        // In file order: merge the streams' lists by offset.
        std::vector<std::pair<uint64_t, size_t>> order;
        order.reserve(entries);
        for (size_t i = 0; i < m_streams.size(); ++i)
            for (size_t k = 0; k < m_streams[i].first.size(); ++k)
                order.emplace_back(m_streams[i].first[k].offset, i);
        std::sort(order.begin(), order.end());
        std::vector<size_t> next(m_streams.size(), 0);
        for (auto [offset, i] : order) {
            const IndexEntry& e = m_streams[i].first[next[i]++];
            put32(b, m_streams[i].chunkId);
            put32(b, e.key ? kIndexKeyFrame : 0);
            put32(b, uint32_t(e.offset - (segment.moviPos + 8)));
            put32(b, e.size);
        }
        if (!append(b)) return AVIERR_FILEWRITE;
    }
    if (!put32At(segment.riffPos + 4, uint32_t(m_pos - segment.riffPos - 8)))
        return AVIERR_FILEWRITE;
    for (StreamState& s : m_streams) s.segment.clear();
    return S_OK;
}

HRESULT AviMuxer::writeChunk(uint32_t id, const void* data, size_t size) {
    uint8_t head[8] = {uint8_t(id),   uint8_t(id >> 8),   uint8_t(id >> 16),   uint8_t(id >> 24),
                       uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    static const uint8_t pad = 0;
    iovec parts[3] = {
        {head, 8}, {const_cast<void*>(data), size}, {const_cast<uint8_t*>(&pad), size & 1}};
    // One system call for the whole chunk; what a short write leaves goes after it.
    ssize_t n;
    do n = ::pwritev(m_file->fd.get(), parts, 3, off_t(m_pos));
    while (n < 0 && errno == EINTR);
    if (n < 0) return AVIERR_FILEWRITE;
    size_t done = size_t(n);
    uint64_t pos = m_pos;
    for (const iovec& part : parts) {
        if (done < part.iov_len &&
            !putAt(pos + done, static_cast<const uint8_t*>(part.iov_base) + done,
                   part.iov_len - done))
            return AVIERR_FILEWRITE;
        done -= std::min(done, part.iov_len);
        pos += part.iov_len;
    }
    m_pos = pos;
    return S_OK;
}

HRESULT AviMuxer::write(int index, const void* data, size_t size, bool key) {
    if (!isOpen() || m_failed) return AVIERR_FILEWRITE;
    if (index < 0 || size_t(index) >= m_streams.size() || size > 0x7FFFFFF0u) return AVIERR_BADSIZE;
    if (!m_headersWritten) {
        if (HRESULT hr = writeHeaders(); FAILED(hr)) {
            m_failed = true;
            return hr;
        }
    }
    // A new RIFF list when this chunk (with the indexes still to come) would
    // take the current one past the limit.
    const Segment& current = m_segments.back();
    uint64_t indexes = 0;
    for (const StreamState& s : m_streams)
        indexes += 32 + 8 * (s.segment.size() + 1) +
                   (m_segments.size() == 1 ? 16 * (s.first.size() + 1) : 0);
    bool any = false;
    for (const StreamState& s : m_streams) any = any || !s.segment.empty();
    if (any && m_pos - current.riffPos + 8 + size + 1 + indexes > m_riffLimit) {
        HRESULT hr = endSegment(false);
        if (SUCCEEDED(hr)) hr = startSegment(false);
        if (FAILED(hr)) {
            m_failed = true;
            return hr;
        }
    }
    StreamState& s = m_streams[size_t(index)];
    const uint64_t at = m_pos;
    if (HRESULT hr = writeChunk(s.chunkId, data, size); FAILED(hr)) {
        // Whatever part of the chunk got out is cut off again, so that the file
        // ends after the last whole chunk.
        if (ftruncate(m_file->fd.get(), off_t(at)) != 0) m_failed = true;
        m_pos = at;
        return hr;
    }
    if (!s.setup.stamp && !place()) {
        m_failed = true;
        return AVIERR_FILEWRITE;
    }
    s.segment.push_back({at, uint32_t(size), key});
    if (m_segments.size() == 1) s.first.push_back({at, uint32_t(size), key});
    ++s.count;
    s.largest = std::max(s.largest, uint32_t(size));
    return S_OK;
}

HRESULT AviMuxer::close() {
    if (!isOpen()) return S_OK;
    if (!m_placed) {
        // Not one frame: no file is made, and a file of that name stays.
        const HRESULT hr = m_failed ? AVIERR_FILEWRITE : S_OK;
        m_file.reset();
        m_target.clear();
        return hr;
    }
    HRESULT hr = S_OK;
    if (!m_failed) {
        if (!m_headersWritten) hr = writeHeaders();
        // Stamps go last, when stream 0's record is final.
        for (size_t i = 0; SUCCEEDED(hr) && i < m_streams.size(); ++i) {
            if (!m_streams[i].setup.stamp || m_streams.size() < 2) continue;
            StreamHeader first = m_streams[0].setup.header;
            first.dwLength = m_streams[0].count;
            first.dwSuggestedBufferSize = m_streams[0].largest;
            const auto data = source::avi::stampData(first, m_streams[0].setup.name);
            hr = write(int(i), data.data(), data.size(), true);
        }
        if (SUCCEEDED(hr)) hr = endSegment(true);
        if (SUCCEEDED(hr)) {
            // The true counts in the headers.
            uint32_t largest = 0;
            for (const StreamState& s : m_streams) largest = std::max(largest, s.largest);
            bool ok = put32At(m_avihPos + 16,
                              m_streams.empty() ? 0 : uint32_t(m_streams[0].first.size())) &&
                      put32At(m_avihPos + 28, largest) &&
                      put32At(m_dmlhPos, m_streams.empty() ? 0 : m_streams[0].count);
            for (const StreamState& s : m_streams) {
                ok = ok && put32At(s.headerPos + 32, s.count) &&
                     put32At(s.headerPos + 36, s.largest);
                if (!ok || s.superIndex.empty()) continue;
                std::vector<uint8_t> b;
                put32(b, fourcc("indx"));
                put32(b, kSuperIndexBytes);
                put16(b, 4);  // longs per entry
                b.push_back(0);
                b.push_back(0);  // index of indexes
                put32(b, uint32_t(s.superIndex.size()));
                put32(b, s.chunkId);
                for (int k = 0; k < 3; ++k) put32(b, 0);
                for (const auto& e : s.superIndex) {
                    put64(b, e.offset);
                    put32(b, e.size);
                    put32(b, e.duration);
                }
                ok = putAt(s.indexPos, b.data(), b.size());
            }
            if (!ok) hr = AVIERR_FILEWRITE;
        }
    } else {
        hr = AVIERR_FILEWRITE;
    }
    // Closed here, not by the owner: a failing close is a failed write.
    if (::close(m_file->fd.release()) != 0 && SUCCEEDED(hr)) hr = AVIERR_FILEWRITE;
    m_file.reset();
    m_target.clear();
    return hr;
}

}  // namespace vx::writer
