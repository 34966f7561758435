// What the AVI reader and the AVI writer share of the file format: four-character
// codes, the stream header as a file stores it, and the file stamp.
//
// The file stamp marks recordings made for VXAVIMODE_CODED_ONLY: a text
// stream whose first bytes are a 32-bit stamp value, a copy of the first 76 bytes of
// stream 0's information record and stream 0's name. A file passes when
// (comparison of the copy with the record + kStampAddend) XOR stamp equals
// kStampExpected, the comparison giving -1, 0 or 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::source::avi {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The stream header ("strh"), as the file stores it.
struct StreamHeader {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0, wLanguage = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwScale = 0, dwRate = 0;
    uint32_t dwStart = 0, dwLength = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0, dwSampleSize = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;  // rcFrame
};

constexpr uint32_t kStampAddend = 0x56584156;    // "VAXV"
constexpr uint32_t kStampExpected = 0x4B455354;  // "TSEK"
constexpr size_t kStampRecordBytes = 76;
constexpr uint32_t kMaxStampStreamBytes = 999;

// The first 76 bytes of a stream's information record as the AVI file library
// gives it: type, handler, flags, capabilities (none), priority, language,
// scale, rate, start, length, initial frames, suggested buffer size, quality,
// sample size, frame rectangle, edit count and format change count (both 0).
std::vector<uint8_t> streamInfoRecord(const StreamHeader& header);
// The text stream's data that stamps a file whose stream 0 has this header and name.
std::vector<uint8_t> stampData(const StreamHeader& stream0, const std::string& name);
// Whether the file carries a valid stamp; files that cannot be read fail.
bool passesStampTest(const std::string& path);

}  // namespace vx::source::avi
