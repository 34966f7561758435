#include "avimuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "avifile.h"
#include "vx/errortext.h"
#include "vx/inputfile.h"

namespace vx::writer {
namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kIndexKeyFrame = 0x10;      // idx1 flag
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;  // a list that runs to the end of the file
constexpr uint32_t kSuperEntries = 256;        // RIFF lists a stream's super index can name
constexpr uint32_t kSuperIndexBytes = 24 + 16 * kSuperEntries;
constexpr uint32_t kDmlhBytes = 248;

// A chunk's header: its id, then the size of its data.
constexpr uint64_t kSizeField = 4;
constexpr uint64_t kChunkHeaderBytes = 8;
// Fields filled in at close, as offsets into their chunk's data.
constexpr uint64_t kAvihTotalFrames = 16;
constexpr uint64_t kAvihSuggestedBuffer = 28;
constexpr uint64_t kStrhLength = 32;
constexpr uint64_t kStrhSuggestedBuffer = 36;
constexpr size_t kBiCompression = 16;          // in a BITMAPINFOHEADER
constexpr uint32_t kDeltaFrame = 0x80000000u;  // standard index: not a key frame
// What the indexes take: a standard index's chunk header and fields, and an
// entry of it; an idx1 entry.
constexpr uint64_t kStdIndexHeaderBytes = kChunkHeaderBytes + 24;
constexpr uint64_t kStdIndexEntryBytes = 8;
constexpr uint64_t kIdx1EntryBytes = 16;

// Little-endian bytes of RIFF structures. A chunk or list is opened with its
// header and a size that closing it fills in, with the pad byte that keeps
// the next one at an even offset.
class Bytes {
public:
    void u8(uint8_t v) { m_b.push_back(v); }
    void u16(uint32_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void fcc(const char (&id)[5]) { u32(fourcc(id)); }
    void raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_b.insert(m_b.end(), p, p + size);
    }
    void zeros(size_t count) { m_b.resize(m_b.size() + count, 0); }

    // Opens a chunk; the offset of its header, for close.
    size_t openChunk(uint32_t id) {
        const size_t start = m_b.size();
        u32(id);
        u32(0);
        return start;
    }
    size_t openChunk(const char (&id)[5]) { return openChunk(fourcc(id)); }
    // Opens a list ("LIST" or "RIFF") of a type.
    size_t openList(const char (&list)[5], const char (&type)[5]) {
        const size_t start = openChunk(list);
        fcc(type);
        return start;
    }
    void close(size_t start) {
        const size_t size = m_b.size() - start - kChunkHeaderBytes;
        for (size_t i = 0; i < 4; ++i) m_b[start + kSizeField + i] = uint8_t(size >> (8 * i));
        if (size & 1) u8(0);
    }

