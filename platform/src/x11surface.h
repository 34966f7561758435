// Pixels into X11 windows, for device contexts of windows that stand for one.
// One connection per process to the display named by $DISPLAY, opened on
// first use; a display that goes away makes every call fail (and the next
// call try to connect again) instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vx/gdi.h"

namespace vx::x11 {

// The window's size; false without a display or such a window.
bool windowSize(uint32_t window, int& width, int& height);
// Top-down rows of 32-bit blue, green, red, unused pixels put at (x, y),
// clipped by the rectangles when a clip list is given (window coordinates).
bool put(uint32_t window, int x, int y, int width, int height, const uint8_t* rows, size_t stride,
         const std::vector<RECT>* clip);
// The window's pixels of a rectangle, top-down 32-bit rows.
bool get(uint32_t window, int x, int y, int width, int height, uint8_t* rows, size_t stride);
bool fill(uint32_t window, const RECT& rect, uint32_t rgb, const std::vector<RECT>* clip);

}  // namespace vx::x11
