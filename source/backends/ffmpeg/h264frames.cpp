#include "h264frames.h"

#include <algorithm>
#include <span>

namespace vx::source {
namespace {

enum NalType : uint8_t {
    kNalSlice = 1,
    kNalIdrSlice = 5,
    kNalSequence = 7,
    kNalPictureSet = 8,
};
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr int kNalReferenceShift = 5;
constexpr uint8_t kNalReferenceMask = 3;

// avcC: a version byte of 1, then the length prefixes' size in its fifth byte.
constexpr uint8_t kAvcCVersion = 1;
constexpr size_t kAvcCHeader = 6;  // up to and with the count of sequence sets
constexpr uint8_t kLengthSizeMask = 3;
constexpr uint8_t kSetCountMask = 0x1F;
constexpr size_t kSetLengthBytes = 2;

// A slice header's first fields fit well within this much of the unit.
constexpr size_t kSliceHeaderBytes = 64;
constexpr uint32_t kMinFrameNumBits = 4, kMaxFrameNumBits = 16;
constexpr uint32_t kChromaFormat444 = 3;
constexpr size_t kScalingListsUsual = 8, kScalingLists444 = 12;
constexpr size_t kSmallScalingLists = 6;
constexpr int kSmallScalingList = 16, kLargeScalingList = 64;
constexpr int kScaleRange = 256, kFirstScale = 8;
constexpr uint32_t kMaxPocCycle = 255;
constexpr uint32_t kPocTypeLsb = 0, kPocTypeCycle = 1;
constexpr uint32_t kColourPlaneBits = 2;
// Slice types, counted modulo 5 (the same types plus 5 say every slice of
// the picture has it).
constexpr uint32_t kSliceTypes = 5, kSliceI = 2, kSliceSI = 4;

// The profiles whose sequence sets carry the chroma format and bit depths.
constexpr uint8_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

// The payload of a NAL unit after its header byte, with the bytes that keep
// start codes out of it (00 00 03) taken out again.
std::vector<uint8_t> payload(std::span<const uint8_t> unit, size_t limit) {
    std::vector<uint8_t> out;
    out.reserve(std::min(unit.size(), limit));
    int zeros = 0;
    for (size_t i = 1; i < unit.size() && out.size() < limit; ++i) {
        const uint8_t b = unit[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Bits of a payload, most significant first; reading past the end fails the
// reader (and reads zeros) instead of running over.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    uint32_t bit() {
        if (m_at >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t b = (m_bytes[m_at / 8] >> (7 - m_at % 8)) & 1;
        ++m_at;
        return b;
    }
    uint32_t bits(uint32_t count) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; ++i) v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb codes.
    uint32_t ue() {
        constexpr uint32_t kMaxLeadingZeros = 31;
        uint32_t zeros = 0;
        while (bit() == 0 && !m_failed) {
            if (++zeros > kMaxLeadingZeros) {
                m_failed = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    bool failed() const { return m_failed; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
    bool m_failed = false;
};

void skipScalingList(Bits& b, int size) {
    int last = kFirstScale, next = kFirstScale;
    for (int j = 0; j < size && !b.failed(); ++j) {
        if (next != 0) next = (last + b.se() + kScaleRange) % kScaleRange;
        last = next == 0 ? last : next;
    }
}

}  // namespace

H264FrameNumbers::H264FrameNumbers(const AVCodecParameters& stream)
    : m_active(stream.codec_id == AV_CODEC_ID_H264) {
    if (!m_active || !stream.extradata || stream.extradata_size <= 0) return;
    const uint8_t* x = stream.extradata;
    const size_t size = size_t(stream.extradata_size);
    if (x[0] != kAvcCVersion) {
        readParameterSets(x, size);  // start codes
        return;
    }
    if (size < kAvcCHeader) return;
    m_lengthSize = size_t(x[4] & kLengthSizeMask) + 1;
    // The sequence sets, then a count of picture sets and those.
    size_t at = kAvcCHeader - 1;
    for (int list = 0; list < 2 && at < size; ++list) {
        const size_t count = list == 0 ? (x[at] & kSetCountMask) : x[at];
        ++at;
        for (size_t i = 0; i < count && at + kSetLengthBytes <= size; ++i) {
            const size_t n = size_t(x[at]) << 8 | x[at + 1];
            at += kSetLengthBytes;
            if (n == 0 || at + n > size) return;
            readParameterSet(std::span<const uint8_t>(x + at, n));
            at += n;
        }
    }
}

template <class Visit>
void H264FrameNumbers::forEachUnit(const uint8_t* data, size_t size, bool annexB,
                                   Visit&& visit) const {
    if (!annexB) {
        for (size_t at = 0; at + m_lengthSize <= size;) {
            size_t n = 0;
            for (size_t i = 0; i < m_lengthSize; ++i) n = n << 8 | data[at + i];
            at += m_lengthSize;
            if (n == 0 || n > size - at) return;
            if (!visit(std::span<const uint8_t>(data + at, n))) return;
            at += n;
        }
        return;
    }
    // Units run from after one start code (00 00 01) to the next.
    auto nextStart = [&](size_t from) {
        for (size_t i = from; i + 2 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
        return size;
    };
    for (size_t start = nextStart(0); start < size;) {
        const size_t begin = start + 3;
        const size_t next = nextStart(begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;  // the zero before a four-byte code
        if (end > begin && !visit(std::span<const uint8_t>(data + begin, end - begin))) return;
        start = next;
    }
}

void H264FrameNumbers::readParameterSets(const uint8_t* data, size_t size) {
    forEachUnit(data, size, true, [&](std::span<const uint8_t> unit) {
        readParameterSet(unit);
        return true;
    });
}

void H264FrameNumbers::readParameterSet(std::span<const uint8_t> unit) {
    const uint8_t type = unit[0] & kNalTypeMask;
    if (type == kNalSequence) readSequence(payload(unit, unit.size()));
    if (type == kNalPictureSet) readPictureSet(payload(unit, unit.size()));
}

void H264FrameNumbers::readSequence(const std::vector<uint8_t>& rbsp) {
    Bits b(rbsp);
    const uint8_t profile = uint8_t(b.bits(8));
    b.bits(16);  // constraint flags, level
    const uint32_t id = b.ue();
    if (id >= kSequences || b.failed()) return;
    Sequence s;
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
        std::end(kHighProfiles)) {
        const uint32_t chroma = b.ue();
        if (chroma == kChromaFormat444) s.separatePlanes = b.bit() != 0;
        b.ue();   // luma bit depth
        b.ue();   // chroma bit depth
        b.bit();  // lossless bypass
        if (b.bit()) {
            const size_t lists = chroma == kChromaFormat444 ? kScalingLists444 : kScalingListsUsual;
            for (size_t i = 0; i < lists; ++i)
                if (b.bit())
                    skipScalingList(b,
                                    i < kSmallScalingLists ? kSmallScalingList : kLargeScalingList);
        }
    }
    const uint32_t bits = b.ue() + kMinFrameNumBits;
    const uint32_t pocType = b.ue();
    if (pocType == kPocTypeLsb) {
        b.ue();
    } else if (pocType == kPocTypeCycle) {
        b.bit();
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        if (cycle > kMaxPocCycle) return;
        for (uint32_t i = 0; i < cycle; ++i) b.se();
    }
    b.ue();  // reference frames
    s.gapsAllowed = b.bit() != 0;
    if (b.failed() || bits > kMaxFrameNumBits) return;
    s.frameNumBits = uint8_t(bits);
    s.known = true;
    m_sequences[id] = s;
}

void H264FrameNumbers::readPictureSet(const std::vector<uint8_t>& rbsp) {
    Bits b(rbsp);
    const uint32_t id = b.ue();
    const uint32_t sequence = b.ue();
    if (b.failed() || id >= kPictureSets || sequence >= kSequences) return;
    m_pictureSets[id] = uint8_t(sequence);
}

bool H264FrameNumbers::lostBefore(const uint8_t* data, size_t size) {
    if (!m_active || !data) return false;
    struct Slice {
        uint32_t frameNum = 0;
        bool idr = false, reference = false, intra = false;
        const Sequence* sequence = nullptr;
    };
    std::optional<Slice> first;
    forEachUnit(data, size, m_lengthSize == 0, [&](std::span<const uint8_t> unit) {
        readParameterSet(unit);
        const uint8_t type = unit[0] & kNalTypeMask;
        if (type != kNalSlice && type != kNalIdrSlice) return true;
        const std::vector<uint8_t> rbsp = payload(unit, kSliceHeaderBytes);
        Bits b(rbsp);
        b.ue();  // first macroblock
        const uint32_t sliceType = b.ue() % kSliceTypes;
        const uint32_t set = b.ue();
        if (b.failed() || set >= kPictureSets || !m_pictureSets[set]) return false;
        const Sequence& s = m_sequences[*m_pictureSets[set]];
        if (!s.known) return false;
        if (s.separatePlanes) b.bits(kColourPlaneBits);
        Slice slice{b.bits(s.frameNumBits), type == kNalIdrSlice,
                    ((unit[0] >> kNalReferenceShift) & kNalReferenceMask) != 0,
                    sliceType == kSliceI || sliceType == kSliceSI, &s};
        if (!b.failed()) first = slice;
        return false;  // the first slice tells the picture's number
    });
    if (!first) return false;
    if (first->sequence->gapsAllowed) {
        m_lastReference.reset();
        return false;
    }
    const uint32_t range = 1u << first->sequence->frameNumBits;
    const uint32_t n = first->frameNum;
    bool lost = false;
    // (An intra picture after a gap is whole: streams joined at one.)
    if (!first->idr && !first->intra && m_lastReference) {
        const uint32_t last = *m_lastReference % range;
        // The second field of a reference picture carries its number again;
        // a picture that ended the numbering (memory management operation
        // 5) makes the next ones count from 0 again.
        constexpr uint32_t kRestartedNumbers = 1;
        lost = n != last && n != (last + 1) % range && n > kRestartedNumbers;
    }
    if (first->reference)
        m_lastReference = n;
    else if (!m_lastReference)
        m_lastReference = (n + range - 1) % range;  // the number before a non-reference one
    return lost;
}

}  // namespace vx::source
