#include "mpeg4order.h"

#include "mpegpicture.h"

namespace vx::source::avi {
namespace {

constexpr uint8_t kVopStart = 0xB6;
constexpr uint8_t kUserDataStart = 0xB2;
constexpr uint8_t kFirstVolStart = 0x20, kLastVolStart = 0x2F;
constexpr unsigned kExtendedPixelAspect = 15;
constexpr unsigned kGreyscaleShape = 3;
constexpr int kVbvParameterBits = 79;  // bit rate, buffer size and occupancy with their markers
const char kVopTypes[4] = {'I', 'P', 'B', 'S'};
// MPEG-1/2 picture coding types I, P and B (D-pictures are not read).
const char kPictureTypes[4] = {0, 'I', 'P', 'B'};

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}
    unsigned read(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    unsigned bit() {
        if (m_pos >= m_bits) {
            m_overrun = true;
            return 0;
        }
        const unsigned b = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return b;
    }
    bool overrun() const { return m_overrun; }

private:
    const uint8_t* m_data;
    size_t m_bits, m_pos = 0;
    bool m_overrun = false;
};

// Calls 'f' with the code, the bytes after it and the place of each start
// code (00 00 01 xx).
template <typename F>
void forEachStartCode(const uint8_t* data, size_t size, F f) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        f(data[i + 3], data + i + 4, size - i - 4, i);
        i += 3;
    }
}

}  // namespace

bool isPackedMpeg4(const uint8_t* data, size_t size) {
    bool packed = false;
    forEachStartCode(data, size, [&](uint8_t code, const uint8_t* p, size_t n, size_t) {
        if (code != kUserDataStart) return;
        size_t length = 0;
        while (length < n && p[length] >= 0x20 && p[length] < 0x7F) ++length;
        if (length > 0 && p[length - 1] == 'p') packed = true;
    });
    return packed;
}

// The video object layer header, as far as vop_time_increment_resolution,
// which decides how many bits each VOP's time increment takes.
void Mpeg4Order::readVol(const uint8_t* data, size_t size) {
    BitReader r(data, size);
    r.read(1 + 8);  // random_accessible_vol, video_object_type_indication
    unsigned verid = 1;
    if (r.bit()) {
        verid = r.read(4);
        r.read(3);
    }
    if (r.read(4) == kExtendedPixelAspect) r.read(16);
    if (r.bit()) {
        r.read(2 + 1);  // chroma_format, low_delay
        if (r.bit()) r.read(kVbvParameterBits);
    }
    const unsigned shape = r.read(2);
    if (shape == kGreyscaleShape && verid != 1) r.read(4);
    r.bit();  // marker
    const unsigned resolution = r.read(16);
    if (r.overrun() || resolution == 0) return;
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    m_timeBits = bits;
}

void Mpeg4Order::addHeaders(const uint8_t* data, size_t size) {
    forEachStartCode(data, size, [&](uint8_t code, const uint8_t* p, size_t n, size_t) {
        if (code >= kFirstVolStart && code <= kLastVolStart) readVol(p, n);
    });
}

void Mpeg4Order::addPicture(size_t chunk, uint32_t offset, char type) {
    const int32_t picture = int32_t(m_pictures.size());
    m_pictures.push_back({chunk, offset, 0, type, -1});
    if (type == 'B') {
        m_seenB = true;
        m_pictures.back().reference = m_lastShown;
        m_frames.push_back(picture);
    } else {
        showPending();
        m_pending = picture;
    }
}

void Mpeg4Order::addMpeg12Chunk(const uint8_t* data, size_t size) {
    const size_t chunk = m_chunks++;
    m_chunkPicture.push_back(-1);
    if (size == 0) {  // a dropped frame repeats the picture before it
        if (!m_seenB) showPending();
        m_frames.push_back(m_frames.empty() ? -1 : m_frames.back());
        return;
    }
    const uint8_t coding = mpegPictureOf(data, size).type;
    const char type = coding < sizeof kPictureTypes ? kPictureTypes[coding] : 0;
    if (coding != 0 && type == 0) m_valid = false;  // a D-picture, or no type a stream has
    if (type == 0) {
        m_frames.push_back(-1);
        return;
    }
    m_chunkPicture.back() = int32_t(m_pictures.size());
    addPicture(chunk, 0, type);
}

void Mpeg4Order::addChunk(const uint8_t* data, size_t size) {
    if (m_codec == Codec::kMpeg12) {
        addMpeg12Chunk(data, size);
        return;
    }
    const size_t chunk = m_chunks++;
    m_chunkPicture.push_back(-1);
    // A dropped frame repeats the picture shown before it. In a stream without
    // B-pictures so far that is the reference picture decoded last, which is
    // shown now rather than when the next one comes.
    auto repeat = [&] {
        if (!m_seenB) showPending();
        m_frames.push_back(m_frames.empty() ? -1 : m_frames.back());
    };
    if (size == 0) {
        repeat();
        return;
    }
    size_t coded = 0;
    bool any = false;
    forEachStartCode(data, size, [&](uint8_t code, const uint8_t* p, size_t n, size_t at) {
        if (code >= kFirstVolStart && code <= kLastVolStart) readVol(p, n);
        if (code != kVopStart) return;
        any = true;
        if (m_timeBits == 0) {
            m_valid = false;
            return;
        }
        BitReader r(p, n);
        const char type = kVopTypes[r.read(2)];
        while (r.bit() && !r.overrun()) {
        }         // modulo_time_base
        r.bit();  // marker
        r.read(m_timeBits);
        r.bit();  // marker
        const bool vopCoded = r.bit() != 0;
        if (r.overrun()) {
            m_valid = false;
            return;
        }
        if (!vopCoded) {
            // The placeholder a packed pair left, or a frame the encoder dropped.
            if (m_owed > 0) {
                --m_owed;
                if (!m_packedSeconds.empty()) {
                    m_chunkPicture.back() = m_packedSeconds.front();
                    m_packedSeconds.erase(m_packedSeconds.begin());
                }
            } else {
                repeat();
            }
            return;
        }
        // A picture's data runs from its start code (from the chunk's start
        // for the first, with the headers before it) to the next picture's.
        const uint32_t offset = coded == 0 ? 0 : uint32_t(at);
        if (coded > 0) m_pictures.back().size = offset - m_pictures.back().offset;
        ++coded;
        const int32_t picture = int32_t(m_pictures.size());
        if (coded == 1)
            m_chunkPicture.back() = picture;
        else
            m_packedSeconds.push_back(picture);
        addPicture(chunk, offset, type);
    });
    // A chunk whose data holds no picture at all cannot be shown.
    if (!any) m_frames.push_back(-1);
    if (coded > 1) m_owed += coded - 1;
}

void Mpeg4Order::addMissingChunk() {
    if (!m_seenB)
        showPending();
    else if (m_pending >= 0)
        m_unplaced.insert(m_pending);
    ++m_chunks;
    m_chunkPicture.push_back(-1);
    m_frames.push_back(-1);
}

// The reference picture held back is shown now.
void Mpeg4Order::showPending() {
    if (m_pending < 0) return;
    m_frames.push_back(m_pending);
    m_lastShown = m_pending;
    m_pending = -1;
}

void Mpeg4Order::finish() {
    showPending();
    m_firstFrame.assign(m_pictures.size(), -1);
    for (size_t f = 0; f < m_frames.size(); ++f) {
        const int32_t p = m_frames[f];
        if (p >= 0 && m_firstFrame[size_t(p)] < 0) m_firstFrame[size_t(p)] = int32_t(f);
    }
}

}  // namespace vx::source::avi
