// Small image fixtures written byte by byte, so that a test can make a
// thousand frames in milliseconds; each frame's colour encodes its number.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tempfolder.h"
#include "videosource.h"

namespace test {

// A 24-bit BMP of w × h pixels, every pixel (blue, green, red) = (7, n >> 8, n & 255).
inline void writeNumberedBmp(const std::string& path, int n, int w = 3, int h = 2) {
    const int stride = (w * 3 + 3) & ~3;
    const uint32_t size = 54 + uint32_t(stride * h);
    std::vector<uint8_t> b(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[54 + size_t(y * stride + x * 3)];
            p[0] = 7;
            p[1] = uint8_t(n >> 8);
            p[2] = uint8_t(n & 255);
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A 24-bit BMP whose pixel (x, y) is (blue, green, red) = (n, x mod 256, y mod 256),
// so that every cut, turn and field can be checked pixel by pixel.
inline void writePatternBmp(const std::string& path, int n, int w, int h) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> b(54 + size_t(stride) * size_t(h), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &b[54 + size_t(h - 1 - y) * size_t(stride)];  // bottom-up
        for (int x = 0; x < w; ++x) {
            row[x * 3] = uint8_t(n);
            row[x * 3 + 1] = uint8_t(x);
            row[x * 3 + 2] = uint8_t(y);
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Pixel (x, y) of a 24- or 32-bit bitmap as {frame, x, y} of the pattern above.
struct PatternPixel {
    int frame, x, y;
    bool operator==(const PatternPixel&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const PatternPixel& p) {
    return o << "{frame " << p.frame << ", x " << p.x << ", y " << p.y << "}";
}
inline PatternPixel patternAt(const vx::picture::CVxBitmap& b, LONG x, LONG y) {
    const uint8_t* p = b.line(y) + size_t(x) * b.bytesPerPixel();
    return {p[0], p[1], p[2]};
}

// The number a frame's top-left pixel encodes (its bitmap is 24 or 32 bits).
inline int frameNumber(vx::source::CVxVideoSource& s) {
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr)) || !pixels) return -1;
    const size_t stride = vx::gdi::dibStride(h->biWidth, h->biBitCount);
    const uint8_t* top = pixels + stride * size_t(h->biHeight - 1);
    return top[0] == 7 ? top[2] | top[1] << 8 : -1;
}

// A TIFF file with one 4 × 4 RGB page per colour.
inline void writePages(const std::string& file, const std::vector<uint32_t>& colours) {
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (uint32_t c : colours) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        uint8_t row[12];
        for (int x = 0; x < 4; ++x) {
            row[x * 3] = uint8_t(c >> 16);
            row[x * 3 + 1] = uint8_t(c >> 8);
            row[x * 3 + 2] = uint8_t(c);
        }
        for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(t, row, y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test
