// The picture model: creation, queries, sharing and copying, depth conversion,
// and ownership of the pixel memory.
#include "pictures.h"
#include "vx/gdi.h"

namespace {

using namespace pictest;
using test::i4;

TEST(CreatePicture, SizesAndDepths) {
    auto ctl = test::newControl();
    EXPECT_FALSE(callPicture(ctl.get(), u"CreatePicture", {i4(1), i4(100), i4(0), i4(24)}));
    EXPECT_FALSE(callPicture(ctl.get(), u"CreatePicture", {i4(100), i4(1), i4(0), i4(24)}));
    struct Case {
        LONG requested;
        LONG depth;
    };
    for (Case c : {Case{0, 32}, {1, 1}, {4, 8}, {8, 8}, {16, 24}, {24, 24}, {30, 32}, {-5, 32}}) {
        Pic p = callPicture(ctl.get(), u"CreatePicture", {i4(2), i4(2), i4(0), i4(c.requested)});
        ASSERT_TRUE(p) << c.requested;
        EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetColorDepth", {obj(p.get())}), c.depth)
            << c.requested;
        EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetWidth", {obj(p.get())}), 2);
        EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetHeight", {obj(p.get())}), 2);
    }
    // The background fills the new picture; a system colour resolves (window = white).
    Pic red = callPicture(ctl.get(), u"CreatePicture", {i4(3), i4(2), i4(0x0000FF), i4(32)});
    EXPECT_EQ(View(red.get()).at(2, 1), 0xFF0000u);
    VARIANT window;
    VariantInit(&window);
    window.vt = VT_UI4;
    window.ulVal = 0x80000005;
    Pic white = callPicture(ctl.get(), u"CreatePicture", {i4(3), i4(2), window, i4(24)});
    EXPECT_EQ(View(white.get()).at(0, 0), 0xFFFFFFu);
}

TEST(CreatePicture, HugeSizesFailWithTheKitsText) {
    auto ctl = test::newControl();
    VARIANT r;
    VariantInit(&r);
    std::vector<VARIANT> args = {i4(0x7FFFFFFF), i4(0x7FFFFFFF), i4(0), i4(32)};
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, 4, 0};
    EXCEPINFO info{};
    EXPECT_EQ(ctl->Invoke(24, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(vx::toUtf8(vx::bstrView(info.bstrDescription)), "Out of memory creating bitmap.");
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
}

// A size or depth no bitmap can have is the caller's mistake, and says so;
// only a bitmap that cannot be made for want of memory says "Out of memory".
TEST(CreatePicture, ImpossibleArgumentsAreNamedAsSuch) {
    const struct {
        LONG width, height;
        int bits;
        const char* text;
    } cases[] = {
        {8, 8, 7, "No bitmap can be 8 x 8 pixels at 7 bits per pixel."},
        {0, 8, 32, "No bitmap can be 0 x 8 pixels at 32 bits per pixel."},
        {8, -1, 24, "No bitmap can be 8 x -1 pixels at 24 bits per pixel."},
    };
    for (const auto& c : cases) {
        vx::picture::CVxBitmap b;
        try {
            b.Create(c.width, c.height, c.bits);
            ADD_FAILURE() << c.text;
        } catch (const vx::picture::PLTextException& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_NE(e.code(), vx::picture::PL_ERRNO_MEMORY);
        }
    }
}

TEST(PictureModel, GreyAndIndexedEightBitPictures) {
    auto ctl = test::newControl();
    Pic p = callPicture(ctl.get(), u"CreatePicture", {i4(4), i4(4), i4(0), i4(8)});
    CVxBitmap b;
    ASSERT_TRUE(b.LoadFromPicture(p.get(), false));
    EXPECT_TRUE(b.isGrey());
    // A picture whose colour table is not the grey ramp loads as indexed.
    CVxBitmap made;
    made.Create(4, 4, 8);
    made.colors()[3] = RGBQUAD{0, 0, 255, 0};
    Pic indexed(made.ToPicture(), false);
    CVxBitmap again;
    ASSERT_TRUE(again.LoadFromPicture(indexed.get(), false));
    EXPECT_FALSE(again.isGrey());
    EXPECT_EQ(again.colors()[3].rgbRed, 255);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetColorDepth", {obj(indexed.get())}), 8);
}

TEST(PictureModel, DeviceDependentAndNonBitmapPictures) {
    auto ctl = test::newControl();
    // A device-dependent 24-bit bitmap is copied, and copies of deep bitmaps are 32-bit.
    HBITMAP ddb = CreateBitmap(5, 3, 1, 24, nullptr);
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = ddb;
    Pic pic;
    ASSERT_EQ(
        OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE, reinterpret_cast<void**>(pic.put())),
        S_OK);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetColorDepth", {obj(pic.get())}), 32);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetWidth", {obj(pic.get())}), 5);
    // A 24-bit DIB section is shared and reports 24.
    Pic dib = solid(5, 3, 24, 0x123456);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetColorDepth", {obj(dib.get())}), 24);
    // Icons, null references and objects without IPicture: −1.
    HICON icon = CreateIconFromBitmap(CreateBitmap(4, 4, 1, 32, nullptr));
    desc.picType = PICTYPE_ICON;
    desc.icon.hicon = icon;
    Pic iconPic;
    ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE,
                                       reinterpret_cast<void**>(iconPic.put())),
              S_OK);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetWidth", {obj(iconPic.get())}), -1);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetWidth", {obj(nullptr)}), -1);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetHeight", {obj(ctl.get())}),
              -1);  // not a picture
}

