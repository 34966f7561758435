// Pixels into X11 windows, for device contexts of windows that stand for one.
// One connection per process to the display named by $DISPLAY, opened on
// first use; a display that goes away makes every call fail (and the next
// call try to connect again) instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vx/gdi.h"

namespace vx::x11 {

// The window's size; false without a display or such a window.
bool windowSize(uint32_t window, int& width, int& height);
// Paints a width × height area of the window at (x, y): 'draw' fills top-down
// rows of 32-bit blue, green, red, unused pixels (with the window's pixels in
// them first when 'readBack' is set), which then go to the window clipped by
// the rectangles when a clip list is given (window coordinates). The rows live
// in memory shared with the X server where it offers that (MIT-SHM).
//
// Large areas go in bands, so that the server copies one band while the next
// is drawn: 'draw' gets the first row of a band (counted from the top of the
// area), the number of its rows, and 'rows' pointing at that first row.
// When paint returns, the server has taken every band.
bool paint(
    uint32_t window, int x, int y, int width, int height, bool readBack,
    const std::function<void(uint8_t* rows, size_t stride, int firstRow, int rowCount)>& draw,
    const std::vector<RECT>* clip);
// The window's pixels of a rectangle, top-down 32-bit rows.
bool get(uint32_t window, int x, int y, int width, int height, uint8_t* rows, size_t stride);
bool fill(uint32_t window, const RECT& rect, uint32_t rgb, const std::vector<RECT>* clip);

}  // namespace vx::x11
