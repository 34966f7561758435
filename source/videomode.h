// Video modes: how many mode frames one source frame gives, which part of it
// each shows, and how the picture is turned. The low byte of a mode is its
// layout, the higher bits are flags.
#pragma once

#include "vx/com.h"

namespace vx::source {

namespace mode {
constexpr LONG kNormal = 0;
constexpr LONG kFields = 1;
constexpr LONG kMocam100 = 2;
constexpr LONG kJvc9x00 = 3;
constexpr LONG kJvc9x00Vert = 4;
constexpr LONG kJvc9x00_200 = 5;
constexpr LONG kRotate90 = 256;
constexpr LONG kRotate180 = 512;
constexpr LONG kRotate270 = 1024;
constexpr LONG kHorizontalFlip = 2048;
constexpr LONG kCodedOnly = 65536;
constexpr LONG kNc = 131072;
constexpr LONG kCodecOffset = 262144;
constexpr LONG kSwapFields = 524288;
constexpr LONG kRotations = kRotate90 | kRotate180 | kRotate270;

inline LONG layout(LONG videoMode) {
    return videoMode & 0xFF;
}
// Mode frames per source frame.
LONG factor(LONG videoMode);
}  // namespace mode

// Size of one mode frame and where the sub-images of a camera layout lie.
struct ModeGeometry {
    LONG width = 0, height = 0;
    LONG stepX = 0, stepY = 0;
    LONG originX = 0, originY = 0;
};

ModeGeometry modeGeometry(LONG videoMode, LONG sourceWidth, LONG sourceHeight, float frameRate);

}  // namespace vx::source
