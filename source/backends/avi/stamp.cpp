/*
 * Builds and checks a stamp: a text stream whose first chunk holds a 32-bit word, then a record of
 * stream 0's header. stampData lays out the word, the record and a zero-terminated name.
 * passesStampTest reads the file through RiffFile and compares the first usable "txts" chunk with
 * the record rebuilt from stream 0. Any exception while reading counts as a failed test.
 */
#include <cstring>
#include <exception>

#include "avifile.h"
#include "riff.h"

namespace vx::source::avi {
namespace {

// Little-endian: the low byte goes first.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Always 76 bytes: four words, two halves, eight words, four rectangle words and two zero counts.
std::vector<uint8_t> streamInfoRecord(const StreamHeader& h) {
    std::vector<uint8_t> r;
    put32(r, h.fccType);
    put32(r, h.fccHandler);
    put32(r, h.dwFlags);
    put32(r, 0);  // capabilities
    put16(r, h.wPriority);
    put16(r, h.wLanguage);
    for (uint32_t v : {h.dwScale, h.dwRate, h.dwStart, h.dwLength, h.dwInitialFrames,
                       h.dwSuggestedBufferSize, h.dwQuality, h.dwSampleSize})
        put32(r, v);
    // Each rectangle edge is sign-extended, so -1 is written as four 0xFF bytes.
    for (int16_t v : {h.left, h.top, h.right, h.bottom}) put32(r, uint32_t(int32_t(v)));
    put32(r, 0);  // edit count
    put32(r, 0);  // format change count
    return r;
}

std::vector<uint8_t> stampData(const StreamHeader& stream0, const std::string& name) {
    std::vector<uint8_t> data;
    put32(data, kStampAddend ^ kStampExpected);  // the comparison of a true copy gives 0
    const std::vector<uint8_t> record = streamInfoRecord(stream0);
    data.insert(data.end(), record.begin(), record.end());
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    return data;
}

bool passesStampTest(const std::string& path) {
    try {
        RiffFile file(path);
        const auto& streams = file.streams();
        if (streams.empty()) return false;
        const std::vector<uint8_t> record = streamInfoRecord(streams[0].header);
        for (const Stream& s : streams) {
            if (s.header.fccType != fourcc("txts") ||
                s.header.dwSuggestedBufferSize > kMaxStampStreamBytes || s.chunks.empty())
                continue;
            std::vector<uint8_t> data;
            if (!file.read(s.chunks.front(), data)) continue;
            // Bytes past the suggested buffer size are not part of the stamp.
            if (data.size() > s.header.dwSuggestedBufferSize)
                data.resize(s.header.dwSuggestedBufferSize);
            // A short stamp fails the whole test rather than trying a later stream.
            if (data.size() < 4 + kStampRecordBytes) return false;
            const uint32_t stamp = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
            const int c = std::memcmp(data.data() + 4, record.data(), kStampRecordBytes);
            const int32_t comparison = c < 0 ? -1 : c > 0 ? 1 : 0;
            // Equal records give a comparison of 0, and then this holds exactly when the stamp is
            // kStampAddend ^ kStampExpected, as stampData writes it.
            return ((uint32_t(comparison) + kStampAddend) ^ stamp) == kStampExpected;
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace vx::source::avi
