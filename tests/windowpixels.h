// Reading an X11 window's pixels back in tests, and comparing them with what
// should be there.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace test {

// The rectangle's pixels, rows top first, each as 0x00RRGGBB; zeros when the
// window cannot be read.
inline std::vector<uint32_t> windowPixels(xcb_connection_t* x, xcb_window_t window, int left,
                                          int top, int width, int height) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(left),
                                          int16_t(top), uint16_t(width), uint16_t(height), ~0u),
                            nullptr),
        &free);
    EXPECT_TRUE(image);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    if (image) std::memcpy(pixels.data(), xcb_get_image_data(image.get()), pixels.size() * 4);
    for (uint32_t& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

// How many of a width-wide picture's pixels differ from expected(x, y); the
// first few are reported.
inline int wrongPixels(const std::vector<uint32_t>& pixels, int width,
                       const std::function<uint32_t(int x, int y)>& expected) {
    int wrong = 0;
    const int height = width > 0 ? int(pixels.size() / size_t(width)) : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t want = expected(x, y);
            const uint32_t got = pixels[size_t(y) * size_t(width) + size_t(x)];
            if (got != want && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got
                              << " instead of " << want;
        }
    return wrong;
}

}  // namespace test
