// Tone filters and deinterlacing, bit for bit.
#include "tone.h"

#include <random>

#include "deinterlace.h"
#include "pictures.h"

namespace {

using namespace pictest;
using test::i4;

// A 256 × 1 32-bit picture whose pixel x has all three channels x.
Pic ramp(int bits = 32) {
    return makePicture(256, 2, bits, [bits](LONG x, LONG) {
        return bits == 8 ? uint32_t(x) : uint32_t(x) * 0x010101u;
    });
}

uint32_t grey(uint8_t v) {
    return v * 0x010101u;
}

TEST(Adjust, NumericCases) {
    auto ctl = test::newControl();
    Pic r = ramp();
    auto adjust = [&](LONG mode, LONG value) {
        return View(
            callPicture(ctl.get(), u"PictureAdjust", {obj(r.get()), i4(mode), i4(value)}).get());
    };
    struct Case {
        const char* what;
        LONG mode, value;
        uint8_t in, out;
    };
    const Case cases[] = {
        {"gamma 100", 2, 100, 64, 193},
        {"gamma -100", 2, -100, 128, 8},
        {"gamma clamps", 2, 500, 64, 193},
        {"contrast 100 at 128", 1, 100, 128, 128},
        {"contrast 100 at 129", 1, 100, 129, 145},
        {"contrast 100 at 127", 1, 100, 127, 110},
        {"contrast -100", 1, -100, 3, 128},
        {"contrast -100 top", 1, -100, 250, 128},
        {"lightness 100", 0, 100, 0, 255},
        {"lightness -20", 0, -20, 100, 49},
        {"lightness 1", 0, 1, 10, 12},
        {"brightness keeps 0", 3, 100, 0, 0},
        {"brightness keeps 255", 3, -150, 255, 255},
    };
    for (const Case& c : cases) {
        View v = adjust(c.mode, c.value);
        EXPECT_EQ(v.at(c.in, 0), grey(c.out)) << c.what;
        EXPECT_EQ(v.fourth(c.in, 0), 0) << c.what;
    }
    // Brightness bends the middle up for positive values and down for negative ones.
    View up = adjust(3, 50), down = adjust(3, -50);
    EXPECT_GT(up.at(128, 0) & 255, 128u);
    EXPECT_LT(down.at(128, 0) & 255, 128u);
    // Value 0 hands back the very picture; an unknown mode gives none.
    Pic same = callPicture(ctl.get(), u"PictureAdjust", {obj(r.get()), i4(1), i4(0)});
    EXPECT_EQ(same.get(), r.get());
    EXPECT_FALSE(callPicture(ctl.get(), u"PictureAdjust", {obj(r.get()), i4(4), i4(10)}));
    // 8-bit pictures map their indices and keep their colour table.
    Pic r8 = ramp(8);
    View g8(callPicture(ctl.get(), u"PictureAdjust", {obj(r8.get()), i4(2), i4(100)}).get());
    EXPECT_EQ(g8.bits(), 8);
    EXPECT_EQ(g8.at(64, 0), 193u);
}

// Depths a filter does not read are converted to 32 bits first: every filter gives a
// picture for 1-, 15- and 16-bit inputs, with the colours those pictures hold.
TEST(Adjust, OtherDepthsAreConvertedFirst) {
    auto ctl = test::newControl();
    CVxBitmap b16;
    b16.Create(4, 2, 16);
    for (LONG x = 0; x < 4; ++x) {
        b16.line(0)[x * 2] = 0xFF;  // white in 5-6-5
        b16.line(0)[x * 2 + 1] = 0xFF;
    }
    Pic p16(b16.ToPicture(), false);
    Pic p1 = makePicture(8, 2, 1, [](LONG x, LONG) { return uint32_t(x & 1); });
    for (IUnknown* p : {p16.get(), p1.get()}) {
        for (LONG mode : {0, 1, 2, 3}) {
            Pic out = callPicture(ctl.get(), u"PictureAdjust", {obj(p), i4(mode), i4(10)});
            ASSERT_TRUE(out) << mode;
            EXPECT_EQ(View(out.get()).bits(), 32) << mode;
        }
        EXPECT_TRUE(callPicture(ctl.get(), u"PictureTint", {obj(p), i4(0xFF)}));
        EXPECT_TRUE(callPicture(ctl.get(), u"PictureCombine", {obj(p), obj(p), i4(0)}));
    }
    View tinted(callPicture(ctl.get(), u"PictureTint", {obj(p16.get()), i4(0xFF)}).get());
    EXPECT_EQ(tinted.at(0, 0) & 0x00FFFF, 0u);  // red only
    EXPECT_GT(tinted.at(0, 0) >> 16, 200u);
}

TEST(Adjust, BrightnessTableIsMonotonic) {
    for (float k : {-1.5f, -0.3f, 0.4f, 1.5f}) {
        auto t = vx::picture::brightnessTable(k);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end())) << k;
    }
}

