// Resize and crop, fill, blends and rotation.
#include "transform.h"

#include <cmath>

#include "pictures.h"

namespace {

using namespace pictest;
using test::i4;

// Every pixel tells where it came from: red = x, green = y (modulo 256), blue 7.
uint32_t coordinates(LONG x, LONG y) {
    return (uint32_t(x & 255) << 16) | (uint32_t(y & 255) << 8) | 7;
}

Pic resizeCrop(IDispatch* ctl, IUnknown* p, LONG w, LONG h, LONG x, LONG y, LONG sw, LONG sh,
               LONG mode, LONG bg = 0) {
    return callPicture(ctl, u"PictureResizeCrop",
                       {obj(p), i4(w), i4(h), i4(x), i4(y), i4(sw), i4(sh), i4(mode), i4(bg)});
}

TEST(ResizeCrop, SizesOfEveryMode) {
    auto ctl = test::newControl();
    Pic big = makePicture(640, 480, 24, coordinates);
    struct Case {
        LONG w, h, mode;
        LONG outW, outH, bits;
    };
    const Case cases[] = {
        {101, 75, 1, 100, 74, 32},    // rounded down to even, resampled at 32 bits
        {101, 75, 3, 98, 74, 32},     // 74 / 0.75 = 98.7, truncated
        {200, 100, 3, 132, 100, 32},  // 133.3 truncated and made even
        {100, 200, 3, 100, 74, 32},  {200, 100, 2, 200, 100, 32},  // padded to the asked size
        {101, 75, 0, 100, 74, 24},    // mode 0 cuts in the source's depth
        {640, 480, 1, 640, 480, 24},  // same size: a plain copy
    };
    for (const Case& c : cases) {
        View v(resizeCrop(ctl.get(), big.get(), c.w, c.h, 0, 0, 0, 0, c.mode).get());
        EXPECT_EQ(v.width(), c.outW) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(v.height(), c.outH) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(v.bits(), c.bits) << c.w << "x" << c.h << " mode " << c.mode;
    }
    // Mode 2: the scaled image at the left, the band at the right in the background colour.
    View padded(resizeCrop(ctl.get(), big.get(), 200, 100, 0, 0, 0, 0, 2, 0x00FF00).get());
    EXPECT_EQ(padded.at(190, 50), 0x00FF00u);
    EXPECT_NE(padded.at(100, 50), 0x00FF00u);
    // Arguments outside the rules give no picture.
    EXPECT_FALSE(resizeCrop(ctl.get(), big.get(), 1, 75, 0, 0, 0, 0, 1));
    EXPECT_FALSE(resizeCrop(ctl.get(), big.get(), 100, 75, -1, 0, 0, 0, 1));
    Pic bw = solid(16, 16, 1, 0);
    EXPECT_FALSE(resizeCrop(ctl.get(), bw.get(), 8, 8, 0, 0, 0, 0, 1));
}

TEST(ResizeCrop, CutsCopyExactPixels) {
    auto ctl = test::newControl();
    Pic big = makePicture(640, 480, 24, coordinates);
    // A cut of 100 × 100 at (600, 400) copies 40 × 80 to the top left; the rest stays black.
    View cut(resizeCrop(ctl.get(), big.get(), 100, 100, 600, 400, 0, 0, 0).get());
    EXPECT_EQ(cut.width(), 100);
    EXPECT_EQ(cut.at(0, 0), coordinates(600, 400));
    EXPECT_EQ(cut.at(39, 79), coordinates(639, 479));
    EXPECT_EQ(cut.at(40, 0), 0u);
    EXPECT_EQ(cut.at(0, 80), 0u);
    // The rectangle (100, 100, 200, 200) at 200 × 200 is exactly that rectangle.
    View rect(resizeCrop(ctl.get(), big.get(), 200, 200, 100, 100, 200, 200, 1).get());
    for (LONG y : {0, 99, 199})
        for (LONG x : {0, 57, 199}) EXPECT_EQ(rect.at(x, y), coordinates(100 + x, 100 + y));
    // An 8-bit picture is cut, never scaled, in every mode.
    Pic grey = makePicture(64, 48, 8, [](LONG x, LONG) { return uint32_t(x); });
    for (LONG mode : {0, 1, 2, 3}) {
        View v(resizeCrop(ctl.get(), grey.get(), 20, 10, 5, 0, 0, 0, mode).get());
        EXPECT_EQ(v.width(), 20);
        EXPECT_EQ(v.bits(), 8);
        EXPECT_EQ(v.at(0, 0), 5u);
    }
}

TEST(ResizeCrop, BilinearKeepsFlatAreasAndInterpolates) {
    CVxBitmap src, dst;
    src.Create(4, 2, 32);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x) src.line(y)[x * 4 + 1] = uint8_t(x < 2 ? 0 : 200);
    vx::picture::resampleBilinear(src, dst, 8, 2);
    std::vector<int> greens;
    for (LONG x = 0; x < 8; ++x) greens.push_back(dst.line(0)[x * 4 + 1]);
    EXPECT_EQ(greens.front(), 0);
    EXPECT_EQ(greens.back(), 200);
    EXPECT_TRUE(std::is_sorted(greens.begin(), greens.end()));
    EXPECT_EQ(greens[3] + greens[4], 200);  // symmetric about the edge
}

