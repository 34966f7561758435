/*
 * Derives, from a video mode's layout byte and flag bits, how many mode frames one source frame
 * gives and the size, step and origin of each sub-image of the three JVC layouts.
 */
#include "videomode.h"

#include <utility>

namespace vx::source {

using namespace mode;

namespace mode {

LONG factor(LONG videoMode) {
    switch (videoMode & 0xFF) {
        case kFields: return 2;
        case kJvc9x00:
        case kJvc9x00Vert: return 4;
        case kJvc9x00_200: return 8;
        default: return 1;
    }
}

}  // namespace mode

ModeGeometry modeGeometry(LONG videoMode, LONG sourceWidth, LONG sourceHeight, float frameRate) {
    // Rates below 28 frames per second select the taller JVC sizes and steps.
    const bool low = frameRate < 28.0f;
    // x holds when exactly one of the horizontal flip and a 180° or 270° turn is set; it puts
    // originX at 112.
    const bool x =
        ((videoMode & kHorizontalFlip) != 0) != ((videoMode & (kRotate180 | kRotate270)) != 0);
    const bool y = (videoMode & (kRotate180 | kRotate90)) != 0;
    // Other layouts keep the source size with zero steps and origins.
    ModeGeometry g{sourceWidth, sourceHeight, 0, 0, 0, 0};
    switch (videoMode & 0xFF) {
        case kJvc9x00:
            g.height = low ? 264 : 216;
            g.stepY = low ? 312 : 260;
            break;
        case kJvc9x00Vert:
            g.width = 308;
            g.stepX = 300;
            g.originX = x ? 112 : 0;
            break;
        case kJvc9x00_200:
            g.width = 308;
            g.height = low ? 224 : 184;
            g.stepX = 300;
            g.stepY = low ? 224 : 184;
            g.originX = x ? 112 : 0;
            g.originY = y ? (low ? 128 : 112) : 0;
            break;
        default: break;
    }
    // Quarter turns swap every axis pair: kJvc9x00Vert with kRotate90 gives height 308, stepY 300
    // and the source height as width.
    if (videoMode & (kRotate90 | kRotate270)) {
        std::swap(g.width, g.height);
        std::swap(g.stepX, g.stepY);
        std::swap(g.originX, g.originY);
    }
    return g;
}

}  // namespace vx::source
