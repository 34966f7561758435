// The two filters of frame preparation: right-angle turns and mirrors, and a
// shift of the picture to the right and down. Like every filter of the image
// kit they re-create the destination at the size they need.
#pragma once

#include "bitmap.h"

namespace vx::source {

class CVxFilterOrient {
public:
    enum Transform {
        kRotate90 = 0,  // counter-clockwise
        kRotate180 = 1,
        kRotate270 = 2,       // 90° clockwise
        kMirror = 3,          // left to right
        kFlipVertically = 4,  // rows in reverse order
    };
    explicit CVxFilterOrient(int transform) : m_transform(transform) {}
    void Apply(const picture::CVxBitmap& source, picture::CVxBitmap& dest) const;

private:
    int m_transform;
};

class CVxFilterShift {
public:
    CVxFilterShift(LONG dx, LONG dy) : m_dx(dx), m_dy(dy) {}
    // The first dy rows and dx columns of dest are not written.
    void Apply(const picture::CVxBitmap& source, picture::CVxBitmap& dest) const;

private:
    LONG m_dx, m_dy;
};

}  // namespace vx::source
