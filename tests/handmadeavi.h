// Small AVI files written byte by byte for fixtures the ffmpeg program cannot
// make: our own codes (raw Bayer frames), stamped text streams, interleaved DV,
// hand-made RLE. One stream of frames, an optional text stream, an idx1 index.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "backends/avi/riff.h"

namespace test::avi {

inline std::string le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
inline std::string le16(uint16_t v) {
    return std::string{char(v), char(v >> 8)};
}
inline std::string chunk(const std::string& id, const std::string& data) {
    return id.substr(0, 4) + le32(uint32_t(data.size())) + data +
           (data.size() % 2 ? std::string(1, '\0') : "");
}
inline std::string list(const char* type, const std::string& content) {
    return "LIST" + le32(uint32_t(content.size() + 4)) + std::string(type, 4) + content;
}
inline std::string streamHeader(const vx::source::avi::StreamHeader& h) {
    std::string s = le32(h.fccType) + le32(h.fccHandler) + le32(h.dwFlags) + std::string(4, '\0') +
                    le32(h.dwInitialFrames) + le32(h.dwScale) + le32(h.dwRate) + le32(h.dwStart) +
                    le32(h.dwLength) + le32(h.dwSuggestedBufferSize) + le32(h.dwQuality) +
                    le32(h.dwSampleSize);
    for (int16_t v : {h.left, h.top, h.right, h.bottom}) s += le16(uint16_t(v));
    return s;
}
// A BITMAPINFOHEADER (and colour table or other format bytes after it).
inline std::string bitmapInfo(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                              const std::string& extra = "") {
    return le32(40) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(bits) +
           le32(compression) + le32(0) + le32(0) + le32(0) +
           le32(bits <= 8 ? uint32_t(extra.size() / 4) : 0) + le32(0) + extra;
}

struct Frame {
    std::string data;
    bool key = true;
    std::string chunkId{};  // another chunk among the frames ("00pc"); empty for a frame
};

struct Video {
    vx::source::avi::StreamHeader header;  // fccType "vids" unless set
    std::string format;                    // the strf chunk
    std::string chunkId = "00db";
    std::vector<Frame> frames;
    const std::vector<uint8_t>* text = nullptr;  // a second stream of one text chunk
    std::string info;                            // an INFO list's chunks
};

inline void write(const std::string& file, Video v) {
    using vx::source::avi::fourcc;
    if (!v.header.fccType) v.header.fccType = fourcc("vids");
    if (!v.header.dwScale) v.header.dwScale = 1, v.header.dwRate = 25;
    v.header.dwLength = 0;
    for (const Frame& f : v.frames) v.header.dwLength += f.chunkId.empty() ? 1 : 0;
    std::string strl =
        list("strl", chunk("strh", streamHeader(v.header)) + chunk("strf", v.format));
    std::string movi, idx1;
    uint32_t offset = 4;  // past the "movi" type
    for (const Frame& f : v.frames) {
        const std::string& id = f.chunkId.empty() ? v.chunkId : f.chunkId;
        idx1 += id + le32(f.key ? 0x10 : 0) + le32(offset) + le32(uint32_t(f.data.size()));
        movi += chunk(id, f.data);
        offset = uint32_t(4 + movi.size());
    }
    if (v.text) {
        vx::source::avi::StreamHeader t;
        t.fccType = fourcc("txts");
        t.dwScale = 1;
        t.dwRate = 25;
        t.dwLength = 1;
        t.dwSuggestedBufferSize = uint32_t(v.text->size());
        strl += list("strl", chunk("strh", streamHeader(t)) + chunk("strf", ""));
        idx1 += "01tx" + le32(0x10) + le32(offset) + le32(uint32_t(v.text->size()));
        movi += chunk("01tx", std::string(v.text->begin(), v.text->end()));
    }
    std::string avih = chunk("avih", std::string(56, '\0'));
    std::string body = "AVI " + list("hdrl", avih + strl) +
                       (v.info.empty() ? "" : list("INFO", v.info)) + list("movi", movi) +
                       chunk("idx1", idx1);
    std::ofstream(file, std::ios::binary) << "RIFF" + le32(uint32_t(body.size())) + body;
}

}  // namespace test::avi