// The vector table kernel against the plain one, on rows that end inside a vector
// and on colour bytes of every value, with and without a fourth byte to clear.
TEST(Adjust, TableKernelPathsAgree) {
    if (!vx::picture::kernels::tableVectorAvailable())
        GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(7);
    auto table = vx::picture::gammaTable(2.3);
    for (size_t bytes : {4u, 60u, 64u, 68u, 256u, 1020u, 7680u}) {
        std::vector<uint8_t> row(bytes), v(bytes, 0xAA), p(bytes, 0x55);
        for (auto& b : row) b = uint8_t(rng());
        for (bool alpha : {false, true}) {
            vx::picture::kernels::tableRow(row.data(), v.data(), bytes, table.data(), alpha, true);
            vx::picture::kernels::tableRow(row.data(), p.data(), bytes, table.data(), alpha, false);
            EXPECT_EQ(v, p) << bytes << (alpha ? " with alpha" : "");
            if (alpha)
                EXPECT_EQ(v[3], 0);
            else
                EXPECT_EQ(v[3], table[row[3]]);
        }
    }
}

TEST(Tint, GreyLevelsColouredByTheTint) {
    auto ctl = test::newControl();
    Pic white = solid(3, 3, 24, 0xFFFFFF);
    View red(callPicture(ctl.get(), u"PictureTint", {obj(white.get()), i4(0x0000FF)}).get());
    EXPECT_EQ(red.bits(), 32);
    EXPECT_EQ(red.at(1, 1), 0xFF0000u);
    // An 8-bit picture's bytes are grey levels whatever its colour table says.
    CVxBitmap b;
    b.Create(2, 1, 8);
    b.line(0)[0] = 255;
    b.line(0)[1] = 51;
    b.colors()[255] = RGBQUAD{0, 0, 0, 0};  // the table claims black
    Pic indexed(b.ToPicture(), false);
    View t(callPicture(ctl.get(), u"PictureTint", {obj(indexed.get()), i4(0x00FF00)}).get());
    EXPECT_EQ(t.at(0, 0), 0x00FF00u);
    EXPECT_EQ(t.at(1, 0), 0x003300u);
}

TEST(Combine, ScreenAndInverseWeighting) {
    auto ctl = test::newControl();
    Pic r = ramp();
    View screen(
        callPicture(ctl.get(), u"PictureCombine", {obj(r.get()), obj(r.get()), i4(0)}).get());
    EXPECT_EQ(screen.at(0, 0), grey(1));
    EXPECT_EQ(screen.at(255, 0), grey(255));
    EXPECT_EQ(screen.at(128, 0), grey(192));
    Pic small = solid(5, 5, 32, 0xFFFFFF);
    View black(
        callPicture(ctl.get(), u"PictureCombine", {obj(r.get()), obj(small.get()), i4(0)}).get());
    EXPECT_EQ(black.width(), 256);
    EXPECT_EQ(black.at(100, 0), 0u);
    // Inverse weighting of a picture with itself: both weights are 1, so each channel
    // is the sum of the two, kept to its low 8 bits; black stays 0.
    View inv(callPicture(ctl.get(), u"PictureCombine", {obj(r.get()), obj(r.get()), i4(1)}).get());
    EXPECT_EQ(inv.at(0, 0), 0u);
    EXPECT_EQ(inv.at(100, 0), grey(200));
    EXPECT_EQ(inv.at(200, 0), grey(400 & 255));
    EXPECT_FALSE(callPicture(ctl.get(), u"PictureCombine", {obj(r.get()), obj(r.get()), i4(2)}));
}

