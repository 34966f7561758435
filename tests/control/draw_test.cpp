// Drawing and picture extraction through the control, checked on the pixels
// of frames whose every pixel names its frame, column and row.
#include "../picture/pictures.h"
#include "backends/avi/riff.h"
#include "fixtures.h"
#include "vxavictrl.h"

namespace {

using namespace test;
using pictest::callPicture;
using pictest::obj;
using pictest::Pic;
using pictest::View;

constexpr DISPID kBackColor = -501;

class Drawing : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_ctl = newControl();
    }
    void openPattern(int w, int h, int frames = 3, LONG videoMode = 0) {
        for (int n = 0; n < frames; ++n)
            writePatternBmp(path("d_" + std::to_string(n) + ".bmp"), n, w, h);
        ASSERT_EQ(
            callLong(m_ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("d_%d.bmp"))), i4(videoMode)}),
            0);
    }
    // The frame, column and row a picture pixel shows (0x00RRGGBB = y, x, frame).
    static PatternPixel at(const View& v, LONG x, LONG y) {
        uint32_t c = v.at(x, y);
        return {int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)};
    }
    Pic part(std::vector<VARIANT> args) {
        return callPicture(m_ctl.get(), u"PicturePartExPix", std::move(args));
    }
    vx::control::CVxVideoClip& clip() {
        return static_cast<vx::control::CVxAVICtrl*>(m_ctl.get())->currentClip();
    }
    vx::ComPtr<IDispatch> m_ctl;
};

TEST_F(Drawing, PicturePartSizesColourModesAndReuse) {
    openPattern(640, 480);
    struct Case {
        LONG destW, destH, left, top, width, height, colorMode, interpolation;
        LONG w, h;
        int bits;
    } cases[] = {
        {100, 100, 0, 0, 0, 0, 0, 0, 100, 75, 32},   // fitted, nearest neighbour
        {100, 100, 0, 0, 0, 0, 0, 1, 100, 76, 32},   // bilinear: rounded up to even sizes
        {0, 0, 0, 0, 0, 0, 3, 0, 640, 480, 8},       // Y8 at the frame's own size
        {0, 0, 10, 10, 100, 50, 3, 0, 100, 50, 32},  // a cut is always 32 bits
        {0, 0, 0, 0, 0, 0, 1, 0, 640, 480, 24},     {640, 480, 0, 0, 0, 0, 0, 0, 640, 480, 32},
    };
    for (const Case& c : cases) {
        Pic p = part({i4(1), i4(c.destW), i4(c.destH), i4(c.left), i4(c.top), i4(c.width),
                      i4(c.height), i4(c.colorMode), i4(c.interpolation), obj(nullptr)});
        ASSERT_TRUE(p);
        View v(p.get());
        EXPECT_EQ(v.width(), c.w);
        EXPECT_EQ(v.height(), c.h);
        EXPECT_EQ(v.bits(), c.bits);
    }
    Pic cut =
        part({i4(2), i4(0), i4(0), i4(30), i4(20), i4(50), i4(40), i4(0), i4(0), obj(nullptr)});
    View v(cut.get());
    EXPECT_EQ(at(v, 0, 0), (PatternPixel{2, 30, 20}));
    EXPECT_EQ(at(v, 49, 39), (PatternPixel{2, 79, 59}));

    // A reuse picture of the output's size and depth comes back with the frame's pixels.
    Pic reuse = pictest::solid(640, 480, 32, 0x123456);
    Pic back =
        part({i4(2), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(reuse.get())});
    EXPECT_EQ(back.get(), reuse.get());
    EXPECT_EQ(at(View(reuse.get()), 300, 200), (PatternPixel{2, 300 % 256, 200}));
    // Of another size it is left alone and a new picture comes back.
    Pic small = pictest::solid(64, 48, 32, 0x123456);
    back = part({i4(1), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(small.get())});
    EXPECT_NE(back.get(), small.get());
    EXPECT_EQ(View(small.get()).at(5, 5), 0x123456u);
}