    size_t size() const { return m_b.size(); }
    const std::vector<uint8_t>& data() const { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// The stream header's 56 bytes.
void putStrh(Bytes& b, const StreamHeader& h) {
    b.u32(h.fccType);
    b.u32(h.fccHandler);
    b.u32(h.dwFlags);
    b.u16(h.wPriority);
    b.u16(h.wLanguage);
    for (uint32_t v : {h.dwInitialFrames, h.dwScale, h.dwRate, h.dwStart, h.dwLength,
                       h.dwSuggestedBufferSize, h.dwQuality, h.dwSampleSize})
        b.u32(v);
    for (int16_t v : {h.left, h.top, h.right, h.bottom}) b.u16(uint16_t(v));
}

// "00dc" for compressed video, "00db" for uncompressed, "00tx" for text, "00wb" else.
uint32_t chunkIdOf(int index, const MuxStream& s) {
    const char digits[2] = {char('0' + index / 10), char('0' + index % 10)};
    const char* kind = "wb";
    if (s.header.fccType == fourcc("vids")) {
        uint32_t compression = 0;
        if (s.format.size() >= kBiCompression + 4)
            for (size_t i = 0; i < 4; ++i)
                compression |= uint32_t(s.format[kBiCompression + i]) << (8 * i);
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
    // mkstemp makes the file for its owner alone; the video gets the
    // permissions any new file of the user would have.
    if (::fchmod(file->fd.get(), 0666 & ~mask) != 0)
        std::fprintf(stderr, "writer: %s stays readable by its owner only: %s\n", target->c_str(),
                     vx::errorText(errno).c_str());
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

bool AviMuxer::patchSize(uint64_t header, uint64_t end) {
    return put32At(header + kSizeField, uint32_t(end - header - kChunkHeaderBytes));
}

HRESULT AviMuxer::writeHeaders() {
    for (size_t i = 0; i < m_streams.size(); ++i)
        m_streams[i].chunkId = chunkIdOf(int(i), m_streams[i].setup);
    Bytes b;
    // The RIFF list's size is written when it ends.
    b.fcc("RIFF");
    b.u32(kUnknownSize);
    b.fcc("AVI ");
    const size_t hdrl = b.openList("LIST", "hdrl");
    // The main header: filled in from the first video stream; counts at close.
    const StreamHeader* video = nullptr;
    for (const StreamState& s : m_streams)
        if (!video && s.setup.header.fccType == fourcc("vids")) video = &s.setup.header;
    const size_t avih = b.openChunk("avih");
    m_avihPos = b.size();
    const uint64_t usPerFrame =
        video && video->dwRate ? uint64_t(video->dwScale) * 1000000 / video->dwRate : 0;
    b.u32(uint32_t(std::min<uint64_t>(usPerFrame, UINT32_MAX)));
    b.u32(0);  // maximum bytes per second
    b.u32(0);  // padding granularity
    b.u32(kAvifHasIndex);
    b.u32(0);  // total frames
    b.u32(0);  // initial frames
    b.u32(uint32_t(m_streams.size()));
    b.u32(0);  // suggested buffer size
    b.u32(video ? uint32_t(video->right - video->left) : 0);
    b.u32(video ? uint32_t(video->bottom - video->top) : 0);
    b.zeros(16);  // reserved
    b.close(avih);
    for (StreamState& s : m_streams) {
        const size_t strl = b.openList("LIST", "strl");
        const size_t strh = b.openChunk("strh");
        s.headerPos = b.size();
        putStrh(b, s.setup.header);
        b.close(strh);
        const size_t strf = b.openChunk("strf");
        b.raw(s.setup.format.data(), s.setup.format.size());
        b.close(strf);
        if (!s.setup.name.empty()) {
            const size_t strn = b.openChunk("strn");
            b.raw(s.setup.name.c_str(), s.setup.name.size() + 1);
            b.close(strn);
        }
        // Room for the super index, needed only when the file grows past one RIFF list.
        s.indexPos = b.size();
        const size_t junk = b.openChunk("JUNK");
        b.zeros(kSuperIndexBytes);
        b.close(junk);
        b.close(strl);
    }
    const size_t odml = b.openList("LIST", "odml");
    const size_t dmlh = b.openChunk("dmlh");
    m_dmlhPos = b.size();
    b.zeros(kDmlhBytes);
    b.close(dmlh);
    b.close(odml);
    b.close(hdrl);
    if (!append(b.data())) return AVIERR_FILEWRITE;
    m_headersWritten = true;
    return startSegment(true);
}

HRESULT AviMuxer::startSegment(bool first) {
    // Both lists run to the end of the file until the segment ends.
    Bytes b;
    Segment segment{0, 0};
    if (!first) {
        segment.riffPos = m_pos;
        b.fcc("RIFF");
        b.u32(kUnknownSize);
        b.fcc("AVIX");
    }
    segment.moviPos = m_pos + b.size();
    b.fcc("LIST");
    b.u32(kUnknownSize);
    b.fcc("movi");
    if (!append(b.data())) return AVIERR_FILEWRITE;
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
            // "ix" and the stream's two digits.
            Bytes b;
            const size_t ix =
                b.openChunk((fourcc("ix00") & 0x0000FFFF) | (s.chunkId & 0x0000FFFF) << 16);
            b.u16(2);  // longs per entry
            b.u8(0);   // sub-type
            b.u8(1);   // index of chunks
            b.u32(uint32_t(s.segment.size()));
            b.u32(s.chunkId);
            b.u64(segment.moviPos);  // base of the offsets
            b.u32(0);
            for (const IndexEntry& e : s.segment) {
                b.u32(uint32_t(e.offset + kChunkHeaderBytes - segment.moviPos));
                b.u32(e.size | (e.key ? 0 : kDeltaFrame));
            }
            b.close(ix);
            s.superIndex.push_back({m_pos, uint32_t(b.size()), uint32_t(s.segment.size())});
            if (!append(b.data())) return AVIERR_FILEWRITE;
        }
    }
    if (!patchSize(segment.moviPos, m_pos)) return AVIERR_FILEWRITE;
    if (m_segments.size() == 1) {
        // idx1: the chunks of the first RIFF list, offsets from the "movi" word.
        Bytes b;
        size_t entries = 0;
        for (const StreamState& s : m_streams) entries += s.first.size();
        const size_t idx1 = b.openChunk("idx1");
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
            b.u32(m_streams[i].chunkId);
            b.u32(e.key ? kIndexKeyFrame : 0);
            b.u32(uint32_t(e.offset - (segment.moviPos + kChunkHeaderBytes)));
            b.u32(e.size);
        }
        b.close(idx1);
        if (!append(b.data())) return AVIERR_FILEWRITE;
    }
    if (!patchSize(segment.riffPos, m_pos)) return AVIERR_FILEWRITE;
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
        indexes += kStdIndexHeaderBytes + kStdIndexEntryBytes * (s.segment.size() + 1) +
                   (m_segments.size() == 1 ? kIdx1EntryBytes * (s.first.size() + 1) : 0);
    bool any = false;
    for (const StreamState& s : m_streams) any = any || !s.segment.empty();
    const uint64_t chunkBytes = kChunkHeaderBytes + size + (size & 1);
    if (any && m_pos - current.riffPos + chunkBytes + indexes > m_riffLimit) {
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
            bool ok = put32At(m_avihPos + kAvihTotalFrames,
                              m_streams.empty() ? 0 : uint32_t(m_streams[0].first.size())) &&
                      put32At(m_avihPos + kAvihSuggestedBuffer, largest) &&
                      put32At(m_dmlhPos, m_streams.empty() ? 0 : m_streams[0].count);
            for (const StreamState& s : m_streams) {
                ok = ok && put32At(s.headerPos + kStrhLength, s.count) &&
                     put32At(s.headerPos + kStrhSuggestedBuffer, s.largest);
                if (!ok || s.superIndex.empty()) continue;
                // The super index takes the place of the JUNK chunk kept for it.
                Bytes b;
                const size_t indx = b.openChunk("indx");
                b.u16(4);  // longs per entry
                b.u8(0);
                b.u8(0);  // index of indexes
                b.u32(uint32_t(s.superIndex.size()));
                b.u32(s.chunkId);
                b.zeros(12);  // reserved
                for (const auto& e : s.superIndex) {
                    b.u64(e.offset);
                    b.u32(e.size);
                    b.u32(e.duration);
                }
                b.zeros(kChunkHeaderBytes + kSuperIndexBytes - b.size());
                b.close(indx);
                ok = putAt(s.indexPos, b.data().data(), b.size());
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
