// The image kit's any-format decoder: the format is recognised from the file's
// contents, never from its name. Each codec lives in picture/codecs/<format>.cpp
// and is registered by one line in the table of decode.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap.h"

namespace vx::picture {

// A file's bytes, read whole (files above the size cap are refused).
struct Bytes {
    std::vector<uint8_t> data;
    const uint8_t* begin() const { return data.data(); }
    size_t size() const { return data.size(); }
};

// A read position over a file's bytes, for libraries that pull their input.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Copies up to n bytes from the position on and moves past them; the count copied.
    size_t read(void* out, size_t n) {
        if (pos >= size) return 0;
        size_t count = std::min(n, size - pos);
        std::memcpy(out, data + pos, count);
        pos += count;
        return count;
    }
};

struct Codec {
    const char* name;
    bool (*sniff)(const uint8_t* head, size_t size);
    // Decodes sub-image 'page' into 'out'; returns the number of sub-images. A
    // page past the last is the last one (single-image formats ignore it).
    // Throws PLTextException for damaged or unsupported data.
    int (*decode)(const Bytes& file, int page, CVxBitmap& out);
};

// Decodes sub-image 'page' of a file; returns the number of sub-images.
int decodeFile(const std::string& path, CVxBitmap& out, int page = 0);
int decodeBytes(const Bytes& bytes, CVxBitmap& out, int page = 0);
// The codec that recognises these bytes, or null.
const Codec* findCodec(const uint8_t* head, size_t size);

namespace codecs {
extern const Codec kJpeg;
extern const Codec kPng;
extern const Codec kTiff;
extern const Codec kBmp;
extern const Codec kGif;
extern const Codec kIff;
extern const Codec kJpeg2000;
extern const Codec kPsd;
extern const Codec kPnm;
extern const Codec kPcx;
extern const Codec kSgi;
extern const Codec kSunRaster;
extern const Codec kDicom;
extern const Codec kPgx;
extern const Codec kTga;  // no signature: tried last
}  // namespace codecs

// Sanity caps for decoded images.
constexpr int64_t kMaxDecodedPixels = int64_t(1) << 28;  // 16384 × 16384
constexpr size_t kMaxFileBytes = size_t(1) << 30;
void checkImageSize(int64_t width, int64_t height);

}  // namespace vx::picture