// ---- deinterlacing ----

// A frame whose rows are filled with their row number (every byte).
CVxBitmap& rowsFrame(CVxBitmap& b, LONG h, LONG w = 8, int bits = 32) {
    b.Create(w, h, bits);
    for (LONG y = 0; y < h; ++y) std::memset(b.line(y), int(y), b.rowBytes());
    return b;
}

std::vector<int> firstBytes(CVxBitmap& b) {
    std::vector<int> out;
    for (LONG y = 0; y < b.height(); ++y) out.push_back(b.line(y)[0]);
    return out;
}

TEST(Deinterlace, SimpleLineDoubling) {
    CVxBitmap four, three;
    vx::picture::deinterlaceSimple(rowsFrame(four, 4));
    EXPECT_EQ(firstBytes(four.Field(0)), (std::vector<int>{1, 1, 3, 3}));
    EXPECT_EQ(firstBytes(four.Field(1)), (std::vector<int>{0, 0, 2, 2}));
    vx::picture::deinterlaceSimple(rowsFrame(three, 3));
    EXPECT_EQ(firstBytes(three.Field(0)), (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(firstBytes(three.Field(1)), (std::vector<int>{0, 1, 1}));
}

// A YUY2-like frame from rows of (luma, chroma) words.
void lumaFrame(CVxBitmap& b, const std::vector<std::pair<int, int>>& rows) {
    b.Create(8, LONG(rows.size()), 16);
    b.setYuy2();
    for (size_t y = 0; y < rows.size(); ++y)
        for (int x = 0; x < 8; ++x) {
            b.line(LONG(y))[x * 2] = uint8_t(rows[y].first);
            b.line(LONG(y))[x * 2 + 1] = uint8_t(rows[y].second);
        }
}

TEST(Deinterlace, BobDecisions) {
    CVxBitmap f;
    // Row 1 (luma 200 between 100s) combs and becomes the mean; row 2 (150 between 100 and 200)
    // stays.
    lumaFrame(f, {{100, 10}, {200, 50}, {100, 30}, {200, 70}});
    vx::picture::deinterlaceBob(f, 0, 0);
    EXPECT_EQ(f.Field(0).line(1)[0], 100);
    EXPECT_EQ(f.Field(0).line(1)[1], 5 + 15);  // chroma: ⌊10/2⌋ + ⌊30/2⌋
    CVxBitmap g;
    lumaFrame(g, {{100, 0}, {150, 0}, {200, 0}, {150, 0}});
    vx::picture::deinterlaceBob(g, 0, 0);
    EXPECT_EQ(g.Field(0).line(1)[0], 150);
    // A jaggie threshold of 32767 keeps every row: both fields equal the frame.
    CVxBitmap h;
    lumaFrame(h, {{10, 1}, {250, 2}, {10, 3}, {250, 4}, {10, 5}, {250, 6}});
    vx::picture::deinterlaceBob(h, 0, 32767);
    for (int k = 0; k < 2; ++k)
        for (LONG y = 0; y < 6; ++y)
            EXPECT_EQ(std::memcmp(h.Field(k).line(y), h.line(y), h.rowBytes()), 0) << k << " " << y;
}

TEST(Deinterlace, WeaveDecisions) {
    CVxBitmap f;
    lumaFrame(f, {{10, 0}, {250, 0}, {30, 0}, {250, 0}, {50, 0}, {250, 0}});
    vx::picture::deinterlaceWeave(f, 0, 0, 0);
    // Every corrected row is the mean of its neighbours; kept rows and the last row are copied.
    EXPECT_EQ(firstBytes(f.Field(0)), (std::vector<int>{10, 20, 30, 40, 50, 250}));
    EXPECT_EQ(firstBytes(f.Field(1)), (std::vector<int>{10, 250, 250, 250, 250, 250}));
    // The starting values with no previous frame weave every row back in.
    CVxBitmap g;
    lumaFrame(g, {{10, 0}, {250, 0}, {30, 0}, {250, 0}});
    vx::picture::deinterlaceWeave(g, 600, 300, 25);
    for (int k = 0; k < 2; ++k)
        for (LONG y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(g.Field(k).line(y), g.line(y), g.rowBytes()), 0);
    // Two rows: both fields equal the frame.
    CVxBitmap two;
    lumaFrame(two, {{10, 0}, {250, 0}});
    vx::picture::deinterlaceWeave(two, 0, 0, 0);
    vx::picture::deinterlaceBob(two, 0, 0);
    EXPECT_EQ(firstBytes(two.Field(0)), (std::vector<int>{10, 250}));
    EXPECT_EQ(firstBytes(two.Field(1)), (std::vector<int>{10, 250}));
}

TEST(Deinterlace, VectorAndPlainKernelsAgree) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t bytes : {2, 6, 16, 30, 64, 1000}) {
        std::vector<uint8_t> a(bytes), m(bytes), b(bytes), p(bytes), v(bytes), s(bytes);
        for (int round = 0; round < 50; ++round) {
            for (size_t i = 0; i < bytes; ++i) {
                a[i] = uint8_t(byte(rng));
                m[i] = uint8_t(byte(rng));
                b[i] = uint8_t(byte(rng));
                p[i] = uint8_t(byte(rng));
            }
            int16_t e = int16_t(byte(rng) * 131 - 16000), j = int16_t(byte(rng) * 97 - 12000);
            vx::picture::kernels::bobRow(a.data(), m.data(), b.data(), v.data(), bytes, e, j, true);
            vx::picture::kernels::bobRow(a.data(), m.data(), b.data(), s.data(), bytes, e, j,
                                         false);
            ASSERT_EQ(v, s) << "bob " << bytes;
            uint16_t S = uint16_t(byte(rng) * 200), T = uint16_t(byte(rng) * 100);
            vx::picture::kernels::weaveRow(a.data(), m.data(), b.data(), p.data(), v.data(), bytes,
                                           S, T, j, true);
            vx::picture::kernels::weaveRow(a.data(), m.data(), b.data(), p.data(), s.data(), bytes,
                                           S, T, j, false);
            ASSERT_EQ(v, s) << "weave " << bytes;
        }
    }
}