TEST(PictureModel, PicturesFreeTheirPixelsExactlyOnce) {
    const size_t before = vx::gdi::liveObjects();
    {
        auto ctl = test::newControl();
        CVxBitmap b;
        b.Create(8, 8, 8);
        IUnknown* p = b.ToPicture();
        EXPECT_TRUE(b.empty());  // handed over
        ASSERT_NE(p, nullptr);
        EXPECT_GT(vx::gdi::liveObjects(), before);
        Pic copy = callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(p), i4(24)});
        p->Release();
        EXPECT_EQ(View(copy.get()).bits(), 24);
    }
    EXPECT_EQ(vx::gdi::liveObjects(), before);  // bitmaps and palettes all deleted
}

TEST(ConvertColorDepth, TableOfConversions) {
    auto ctl = test::newControl();
    Pic colours = makePicture(8, 2, 32, [](LONG x, LONG y) -> uint32_t {
        static const uint32_t c[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                     0x0000FF, 0x7F7F7F, 0x808080, 0x102030};
        return y ? c[7 - x] : c[x];
    });
    EXPECT_FALSE(callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(colours.get()), i4(16)}));
    // Grey: (r × 54 + g × 183 + b × 19) >> 8.
    View grey(
        callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(colours.get()), i4(0)}).get());
    EXPECT_EQ(grey.bits(), 8);
    EXPECT_TRUE(grey.bitmap.isGrey());
    EXPECT_EQ(grey.at(2, 0), (255u * 54) >> 8);
    EXPECT_EQ(grey.at(3, 0), (255u * 183) >> 8);
    EXPECT_EQ(grey.at(7, 0), (0x10u * 54 + 0x20 * 183 + 0x30 * 19) >> 8);
    // Threshold: black only where all three channels are below 128.
    View bw(callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(colours.get()), i4(1)}).get());
    EXPECT_EQ(bw.bits(), 1);
    std::vector<uint32_t> row;
    for (LONG x = 0; x < 8; ++x) row.push_back(bw.at(x, 0));
    EXPECT_EQ(row, (std::vector<uint32_t>{1, 0, 0, 0, 0, 1, 0, 1}));
    // 24 and back to 32 keep every colour.
    Pic p24 = callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(colours.get()), i4(24)});
    View back(callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(p24.get()), i4(32)}).get());
    View orig(colours.get());
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(back.at(x, 1), orig.at(x, 1));
    // Quantising a picture of few colours keeps them close.
    View q(callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(colours.get()), i4(8)}).get());
    EXPECT_EQ(q.bits(), 8);
    for (LONG x = 0; x < 8; ++x) {
        const RGBQUAD& c = q.bitmap.colors()[q.at(x, 0)];
        uint32_t o = orig.at(x, 0);
        EXPECT_NEAR(c.rgbRed, (o >> 16) & 255, 12);
        EXPECT_NEAR(c.rgbGreen, (o >> 8) & 255, 12);
        EXPECT_NEAR(c.rgbBlue, o & 255, 12);
    }
}