TEST_F(Drawing, ZoomStretchAndNegativeEdges) {
    openPattern(64, 48);
    // PicturePart: zoom 5000 counts as 2000; zoom 50 halves.
    Pic big =
        callPicture(m_ctl.get(), u"PicturePart", {i4(0), i4(5000), i4(0), i4(0), i4(4), i4(3)});
    ASSERT_TRUE(big);
    EXPECT_EQ(View(big.get()).width(), 80);
    EXPECT_EQ(View(big.get()).height(), 60);
    Pic half =
        callPicture(m_ctl.get(), u"PicturePart", {i4(0), i4(50), i4(0), i4(0), i4(0), i4(0)});
    EXPECT_EQ(View(half.get()).width(), 32);
    EXPECT_EQ(View(half.get()).height(), 24);

    // Zoom 0 stretches the whole frame into nWidth × nHeight, whatever the edges say.
    Pic target = pictest::solid(200, 100, 32, 0xABCDEF);
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPicture",
                       {obj(target.get()), i4(1), i4(0), i4(33), i4(7), i4(128), i4(96)}),
              0);
    View stretched(target.get());
    EXPECT_EQ(at(stretched, 0, 0), (PatternPixel{1, 0, 0}));
    EXPECT_EQ(at(stretched, 127, 95), (PatternPixel{1, 63, 47}));
    EXPECT_EQ(stretched.at(128, 0), 0xABCDEFu);  // nothing past the stretched size

    // nLeft -10 at zoom 100: the picture starts 10 pixels to the right, 10 columns narrower.
    target = pictest::solid(100, 20, 32, 0xABCDEF);
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPicture",
                       {obj(target.get()), i4(1), i4(100), i4(-10), i4(0), i4(30), i4(10)}),
              0);
    View moved(target.get());
    EXPECT_EQ(moved.at(9, 0), 0xABCDEFu);
    EXPECT_EQ(at(moved, 10, 0), (PatternPixel{1, 0, 0}));
    EXPECT_EQ(at(moved, 29, 9), (PatternPixel{1, 19, 9}));
    EXPECT_EQ(moved.at(30, 0), 0xABCDEFu);

    // DrawToPictureExPix stretches the cut into the destination rectangle.
    target = pictest::solid(100, 100, 32, 0);
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPictureExPix",
                       {obj(target.get()), i4(2), i4(10), i4(10), i4(40), i4(20), i4(8), i4(4),
                        i4(20), i4(10), i4(0), i4(0)}),
              0);
    View pix(target.get());
    EXPECT_EQ(at(pix, 10, 10), (PatternPixel{2, 8, 4}));
    EXPECT_EQ(at(pix, 49, 29), (PatternPixel{2, 27, 13}));
    EXPECT_EQ(pix.at(50, 30), 0u);
}

TEST_F(Drawing, FailuresFillWithBackColor) {
    EXPECT_EQ(put(m_ctl.get(), kBackColor, i4(0x00336699)),
              S_OK);  // OLE_COLOR: red 0x99, blue 0x33
    Pic target = pictest::solid(50, 50, 32, 0xFFFFFF);
    // Nothing open: -2 and (0, 0, nWidth, nHeight) filled.
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPicture",
                       {obj(target.get()), i4(0), i4(100), i4(0), i4(0), i4(20), i4(10)}),
              -2);
    View filled(target.get());
    EXPECT_EQ(filled.at(19, 9), 0x996633u);
    EXPECT_EQ(filled.at(20, 9), 0xFFFFFFu);
    EXPECT_FALSE(
        callPicture(m_ctl.get(), u"PicturePart", {i4(0), i4(100), i4(0), i4(0), i4(0), i4(0)}));
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPicture",
                       {obj(nullptr), i4(0), i4(100), i4(0), i4(0), i4(20), i4(10)}),
              -1);

    openPattern(16, 8);
    // A source rectangle outside the frame is empty: -1.
    EXPECT_EQ(callLong(m_ctl.get(), u"DrawToPicture",
                       {obj(target.get()), i4(0), i4(100), i4(16), i4(0), i4(5), i4(5)}),
              -1);
    // Huge and overflowing rectangles and zooms answer without drawing outside the target.
    for (LONG big : {LONG(0x7FFFFFFF), LONG(-0x7FFFFFFF - 1), LONG(100000)}) {
        callLong(m_ctl.get(), u"DrawToPicture",
                 {obj(target.get()), i4(0), i4(big), i4(big), i4(big), i4(big), i4(big)});
        callLong(m_ctl.get(), u"DrawToPictureExPix",
                 {obj(target.get()), i4(big), i4(big), i4(big), i4(big), i4(big), i4(big), i4(big),
                  i4(big), i4(big), i4(0), i4(1)});
        callPicture(m_ctl.get(), u"PicturePartExPix",
                    {i4(big), i4(big), i4(big), i4(big), i4(big), i4(big), i4(big), i4(0), i4(1),
                     obj(nullptr)});
    }
    // The control still works afterwards.
    EXPECT_TRUE(
        callPicture(m_ctl.get(), u"PicturePartExPix",
                    {i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)}));
}

