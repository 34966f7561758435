/*
 * Bilinear demosaicing of an RGGB mosaic into 24-bit blue-green-red pixels: demosaicRggb averages
 * each pixel's neighbours, reaching past the edges through mirror, and demosaicDib checks a stored
 * DIB's size and points demosaicRggb at its top row with a signed stride.
 */
#include "bayer.h"

namespace vx::source {
namespace {

// Mirrored at the border, which keeps the colour of the mosaic position.
inline int mirror(int i, int n) {
    // Only one step past an edge is reached: with n = 4, index -1 becomes 1 and 4 becomes 2, each
    // of the same parity and so of the same mosaic colour.
    if (i < 0) i = n > 1 ? 1 : 0;
    if (i >= n) i = n > 1 ? n - 2 : 0;
    return i;
}

}  // namespace

void demosaicRggb(const uint8_t* src, ptrdiff_t srcStride, int width, int height, uint8_t* dst,
                  ptrdiff_t dstStride) {
    auto at = [&](int x, int y) -> int {
        return src[mirror(y, height) * srcStride + mirror(x, width)];
    };
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < width; ++x, out += 3) {
            const int v = at(x, y);
            // Adding half the divisor rounds the averages to the nearest value: neighbours 10, 11,
            // 11, 11 give (43 + 2) / 4 = 11.
            const int cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) / 4;
            const int diagonal =
                (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) / 4;
            const int across = (at(x - 1, y) + at(x + 1, y) + 1) / 2;
            const int upDown = (at(x, y - 1) + at(x, y + 1) + 1) / 2;
            int r, g, b;
            if (y % 2 == 0 && x % 2 == 0)
                r = v, g = cross, b = diagonal;  // red site
            else if (y % 2 == 1 && x % 2 == 1)
                b = v, g = cross, r = diagonal;  // blue site
            else if (y % 2 == 0)
                g = v, r = across, b = upDown;  // green in a red row
            else
                g = v, b = across, r = upDown;  // green in a blue row
            out[0] = uint8_t(b);
            out[1] = uint8_t(g);
            out[2] = uint8_t(r);
        }
    }
}

bool demosaicDib(const uint8_t* data, size_t size, int width, int dibHeight, uint8_t* dst,
                 ptrdiff_t dstStride) {
    const int height = dibHeight < 0 ? -dibHeight : dibHeight;
    // Rows are padded to a multiple of four bytes: width 5 gives stride 8.
    const ptrdiff_t stride = (width + 3) & ~3;
    if (size < size_t(stride) * size_t(height)) return false;
    const bool bottomUp = dibHeight > 0;
    demosaicRggb(bottomUp ? data + stride * (height - 1) : data, bottomUp ? -stride : stride, width,
                 height, dst, dstStride);
    return true;
}

}  // namespace vx::source
