// Frame preparation through every video mode, checked pixel by pixel on
// frames whose pixels name their frame, column and row.
#include "frameprep.h"

#include "fixtures.h"
#include "orientfilters.h"

namespace {

using namespace test;
using vx::picture::CVxBitmap;
using vx::source::CVxFramePreparation;
using vx::source::CVxVideoSource;
using vx::source::FrameRect;
namespace mode = vx::source::mode;

class Preparation : public TempFolder {
protected:
    // Frames 0 … count-1 of w × h, opened as a sequence.
    void open(int count, int w, int h) {
        for (int n = 0; n < count; ++n)
            writePatternBmp(path("p_" + std::to_string(n) + ".bmp"), n, w, h);
        ASSERT_EQ(m_source.Open(path("p_%d.bmp"), "B", 0, 40000), S_OK);
    }
    void configure(LONG videoMode, bool swap = false, float rate = 25.0f) {
        m_geometry =
            vx::source::modeGeometry(videoMode, m_source.GetWidth(), m_source.GetHeight(), rate);
        m_prep.configure(videoMode, swap, m_geometry, 6);
    }
    // Prepares and returns the prepared frame (or null on failure).
    const CVxBitmap* prepare(LONG n, FrameRect rect = {}) {
        if (rect == FrameRect{}) rect = {0, 0, m_geometry.width, m_geometry.height};
        LONG r = m_prep.PrepareFrame(m_source, n, rect, {});
        EXPECT_EQ(r, 0) << "mode frame " << n;
        return r == 0 ? m_prep.prepared() : nullptr;
    }
    CVxVideoSource m_source;
    CVxFramePreparation m_prep;
    vx::source::ModeGeometry m_geometry;
};

TEST_F(Preparation, NormalModeCutsAndCaches) {
    open(6, 40, 30);
    configure(0);
    const CVxBitmap* f = prepare(3);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bits(), 32);
    EXPECT_EQ(f->width(), 40);
    EXPECT_EQ(patternAt(*f, 0, 0), (PatternPixel{3, 0, 0}));
    EXPECT_EQ(patternAt(*f, 39, 29), (PatternPixel{3, 39, 29}));
    const uint64_t fetches = m_prep.fetches();
    f = prepare(3, {5, 2, 10, 4});
    ASSERT_TRUE(f);
    EXPECT_EQ(m_prep.fetches(), fetches);  // the same source frame: cut again, not fetched
    EXPECT_EQ(f->width(), 10);
    EXPECT_EQ(f->height(), 4);
    EXPECT_EQ(patternAt(*f, 0, 0), (PatternPixel{3, 5, 2}));
    prepare(3, {5, 2, 10, 4});
    EXPECT_EQ(m_prep.fetches(), fetches);
    EXPECT_EQ(m_source.GetCurrentFrame(), 3);
    // A negative mode frame prepares the frame held.
    f = prepare(-1);
    EXPECT_EQ(patternAt(*f, 1, 1), (PatternPixel{3, 1, 1}));
    EXPECT_EQ(m_prep.lastModeFrame(), 3);
}

TEST_F(Preparation, FieldsFollowTheSwap) {
    open(8, 16, 12);
    struct Case {
        bool swap;
        LONG modeFrame;
        int firstRow;  // the source row line-doubled into the top two rows
    } cases[] = {{false, 10, 0}, {false, 11, 1}, {true, 10, 1}, {true, 11, 0}};
    for (const Case& c : cases) {
        configure(mode::kFields, c.swap);
        const CVxBitmap* f = prepare(c.modeFrame);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->height(), 12);
        EXPECT_EQ(patternAt(*f, 3, 0), (PatternPixel{5, 3, c.firstRow}))
            << c.swap << " " << c.modeFrame;
        EXPECT_EQ(patternAt(*f, 3, 1), (PatternPixel{5, 3, c.firstRow}));
        EXPECT_EQ(patternAt(*f, 3, 2), (PatternPixel{5, 3, c.firstRow + 2}));
    }
    // The other field of a frame already prepared needs no fetch.
    configure(mode::kFields);
    prepare(4);
    const uint64_t fetches = m_prep.fetches();
    prepare(5);
    EXPECT_EQ(m_prep.fetches(), fetches);
    EXPECT_EQ(patternAt(*m_prep.prepared(), 0, 0), (PatternPixel{2, 0, 1}));
}

TEST_F(Preparation, TurnsAndMirrors) {
    open(2, 20, 10);
    struct Case {
        LONG videoMode;
        LONG w, h;               // the mode frame's size
        PatternPixel topLeft;    // what the prepared frame shows at (0, 0)
        PatternPixel nextRight;  // and at (1, 0)
    } cases[] = {
        {0, 20, 10, {1, 0, 0}, {1, 1, 0}},
        {mode::kRotate90, 10, 20, {1, 19, 0}, {1, 19, 1}},  // counter-clockwise
        {mode::kRotate180, 20, 10, {1, 19, 9}, {1, 18, 9}},
        {mode::kRotate270, 10, 20, {1, 0, 9}, {1, 0, 8}},  // clockwise
        {mode::kHorizontalFlip, 20, 10, {1, 19, 0}, {1, 18, 0}},
        {mode::kHorizontalFlip | mode::kRotate90, 10, 20, {1, 0, 0}, {1, 0, 1}},
        // Two rotation flags exchange the sizes and turn nothing.
        {mode::kRotate90 | mode::kRotate270, 10, 20, {1, 0, 0}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoMode);
        configure(c.videoMode);
        EXPECT_EQ(m_geometry.width, c.w);
        EXPECT_EQ(m_geometry.height, c.h);
        const CVxBitmap* f = prepare(1);
        ASSERT_TRUE(f);
        EXPECT_EQ(patternAt(*f, 0, 0), c.topLeft);
        EXPECT_EQ(patternAt(*f, 1, 0), c.nextRight);
    }
}

