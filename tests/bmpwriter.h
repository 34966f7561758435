// A 24-bit BMP written byte by byte from a pixel function, fast enough for
// thousands of fixture frames (tests and benchmarks).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace test {

struct Bgr {
    uint8_t b, g, r;
};

// pixel(x, y) gives the colour of the pixel x, y counted from the top.
template <class Pixel>
void writeBmp24(const std::string& path, int w, int h, Pixel pixel) {
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b(54 + stride * size_t(h), 0);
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
        uint8_t* row = &b[54 + size_t(h - 1 - y) * stride];  // bottom-up
        for (int x = 0; x < w; ++x) {
            const Bgr c = pixel(x, y);
            row[size_t(x) * 3] = c.b;
            row[size_t(x) * 3 + 1] = c.g;
            row[size_t(x) * 3 + 2] = c.r;
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace test