// Drawing into a memory device context, from owned and from shared pixels alike.
TEST(PictureModel, DrawStretchesIntoADeviceContext) {
    Pic p = makePicture(4, 2, 24,
                        [](LONG x, LONG y) { return y == 0 ? 0xFF0000u * (x < 2) : 0x0000FFu; });
    CVxBitmap shared, owned, target;
    ASSERT_TRUE(shared.LoadFromPicture(p.get(), false));
    owned.CreateCopy(shared, 0);
    for (CVxBitmap* b : {&shared, &owned}) {
        target.Create(8, 4, 32);
        HDC dc = CreateCompatibleDC(0);
        HGDIOBJ old = SelectObject(dc, target.GetHandle());
        EXPECT_TRUE(b->Draw(dc, RECT{0, 0, 8, 4}, RECT{0, 0, 4, 2}));
        EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);  // restored
        SelectObject(dc, old);
        DeleteDC(dc);
        const uint8_t* top = target.line(0);
        const uint8_t* bottom = target.line(3);
        EXPECT_EQ(top[2], 0xFF);       // red, top left
        EXPECT_EQ(top[4 * 4 + 2], 0);  // black from x = 2 on, scaled × 2
        EXPECT_EQ(bottom[0], 0xFF);    // blue bottom row
        EXPECT_EQ(bottom[7 * 4], 0xFF);
    }
}

// A 16-bit DIB without masks holds 5-5-5 pixels; it is shared, not copied.
TEST(PictureModel, FiveFiveFivePictures) {
    auto ctl = test::newControl();
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{40, 3, 2, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(h);
    auto* words = static_cast<uint16_t*>(bits);
    for (int i = 0; i < 3; ++i) words[i] = 0x7C00;  // bottom row red
    for (int i = 4; i < 7; ++i) words[i] = 0x001F;  // top row blue (rows padded to 8 bytes)
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = h;
    Pic pic;
    ASSERT_EQ(
        OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE, reinterpret_cast<void**>(pic.put())),
        S_OK);
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureGetColorDepth", {obj(pic.get())}), 16);
    View wide(callPicture(ctl.get(), u"PictureConvertColorDepth", {obj(pic.get()), i4(32)}).get());
    EXPECT_EQ(wide.at(2, 0), 0x0000F8u);  // top row blue
    EXPECT_EQ(wide.at(2, 1), 0xF80000u);  // bottom row red
    IUnknown* f1 = nullptr;
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_UNKNOWN | VT_BYREF;
    out.ppunkVal = &f1;
    VARIANT none;
    VariantInit(&none);
    none.vt = VT_UNKNOWN | VT_BYREF;
    EXPECT_EQ(test::callLong(ctl.get(), u"PictureDeinterlace", {obj(pic.get()), out, none, i4(3)}),
              0);
    ASSERT_TRUE(f1);
    View field(f1);
    EXPECT_EQ(field.bitmap.rowBytes(), 6u);
    f1->Release();
}