TEST_F(Preparation, CameraSubImages) {
    // JVC9X00 at 25 fps: two sub-images of 264 rows, 312 apart, in each field.
    open(3, 8, 580);
    configure(mode::kJvc9x00);
    EXPECT_EQ(m_geometry.height, 264);
    EXPECT_EQ(m_geometry.stepY, 312);
    const CVxBitmap* f = prepare(6);  // field 0, upper sub-image of source frame 1
    ASSERT_TRUE(f);
    EXPECT_EQ(f->height(), 264);
    // Field 0 of an even number of rows holds the odd rows, each also in the row above.
    EXPECT_EQ(patternAt(*f, 2, 0), (PatternPixel{1, 2, 1}));
    EXPECT_EQ(patternAt(*f, 2, 3), (PatternPixel{1, 2, 3}));
    f = prepare(7);  // field 0, lower sub-image: cut 312 rows down
    EXPECT_EQ(patternAt(*f, 2, 0), (PatternPixel{1, 2, 313 % 256}));
    f = prepare(5);  // field 1 (mode frames 4, 5 of each frame with swap off), lower
    EXPECT_EQ(patternAt(*f, 2, 0), (PatternPixel{1, 2, 312 % 256}));

    // JVC9X00_200: eight sub-images, 300 apart across and 224 down at 25 fps.
    open(2, 620, 460);
    configure(mode::kJvc9x00_200);
    EXPECT_EQ(m_geometry.width, 308);
    EXPECT_EQ(m_geometry.height, 224);
    const int across[] = {0, 300, 0, 300}, down[] = {0, 0, 224, 224};
    for (LONG u = 8; u < 12; ++u) {
        f = prepare(u, {4, 6, 20, 10});
        ASSERT_TRUE(f);
        // Field 1 (mode frames 8 … 11) holds the even rows.
        EXPECT_EQ(patternAt(*f, 0, 0),
                  (PatternPixel{1, (across[u % 4] + 4) % 256, (down[u % 4] + 6) % 256}))
            << u;
    }
}

TEST_F(Preparation, CodecOffsetShiftsRight) {
    open(1, 20, 4);
    configure(mode::kCodecOffset);
    const CVxBitmap* f = prepare(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(patternAt(*f, 6, 1), (PatternPixel{0, 0, 1}));
    EXPECT_EQ(patternAt(*f, 19, 1), (PatternPixel{0, 13, 1}));
}

TEST_F(Preparation, FailuresAndMissingFrames) {
    writePatternBmp(path("q_0.bmp"), 0, 8, 8);
    writePatternBmp(path("q_2.bmp"), 2, 8, 8);
    ASSERT_EQ(m_source.Open(path("q_%d.bmp"), "B", 0, 40000), S_OK);
    configure(0);
    EXPECT_EQ(m_prep.PrepareFrame(m_source, 1, {0, 0, 8, 8}, {}), vx::source::kPrepareNotDelivered);
    ASSERT_TRUE(prepare(2));
    EXPECT_EQ(patternAt(*m_prep.prepared(), 0, 0), (PatternPixel{2, 0, 0}));
    // The frame-missing query answers for DirectShow sources only and never seeks here.
    EXPECT_FALSE(m_prep.FrameMissing(m_source, 0));
    EXPECT_EQ(m_source.GetCurrentFrame(), 2);
    m_source.Close();
    EXPECT_EQ(m_prep.PrepareFrame(m_source, 0, {0, 0, 8, 8}, {}), vx::source::kPrepareNotOpen);
}

TEST(OrientFilter, EveryTransformOnEveryDepth) {
    for (int bits : {8, 15, 24, 32}) {
        CVxBitmap s;
        s.Create(3, 2, bits);
        // Pixel (x, y) holds value 10 * y + x + 1 in its first byte.
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 3; ++x)
                s.line(y)[size_t(x) * s.bytesPerPixel()] = uint8_t(10 * y + x + 1);
        auto at = [](const CVxBitmap& b, LONG x, LONG y) {
            return b.line(y)[size_t(x) * b.bytesPerPixel()];
        };
        CVxBitmap d;
        vx::source::CVxFilterOrient(0).Apply(s, d);  // counter-clockwise
        EXPECT_EQ(d.width(), 2);
        EXPECT_EQ(d.height(), 3);
        EXPECT_EQ(at(d, 0, 0), 3);
        EXPECT_EQ(at(d, 1, 2), 11);
        vx::source::CVxFilterOrient(2).Apply(s, d);  // clockwise
        EXPECT_EQ(at(d, 0, 0), 11);
        EXPECT_EQ(at(d, 1, 2), 3);
        vx::source::CVxFilterOrient(1).Apply(s, d);
        EXPECT_EQ(at(d, 0, 0), 13);
        vx::source::CVxFilterOrient(3).Apply(s, d);
        EXPECT_EQ(at(d, 0, 1), 13);
        vx::source::CVxFilterOrient(4).Apply(s, d);
        EXPECT_EQ(at(d, 0, 0), 11);
        EXPECT_EQ(d.bits(), bits);
        vx::source::CVxFilterShift(99, 99).Apply(s, d);  // clamped to width − 2, height − 2
        EXPECT_EQ(at(d, 1, 0), 1);
    }
}

}  // namespace