TEST_F(Drawing, RepeatedRequestsPrepareOnce) {
    openPattern(32, 16);
    Pic target = pictest::solid(32, 16, 32, 0);
    auto draw = [&](LONG sample) {
        return callLong(m_ctl.get(), u"DrawToPictureExPix",
                        {obj(target.get()), i4(sample), i4(0), i4(0), i4(32), i4(16), i4(0), i4(0),
                         i4(0), i4(0), i4(0), i4(0)});
    };
    ASSERT_EQ(draw(1), 0);
    const uint64_t fetches = clip().m_preparation.fetches();
    ASSERT_EQ(draw(1), 0);
    EXPECT_EQ(clip().m_preparation.fetches(), fetches);
    ASSERT_EQ(draw(2), 0);
    EXPECT_EQ(clip().m_preparation.fetches(), fetches + 1);
    EXPECT_EQ(at(View(target.get()), 3, 3), (PatternPixel{2, 3, 3}));
    VARIANT missing;
    VariantInit(&missing);
    ASSERT_EQ(invoke(m_ctl.get(), 52, DISPATCH_PROPERTYGET, {i4(1)}, &missing), S_OK);
    EXPECT_EQ(missing.boolVal, VARIANT_FALSE);  // never for image files, and no seek
    EXPECT_EQ(callLong(m_ctl.get(), u"AVIFrame"), 2);
    // A whole frame handed out as a picture is the prepared bitmap itself; the
    // next request for the frame prepares it again, and each picture keeps its pixels.
    auto whole = [&] {
        return part({i4(2), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
    };
    Pic first = whole(), second = whole();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(draw(2), 0);
    for (const Pic* p : {&first, &second, &target})
        EXPECT_EQ(at(View(p->get()), 5, 4), (PatternPixel{2, 5, 4}));
}

TEST_F(Drawing, ModesThroughTheControl) {
    // 100 frames at 25 fps in the eight-image camera layout.
    for (int n = 0; n < 100; ++n)
        writeNumberedBmp(path("c_" + std::to_string(n) + ".bmp"), n, 4, 4);
    ASSERT_EQ(callLong(m_ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("c_%d.bmp"))), i4(5)}), 0);
    EXPECT_EQ(callLong(m_ctl.get(), u"NumberOfFrames"), 800);
    EXPECT_EQ(callText(m_ctl.get(), 49, {i4(-1)}), u"308 x 224");
    VARIANT rate;
    VariantInit(&rate);
    ASSERT_EQ(invoke(m_ctl.get(), 2, DISPATCH_PROPERTYGET, {}, &rate), S_OK);
    EXPECT_EQ(rate.fltVal, 200.0f);
    // Forced to 30 fps: the heights and steps of the faster table, and 240 fps.
    EXPECT_EQ(put(m_ctl.get(), 10, i4(30)), S_OK);
    ASSERT_EQ(invoke(m_ctl.get(), 2, DISPATCH_PROPERTYGET, {}, &rate), S_OK);
    EXPECT_EQ(rate.fltVal, 240.0f);
    EXPECT_EQ(callText(m_ctl.get(), 49, {i4(-1)}), u"308 x 184");
    EXPECT_EQ(callLong(m_ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("c_%d.bmp"))), i4(5 | 256)}),
              0);
    EXPECT_EQ(callText(m_ctl.get(), 49, {i4(-1)}), u"184 x 308");
}

