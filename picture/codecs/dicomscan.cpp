#include "dicomscan.h"

#include <cstring>
#include <string>

namespace vx::picture::codecs {
namespace {

constexpr size_t kDataStart = 132;  // past the preamble and "DICM"
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemEnd = 0xE00D, kSequenceEnd = 0xE0DD;
constexpr uint16_t kMetaGroup = 0x0002, kTransferSyntax = 0x0010;
constexpr uint16_t kPixelGroup = 0x7FE0, kPixelData = 0x0010;

// Value representations whose explicit form has a 32-bit length.
bool longLength(const char vr[2]) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                        "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
}

bool isVr(const uint8_t* p) {
    return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z';
}

// Stops the walk: the outcome, or "cannot follow" (left to DCMTK).
struct Stop {
    DicomScan outcome;
};

class Walker {
public:
    Walker(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    void run() {
        size_t pos = kDataStart;
        // The meta group: explicit VR, little endian. It names the encoding of the rest.
        m_explicit = true;
        m_bigEndian = false;
        std::string syntax;
        while (pos + 8 <= m_size && u16(pos) == kMetaGroup) {
            const Element e = element(pos);
            if (e.element == kTransferSyntax && e.length != kUndefinedLength &&
                e.value + e.length <= m_size)
                syntax.assign(reinterpret_cast<const char*>(m_data + e.value), e.length);
            pos = skip(e, 0);
        }
        while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
            syntax.pop_back();
        if (syntax == "1.2.840.10008.1.2.1.99") return;  // deflated: not walked
        m_explicit = syntax != "1.2.840.10008.1.2";
        m_bigEndian = syntax == "1.2.840.10008.1.2.2";
        if (syntax.empty() && pos + 6 <= m_size) m_explicit = isVr(m_data + pos + 4);
        dataSet(pos, m_size, 0, false);
    }

private:
    struct Element {
        uint16_t group = 0, element = 0;
        bool sequence = false;
        uint32_t length = 0;
        size_t value = 0;  // where the value starts
    };

    uint16_t u16(size_t at) const {
        return m_bigEndian ? uint16_t(m_data[at] << 8 | m_data[at + 1]) : u16le(at);
    }
    uint16_t u16le(size_t at) const { return uint16_t(m_data[at] | m_data[at + 1] << 8); }
    uint32_t u32(size_t at) const {
        if (m_bigEndian)
            return uint32_t(m_data[at]) << 24 | uint32_t(m_data[at + 1]) << 16 |
                   uint32_t(m_data[at + 2]) << 8 | m_data[at + 3];
        return m_data[at] | m_data[at + 1] << 8 | m_data[at + 2] << 16 |
               uint32_t(m_data[at + 3]) << 24;
    }

    Element element(size_t pos) const {
        if (pos + 8 > m_size) throw Stop{DicomScan::PastTheEnd};
        Element e;
        e.group = u16(pos);
        e.element = u16(pos + 2);
        if (e.group == kItemGroup || !m_explicit) {
            e.length = u32(pos + 4);
            e.value = pos + 8;
            // Without value representations a sequence shows by its undefined
            // length or by an item that begins its value.
            e.sequence = e.group != kItemGroup &&
                         (e.length == kUndefinedLength || (e.length >= 8 && startsItem(pos + 8)));
        } else {
            const char vr[2] = {char(m_data[pos + 4]), char(m_data[pos + 5])};
            if (!isVr(m_data + pos + 4)) throw Stop{DicomScan::Sound};  // not followed
            if (longLength(vr)) {
                if (pos + 12 > m_size) throw Stop{DicomScan::PastTheEnd};
                e.length = u32(pos + 8);
                e.value = pos + 12;
            } else {
                e.length = u16(pos + 6);
                e.value = pos + 8;
            }
            e.sequence = (vr[0] == 'S' && vr[1] == 'Q') ||
                         (vr[0] == 'U' && vr[1] == 'N' && e.length == kUndefinedLength);
        }
        if (e.length != kUndefinedLength && e.length > m_size - e.value)
            throw Stop{DicomScan::PastTheEnd};
        return e;
    }

    bool startsItem(size_t at) const {
        return at + 4 <= m_size && u16(at) == kItemGroup && u16(at + 2) == kItem;
    }

    // Past an element's value; sequences and encapsulated pixel data are walked.
    size_t skip(const Element& e, int depth) {
        const bool pixels = e.group == kPixelGroup && e.element == kPixelData;
        if (e.length == kUndefinedLength && pixels) return fragments(e.value);
        if (e.sequence && !pixels) return sequence(e, depth + 1);
        if (e.length == kUndefinedLength) throw Stop{DicomScan::Sound};  // not followed
        return e.value + e.length;
    }

    // Items up to the sequence's end (its length, or the end marker).
    size_t sequence(const Element& e, int depth) {
        if (depth > kMaxDicomNesting) throw Stop{DicomScan::TooDeep};
        const bool defined = e.length != kUndefinedLength;
        const size_t end = defined ? e.value + e.length : m_size;
        size_t pos = e.value;
        while (pos < end) {
            const Element item = element(pos);
            if (item.group != kItemGroup) throw Stop{DicomScan::Sound};  // not followed
            if (item.element == kSequenceEnd) return item.value;
            if (item.element != kItem) throw Stop{DicomScan::Sound};
            if (item.length == kUndefinedLength) {
                pos = dataSet(item.value, end, depth, true);
            } else {
                dataSet(item.value, item.value + item.length, depth, false);
                pos = item.value + item.length;
            }
        }
        if (!defined) throw Stop{DicomScan::PastTheEnd};  // no end marker
        return end;
    }

    // The elements of a data set or an item, up to 'end' or an item end marker.
    size_t dataSet(size_t pos, size_t end, int depth, bool untilItemEnd) {
        while (pos < end) {
            const Element e = element(pos);
            if (e.group == kItemGroup) {
                if (e.element == kItemEnd && untilItemEnd) return e.value;
                throw Stop{DicomScan::Sound};  // not followed
            }
            pos = skip(e, depth);
        }
        if (untilItemEnd) throw Stop{DicomScan::PastTheEnd};
        return pos;
    }

    // Encapsulated pixel data: items of defined length up to the end marker.
    size_t fragments(size_t pos) {
        for (;;) {
            const Element item = element(pos);
            if (item.group != kItemGroup) throw Stop{DicomScan::Sound};
            if (item.element == kSequenceEnd) return item.value;
            if (item.length == kUndefinedLength) throw Stop{DicomScan::Sound};
            pos = item.value + item.length;
        }
    }

    const uint8_t* m_data;
    size_t m_size;
    bool m_explicit = true;
    bool m_bigEndian = false;
};

}  // namespace

DicomScan scanDicom(const uint8_t* data, size_t size) {
    if (size < kDataStart || std::memcmp(data + 128, "DICM", 4) != 0) return DicomScan::Sound;
    try {
        Walker(data, size).run();
    } catch (const Stop& stop) {
        return stop.outcome;
    }
    return DicomScan::Sound;
}

}  // namespace vx::picture::codecs