TEST(PictureFill, RectanglesDepthsAndInPlace) {
    auto ctl = test::newControl();
    auto fill = [&](IUnknown* p, LONG x, LONG y, LONG w, LONG h, LONG colour, bool copy) {
        return callPicture(ctl.get(), u"PictureFill",
                           {obj(p), i4(x), i4(y), i4(w), i4(h), i4(colour), boolean(copy)});
    };
    Pic base = solid(10, 6, 32, 0x000000);
    View left(fill(base.get(), -10, 0, 3, 2, 0x0000FF, true).get());
    EXPECT_EQ(left.at(0, 0), 0xFF0000u);  // filled from column 0
    EXPECT_EQ(left.at(2, 1), 0xFF0000u);
    EXPECT_EQ(left.at(3, 0), 0u);
    EXPECT_EQ(left.fourth(0, 0), 255);
    View outside(fill(base.get(), 20, 20, 5, 5, 0xFFFFFF, true).get());
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 10; ++x) EXPECT_EQ(outside.at(x, y), 0u);
    Pic grey = solid(4, 4, 8, 0);
    View white(fill(grey.get(), 0, 0, 4, 4, 0xFFFFFF, true).get());
    EXPECT_EQ(white.at(3, 3), 255u);
    // Without a copy the caller's own picture changes, and is the one returned.
    Pic same = fill(base.get(), 1, 1, 1, 1, 0x00FF00, false);
    EXPECT_EQ(same.get(), base.get());
    EXPECT_EQ(View(base.get()).at(1, 1), 0x00FF00u);
}

TEST(Blend, AlphaValuesSizesAndDepths) {
    auto ctl = test::newControl();
    Pic dest = solid(4, 4, 32, 0x000000);
    Pic src = solid(4, 4, 32, 0xC8C8C8);
    auto blend = [&](IUnknown* d, IUnknown* s, LONG alpha) {
        return View(callPicture(ctl.get(), u"PictureBlendAlpha",
                                {obj(d), obj(s), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0),
                                 i4(0), i4(alpha)})
                        .get());
    };
    EXPECT_EQ(blend(dest.get(), src.get(), 255).at(1, 1), 0xC8C8C8u);
    EXPECT_EQ(blend(dest.get(), src.get(), 256).at(1, 1), 0u);         // 256 is 0: unchanged
    EXPECT_EQ(blend(dest.get(), src.get(), 128).at(1, 1), 0x646464u);  // trunc(200 × 128 / 255)
    Pic white = solid(4, 4, 32, 0xFFFFFF);
    EXPECT_EQ(blend(white.get(), white.get(), 77).at(0, 0), 0xFFFFFFu);  // exact, no float loss
    Pic other = solid(5, 4, 32, 0xFFFFFF);
    EXPECT_EQ(blend(dest.get(), other.get(), 255).at(0, 0), 0u);  // sizes differ: unchanged copy
    // Two 24-bit pictures blend, though the destination is copied at 32 bits.
    Pic d24 = solid(4, 4, 24, 0x000000), s24 = solid(4, 4, 24, 0xC8C8C8);
    EXPECT_EQ(blend(d24.get(), s24.get(), 255).at(2, 2), 0xC8C8C8u);
}