TEST(Deinterlace, MemberResultsAndFields) {
    auto ctl = test::newControl();
    Pic frame = makePicture(4, 4, 32, [](LONG, LONG y) { return uint32_t(y) * 0x010101u; });
    IUnknown* f1 = nullptr;
    IUnknown* f2 = nullptr;
    auto call = [&](IUnknown** a, IUnknown** b, LONG mode) {
        VARIANT ra, rb;
        VariantInit(&ra);
        VariantInit(&rb);
        ra.vt = rb.vt = VT_UNKNOWN | VT_BYREF;
        ra.ppunkVal = a;
        rb.ppunkVal = b;
        return test::callLong(ctl.get(), u"PictureDeinterlace",
                              {obj(frame.get()), ra, rb, i4(mode)});
    };
    EXPECT_EQ(call(nullptr, nullptr, 3), -2);
    EXPECT_EQ(call(&f1, &f2, 0), -3);  // automatic choice is refused here
    EXPECT_EQ(call(&f1, &f2, 7), -3);
    ASSERT_EQ(call(&f1, &f2, 3), 0);
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(View(f1).at(0, 0), grey(1));
    EXPECT_EQ(View(f2).at(0, 3), grey(2));
    f1->Release();
    f2->Release();
    f1 = nullptr;
    EXPECT_EQ(call(&f1, nullptr, 1), 0);  // only the field asked for
    ASSERT_TRUE(f1);
    f1->Release();
}

}  // namespace