TEST_F(Drawing, EveryLayoutAndFlagCombination) {
    openPattern(40, 30, 2);
    const std::u16string file = vx::toUtf16(path("d_%d.bmp"));
    const LONG flags[] = {256, 512, 1024, 2048, 131072, 262144, 524288};
    for (LONG layout = 0; layout <= 7; ++layout) {
        for (int combination = 0; combination < (1 << 7); combination += 5) {
            LONG videoMode = layout;
            for (int f = 0; f < 7; ++f)
                if (combination & (1 << f)) videoMode |= flags[f];
            SCOPED_TRACE(videoMode);
            ASSERT_EQ(callLong(m_ctl.get(), u"AVIOpen", {text(file), i4(videoMode)}), 0);
            const LONG w = callLong(m_ctl.get(), u"FrameWidth"),
                       h = callLong(m_ctl.get(), u"FrameHeight");
            const LONG count = callLong(m_ctl.get(), u"NumberOfFrames");
            for (LONG sample : {LONG(0), count - 1, count + 7, LONG(-5), LONG(0x7FFFFFFF)}) {
                Pic p = part({i4(sample), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0),
                              obj(nullptr)});
                if (sample >= 0 && sample < count) {
                    ASSERT_TRUE(p) << sample;
                    EXPECT_EQ(View(p.get()).width(), w);
                    EXPECT_EQ(View(p.get()).height(), h);
                }
            }
        }
    }
}

TEST_F(Drawing, TopDownSourcesAreTurnedUprightFirst) {
    // ffmpeg stores uncompressed AVI frames top-down (a negative height).
    for (int n = 0; n < 3; ++n) writePatternBmp(path("t_" + std::to_string(n) + ".bmp"), n, 40, 30);
    const std::string avi = path("topdown.avi");
    const std::string cmd = "ffmpeg -v error -y -start_number 0 -i '" + path("t_%d.bmp") +
                            "' -c:v rawvideo -pix_fmt bgr24 '" + avi + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(callLong(m_ctl.get(), u"AVIOpenAs", {text(vx::toUtf16(avi)), i4(256), i4(1)}),
              0);  // "V", turned
    EXPECT_EQ(callLong(m_ctl.get(), u"SourceType"), 1);
    Pic p = part({i4(2), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
    ASSERT_TRUE(p);
    EXPECT_TRUE(clip().m_source.IsTopDown());  // decided by the first frame handed out
    View v(p.get());
    ASSERT_EQ(v.width(), 30);
    // Upright first, then a quarter turn counter-clockwise: (0, 0) shows the top right.
    EXPECT_EQ(at(v, 0, 0), (PatternPixel{2, 39, 0}));
    EXPECT_EQ(at(v, 29, 39), (PatternPixel{2, 0, 29}));
}

TEST_F(Drawing, MissingFramesShowTheSecondFieldOfThePictureBefore) {
    for (int n = 0; n < 6; ++n) writePatternBmp(path("m_" + std::to_string(n) + ".bmp"), n, 40, 30);
    const std::string avi = path("hole.avi");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -start_number 0 -i '" + path("m_%d.bmp") +
                           "' -c:v mjpeg -q:v 2 '" + avi + "'")
                              .c_str()),
              0);
    {
        vx::source::avi::RiffFile riff(avi);  // frame 3's data overwritten with zeros
        const auto& chunk = riff.streams()[0].chunks[3];
        std::fstream f(avi, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(chunk.offset));
        const std::string zeros(chunk.size, '\0');
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    ASSERT_EQ(callLong(m_ctl.get(), u"AVIOpenAs", {text(vx::toUtf16(avi)), i4(1), i4(2)}),
              0);  // "6", fields
    VARIANT missing;
    VariantInit(&missing);
    ASSERT_EQ(invoke(m_ctl.get(), 52, DISPATCH_PROPERTYGET, {i4(6)}, &missing),
              S_OK);  // mode frame 6: frame 3
    EXPECT_EQ(missing.boolVal, VARIANT_TRUE);
    ASSERT_EQ(invoke(m_ctl.get(), 52, DISPATCH_PROPERTYGET, {i4(4)}, &missing), S_OK);
    EXPECT_EQ(missing.boolVal, VARIANT_FALSE);
    // Mode frame 6 shows mode frame 5: the second field of frame 2, remembered as such.
    Pic shown = part({i4(6), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
    Pic before =
        part({i4(5), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
    ASSERT_TRUE(shown && before);
    View a(shown.get()), b(before.get());
    int different = 0;
    for (LONG y = 0; y < 30; ++y)
        for (LONG x = 0; x < 40; ++x) different += a.at(x, y) != b.at(x, y);
    EXPECT_EQ(different, 0);
}

}  // namespace