TEST(Blend, TransparentColourShowsTheDestination) {
    auto ctl = test::newControl();
    Pic dest = solid(4, 4, 32, 0x0000FF);
    // Source: a green cross on a magenta key colour.
    Pic src = makePicture(4, 4, 24,
                          [](LONG x, LONG y) { return x == 1 || y == 1 ? 0x00FF00u : 0xFF00FFu; });
    View out(callPicture(ctl.get(), u"PictureBlendTransparent",
                         {obj(dest.get()), obj(src.get()), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0),
                          i4(0), i4(0), i4(0xFF00FF)})
                 .get());
    EXPECT_EQ(out.at(1, 3), 0x00FF00u);
    EXPECT_EQ(out.at(3, 3), 0x0000FFu);
    EXPECT_EQ(out.at(0, 0), 0x0000FFu);
}

TEST(Rotate, QuarterTurnsAreExactPermutations) {
    auto ctl = test::newControl();
    const LONG W = 5, H = 3;
    Pic p = makePicture(W, H, 32, coordinates);
    auto rotate = [&](float angle, bool resize, LONG mode = 1, LONG bg = 0) {
        return callPicture(ctl.get(), u"PictureRotate",
                           {obj(p.get()), r4(angle), i4(0), i4(0), boolean(true), boolean(resize),
                            i4(mode), i4(bg)});
    };
    View r0(rotate(0, true).get());
    View r90(rotate(90, true).get());
    View r180(rotate(-180, true).get());
    View r270(rotate(270, true).get());
    ASSERT_EQ(r90.width(), H);
    ASSERT_EQ(r90.height(), W);
    for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x) {
            uint32_t c = coordinates(x, y);
            EXPECT_EQ(r0.at(x, y), c);
            EXPECT_EQ(r90.at(y, W - 1 - x), c);  // counter-clockwise: the right edge goes up
            EXPECT_EQ(r180.at(W - 1 - x, H - 1 - y), c);
            EXPECT_EQ(r270.at(H - 1 - y, x), c);
        }
    EXPECT_FALSE(rotate(10, false, 4));
    EXPECT_FALSE(rotate(10, false, -1));
}

TEST(Rotate, AnglesGrowTheCanvasAndFillTheBackground) {
    auto ctl = test::newControl();
    Pic p = solid(40, 20, 24, 0xFFFFFF);
    for (LONG mode : {0, 1, 2, 3}) {
        View v(callPicture(ctl.get(), u"PictureRotate",
                           {obj(p.get()), r4(45), i4(0), i4(0), boolean(true), boolean(true),
                            i4(mode), i4(0x0000FF)})
                   .get());
        EXPECT_NEAR(v.width(), std::ceil((40 + 20) / std::sqrt(2.0)), 1) << mode;
        EXPECT_EQ(v.width(), v.height());
        EXPECT_EQ(v.at(0, 0), 0xFF0000u) << mode;                           // a corner: background
        EXPECT_EQ(v.at(v.width() / 2, v.height() / 2), 0xFFFFFFu) << mode;  // the middle: picture
    }
    // Without resizing the canvas keeps the picture's size.
    View same(callPicture(ctl.get(), u"PictureRotate",
                          {obj(p.get()), r4(30), i4(0), i4(0), boolean(false), boolean(false),
                           i4(0), i4(0)})
                  .get());
    EXPECT_EQ(same.width(), 40);
    EXPECT_EQ(same.height(), 20);
}

}  // namespace
