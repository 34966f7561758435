// Helpers for picture tests: make pictures with known pixels, call members,
// read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../control/helpers.h"
#include "bitmap.h"

namespace pictest {

using vx::picture::CVxBitmap;

// Owning reference to a picture result.
using Pic = vx::ComPtr<IUnknown>;

// A picture of the given depth whose pixels come from fill(x, y) → 0x00RRGGBB
// (8-bit pictures take the low byte as index on a grey ramp).
inline Pic makePicture(LONG w, LONG h, int bits, const std::function<uint32_t(LONG, LONG)>& fill) {
    CVxBitmap b;
    b.Create(w, h, bits);
    for (LONG y = 0; y < h; ++y) {
        uint8_t* row = b.line(y);
        for (LONG x = 0; x < w; ++x) {
            uint32_t c = fill(x, y);
            switch (bits) {
                case 32:
                    row[x * 4] = uint8_t(c);
                    row[x * 4 + 1] = uint8_t(c >> 8);
                    row[x * 4 + 2] = uint8_t(c >> 16);
                    row[x * 4 + 3] = 0;
                    break;
                case 24:
                    row[x * 3] = uint8_t(c);
                    row[x * 3 + 1] = uint8_t(c >> 8);
                    row[x * 3 + 2] = uint8_t(c >> 16);
                    break;
                case 8: row[x] = uint8_t(c); break;
                case 1:
                    if (c & 1) row[x / 8] |= uint8_t(0x80 >> (x & 7));
                    break;
            }
        }
    }
    return Pic(b.ToPicture(), false);
}

inline Pic solid(LONG w, LONG h, int bits, uint32_t rgb) {
    return makePicture(w, h, bits, [rgb](LONG, LONG) { return rgb; });
}

// Reads a picture's pixel as 0x00RRGGBB (8 bits: the index).
struct View {
    CVxBitmap bitmap;
    explicit View(IUnknown* p) { EXPECT_TRUE(bitmap.LoadFromPicture(p, false)); }
    uint32_t at(LONG x, LONG y) const {
        const uint8_t* row = bitmap.line(y);
        switch (bitmap.bits()) {
            case 32: return (row[x * 4 + 2] << 16) | (row[x * 4 + 1] << 8) | row[x * 4];
            case 24: return (row[x * 3 + 2] << 16) | (row[x * 3 + 1] << 8) | row[x * 3];
            case 8: return row[x];
            case 1: return (row[x / 8] >> (7 - (x & 7))) & 1;
        }
        return 0xDEADBEEF;
    }
    uint8_t fourth(LONG x, LONG y) const { return bitmap.line(y)[x * 4 + 3]; }
    LONG width() const { return bitmap.width(); }
    LONG height() const { return bitmap.height(); }
    int bits() const { return bitmap.bits(); }
};

inline VARIANT obj(IUnknown* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    if (p) p->AddRef();
    return v;
}
inline VARIANT r4(float f) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = f;
    return v;
}
inline VARIANT boolean(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Calls a member that returns a picture; null when it returned none.
inline Pic callPicture(IDispatch* d, const std::u16string& name, std::vector<VARIANT> args) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(test::invoke(d, test::idOf(d, name), DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                           std::move(args), &r),
              S_OK)
        << vx::toUtf8(name);
    EXPECT_EQ(r.vt, VT_UNKNOWN);
    return Pic(r.punkVal, false);
}

}  // namespace pictest
