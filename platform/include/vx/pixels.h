// Pixels handed to a caller's memory: the orders a caller may ask for, and
// the row conversions every path that hands out pixels shares, so that a
// frame comes out byte for byte the same whichever path made it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx/oleauto.h"

// The orders of the channels in the caller's memory. Grey is one channel:
// (54 × red + 183 × green + 19 × blue) >> 8, as the grey colour mode gives it.
enum PixelOrder { kPixelBgra = 0, kPixelBgr = 1, kPixelRgb = 2, kPixelRgba = 3, kPixelGrey = 4 };

// Bytes per pixel of an order; 0 for none.
VXPLATFORM_API int PixelOrderBytes(int order);
// One row of 32-bit pixels (blue, green, red, fourth byte) in an order; the
// fourth byte is kept as it is in the orders with four channels.
VXPLATFORM_API void PixelRowFrom32(const uint8_t* bgra, int width, int order, uint8_t* out);
// One row of 24-bit pixels (blue, green, red) in an order; four-channel
// orders get 0 as the fourth byte, as a 32-bit frame made of them has.
VXPLATFORM_API void PixelRowFrom24(const uint8_t* bgr, int width, int order, uint8_t* out);

#ifdef __cplusplus
namespace vx {

// A caller's picture memory: 'height' rows of 'width' pixels in 'order', the
// top row at 'pixels', each next row 'stride' bytes further (negative for
// memory that keeps its rows bottom-up).
struct PixelTarget {
    uint8_t* pixels = nullptr;
    ptrdiff_t stride = 0;
    int width = 0, height = 0;
    int order = kPixelBgra;

    uint8_t* row(int y) const { return pixels + stride * y; }
    size_t rowBytes() const { return size_t(width) * size_t(PixelOrderBytes(order)); }
    // Whether it describes memory a frame of this size can go to.
    bool fits(int w, int h) const {
        const ptrdiff_t magnitude = stride < 0 ? -stride : stride;
        return pixels && w == width && h == height && width > 0 && height > 0 &&
               PixelOrderBytes(order) > 0 && size_t(magnitude) >= rowBytes();
    }
};

}  // namespace vx
#endif
