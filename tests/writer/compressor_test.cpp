// The compressors: the list of libavcodec encoders by code, the compression
// query, and frames that come back from the matching decoder.
#include "compressor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using vx::writer::installedCompressors;

uint32_t code4(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

TEST(Compressors, TheListNamesEachCodeOnceAndHasTheCommonOnes) {
    const auto& list = installedCompressors();
    std::string codes;
    std::set<uint32_t> seen;
    for (const auto& c : list) {
        const std::string code(reinterpret_cast<const char*>(&c.fccHandler), 4);
        EXPECT_TRUE(seen.insert(c.fccHandler).second) << "listed twice: " << code;
        codes += code + " ";
    }
    std::printf("%zu compressors: %s\n", list.size(), codes.c_str());
    for (const char* code : {"MJPG", "FFV1", "HFYU", "MSVC", "cvid", "FMP4", "ZMBV"})
        EXPECT_NE(vx::writer::findCompressor(code4(code)), nullptr) << code;
}

}  // namespace
