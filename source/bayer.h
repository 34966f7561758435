// Raw camera frames in a Bayer mosaic (code VXB8: one 8-bit sample per pixel)
// turned into colour by bilinear interpolation. The mosaic is RGGB counted
// from the top-left pixel of the upright picture: red on even rows and even
// columns, blue on odd rows and odd columns, green elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::source {

constexpr uint32_t FCC_VXB8 = 0x38425856;  // "VXB8"

// 'src' points at the top row, 'srcStride' steps one row down (negative for a
// bottom-up DIB); 'dst' receives top-down rows of blue, green and red bytes.
void demosaicRggb(const uint8_t* src, ptrdiff_t srcStride, int width, int height, uint8_t* dst,
                  ptrdiff_t dstStride);

// The same from a raw 8-bit DIB as a file stores it (rows padded to four bytes,
// bottom-up unless 'dibHeight' is negative); false when 'size' is too short.
bool demosaicDib(const uint8_t* data, size_t size, int width, int dibHeight, uint8_t* dst,
                 ptrdiff_t dstStride);

}  // namespace vx::source