TEST(CreateCopy, FormatConversionsAndYuy2) {
    CVxBitmap src;
    src.Create(4, 1, 32);
    uint8_t* p = src.line(0);
    const uint8_t px[4][3] = {
        {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0x88, 0x44, 0x22}};
    for (int i = 0; i < 4; ++i) std::memcpy(p + i * 4, px[i], 3);
    CVxBitmap b565, b555, wide;
    b565.CreateCopy(src, 16);
    b555.CreateCopy(src, 15);
    uint16_t w0 = uint16_t(b565.line(0)[6] | (b565.line(0)[7] << 8));
    EXPECT_EQ(w0, (0x22 >> 3) << 11 | (0x44 >> 2) << 5 | (0x88 >> 3));
    uint16_t v0 = uint16_t(b555.line(0)[6] | (b555.line(0)[7] << 8));
    EXPECT_EQ(v0, (0x22 >> 3) << 10 | (0x44 >> 3) << 5 | (0x88 >> 3));
    // Widening shifts left and leaves the low bits zero.
    wide.CreateCopy(b565, 32);
    EXPECT_EQ(wide.line(0)[12], 0x88);
    EXPECT_EQ(wide.line(0)[13], 0x44);
    EXPECT_EQ(wide.line(0)[14], 0x20);
    // Packed 4:2:2: Y 235 with neutral chroma is white, Y 16 black.
    CVxBitmap yuy2;
    yuy2.Create(2, 1, 16);
    yuy2.setYuy2();
    const uint8_t words[4] = {235, 128, 16, 128};
    std::memcpy(yuy2.line(0), words, 4);
    CVxBitmap rgb;
    rgb.CreateCopy(yuy2, 32);
    EXPECT_EQ(rgb.line(0)[0], 255);
    EXPECT_EQ(rgb.line(0)[2], 255);
    EXPECT_EQ(rgb.line(0)[4], 0);
}

// Packed 4:2:2 to 32 bits goes eight pixels at a time where it can; the
// pixel-by-pixel path (to 24 bits) must give the same colours for every
// value, at widths with and without a rest.
TEST(CreateCopy, Yuy2To32MatchesThePixelPath) {
    // Widths that end in each kind of step: 16, 8 and single pixels.
    for (LONG width : {2, 8, 14, 16, 24, 30, 46, 1280}) {
        CVxBitmap yuy2;
        yuy2.Create(width, 3, 16);
        yuy2.setYuy2();
        uint32_t seed = uint32_t(width);
        for (LONG y = 0; y < 3; ++y)
            for (size_t i = 0; i < yuy2.rowBytes(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                yuy2.line(y)[i] = uint8_t(seed >> 24);
            }
        CVxBitmap rgb32, rgb24, wide;
        rgb32.CreateCopy(yuy2, 32);
        rgb24.CreateCopy(yuy2, 24);
        wide.CreateCopy(rgb24, 32);  // 24 to 32 bits has a straight path too
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(rgb32.line(y)[x * 4 + c], rgb24.line(y)[x * 3 + c])
                        << "width " << width << " x " << x << " y " << y << " channel " << c;
                    ASSERT_EQ(wide.line(y)[x * 4 + c], rgb24.line(y)[x * 3 + c]);
                }
    }
    // Every luma value beside every pairing of extreme and middle chroma
    // values, where the vector steps come nearest to their limits.
    const uint8_t chroma[] = {0, 1, 2, 15, 16, 17, 127, 128, 129, 239, 240, 241, 254, 255};
    constexpr LONG kPairs = 256;
    const LONG rows = LONG(std::size(chroma) * std::size(chroma));
    CVxBitmap yuy2;
    yuy2.Create(kPairs * 2, rows, 16);
    yuy2.setYuy2();
    for (LONG row = 0; row < rows; ++row)
        for (LONG k = 0; k < kPairs; ++k) {
            uint8_t* p = yuy2.line(row) + k * 4;
            p[0] = uint8_t(k);
            p[1] = chroma[size_t(row) / std::size(chroma)];
            p[2] = uint8_t(255 - k);
            p[3] = chroma[size_t(row) % std::size(chroma)];
        }
    CVxBitmap rgb32, rgb24;
    rgb32.CreateCopy(yuy2, 32);
    rgb24.CreateCopy(yuy2, 24);
    int wrong = 0;
    for (LONG y = 0; y < rows; ++y)
        for (LONG x = 0; x < kPairs * 2; ++x)
            for (int c = 0; c < 3; ++c)
                if (rgb32.line(y)[x * 4 + c] != rgb24.line(y)[x * 3 + c] && ++wrong < 5)
                    ADD_FAILURE() << "x " << x << " row " << y << " channel " << c;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
