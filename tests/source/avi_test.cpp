// The AVI back-end ("V") on files the ffmpeg program writes: every frame,
// in random order, equals ffmpeg's own decoding of the same file.
#include "backends/avi/avi.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>

#include "../handmadeavi.h"
#include "backends/avi/riff.h"
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

constexpr int kFrames = 24, kWidth = 64, kHeight = 48;

class Avi : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        std::string cmd = "ffmpeg -v error -f lavfi -i \"" + numberedFramesSource(kWidth, kHeight) +
                          "\" -frames:v " + std::to_string(kFrames) + " -start_number 0 '" +
                          path("src_%02d.png") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string make(const std::string& name, const std::string& options) {
        std::string out = path(name);
        std::string cmd = "ffmpeg -v error -y -start_number 0 -i '" + path("src_%02d.png") + "' " +
                          options + " '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

double difference(CVxVideoSource& s, const std::vector<uint8_t>& reference, LONG n) {
    return frameDifference(s, reference, n, kWidth, kHeight);
}

TEST_F(Avi, EveryFrameInRandomOrderMatchesFfmpeg) {
    struct Case {
        const char* name;
        const char* options;
        const char* fcc;   // the stream's handler code
        double tolerance;  // mean difference: colour conversion of YUV codecs differs slightly
    } cases[] = {
        {"raw24.avi", "-c:v rawvideo -pix_fmt bgr24", "", 0},
        {"raw32.avi", "-c:v rawvideo -pix_fmt bgra", "", 0},
        {"raw555.avi", "-c:v rawvideo -pix_fmt rgb555le", "",
         5},  // 5 bits widened by a shift, not by bit copies
        {"pal8.avi", "-c:v rawvideo -pix_fmt pal8", "", 0},
        {"ffv1.avi", "-c:v ffv1", "FFV1", 0},
        {"huffyuv.avi", "-c:v huffyuv -pix_fmt rgb24", "HFYU", 0},
        {"mjpeg.avi", "-c:v mjpeg -q:v 3", "MJPG", 2.5},
        {"mpeg4.avi", "-c:v mpeg4 -bf 0 -g 6 -q:v 3", "FMP4", 2.5},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.options);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        ASSERT_EQ(ref.size(), size_t(kFrames) * kWidth * kHeight * 4);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(file, "V", 0, 40000), S_OK);
        EXPECT_EQ(s.GetSourceKind(), vx::source::kVideoForWindows);
        EXPECT_EQ(s.GetFrameCount(), kFrames);
        EXPECT_EQ(s.GetWidth(), kWidth);
        EXPECT_EQ(s.GetHeight(), kHeight);
        EXPECT_FLOAT_EQ(s.GetFrameRate(), 25.0f);
        std::string fcc;
        EXPECT_EQ(s.GetFileInfo(-2, fcc), S_OK);
        EXPECT_EQ(fcc, c.fcc);
        std::vector<LONG> order(kFrames);
        for (LONG i = 0; i < kFrames; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        order.insert(order.end(), {0, 1, 2, 3, 23, 22, 5, 5});
        int wrong = 0;
        for (LONG n : order)
            if (double d = difference(s, ref, n); d > c.tolerance + 0.01 && ++wrong < 3)
                ADD_FAILURE() << "frame " << n << ": " << d;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Avi, RatesCopyrightAndSeekLimits) {
    const std::string file =
        make("ntsc.avi", "-r 30000/1001 -c:v mjpeg -metadata copyright=\"(c) Vexa test\"");
    CVxVideoSource s;
    ASSERT_EQ(s.Open(file, "V", 0, 40000), S_OK);
    EXPECT_NEAR(s.GetFrameRate(), 29.97f, 0.001f);
    std::string text;
    EXPECT_EQ(s.GetFileInfo(0x504F4349, text), S_OK);
    EXPECT_EQ(text, "(c) Vexa test");
    const LONG count = s.GetFrameCount();  // frames repeated to reach the new rate
    EXPECT_GT(count, kFrames);
    EXPECT_EQ(s.SeekTo(count + 5), E_FAIL);
    EXPECT_EQ(s.GetCurrentFrame(), count);
    EXPECT_EQ(s.SeekTo(count), S_OK);  // accepted, but no frame lies there
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), E_FAIL);
    // Without a copyright text the answer is empty.
    const std::string plain = make("plain.avi", "-c:v mjpeg");
    ASSERT_EQ(s.Open(plain, "V", 0, 40000), S_OK);
    EXPECT_NE(s.GetFileInfo(0x504F4349, text), S_OK);
    EXPECT_EQ(text, "");
}

TEST_F(Avi, DamagedFilesFailCleanly) {
    const std::string good = make("good.avi", "-c:v mjpeg");
    const std::string bytes = readFile(good);
    struct Case {
        const char* what;
        std::string data;
        bool opens;
    } cases[] = {
        {"cut in the middle", bytes.substr(0, bytes.size() / 2), true},
        {"only the headers", bytes.substr(0, 600), false},
        {"not RIFF", "RIFX" + bytes.substr(4), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path("bad.avi"), std::ios::binary) << c.data;
        CVxVideoSource s;
        const HRESULT hr = s.Open(path("bad.avi"), "V", 0, 40000);
        if (!c.opens) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(s.GetSourceKind(), 0);
            continue;
        }
        // A cut file opens with the frames it has (scanned without an index);
        // the last one, whose chunk the cut went through, cannot be shown.
        ASSERT_EQ(hr, S_OK);
        EXPECT_GT(s.GetFrameCount(), 0);
        EXPECT_LT(s.GetFrameCount(), kFrames);
        for (LONG n = 0; n < s.GetFrameCount(); ++n) {
            BITMAPINFOHEADER* h;
            uint8_t* pixels;
            ASSERT_EQ(s.SeekTo(n), S_OK);
            EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), n + 1 < s.GetFrameCount() ? S_OK : E_FAIL)
                << n;
        }
    }
}

// Damage in the index or the chunks costs the frames it touches, never the
// numbers of the others: a frame whose data is not there or is too short
// cannot be shown, and an index whose entries repeat is not trusted.
TEST_F(Avi, DamageCostsOnlyTheFramesItTouches) {
    constexpr int frames = 10;
    test::avi::Video v;
    v.format = test::avi::bitmapInfo(4, 2, 24, 0);
    for (int n = 0; n < frames; ++n) {
        std::string pixels;
        for (int i = 0; i < 8; ++i) pixels += std::string{char(7), char(n >> 8), char(n & 255)};
        v.frames.push_back({pixels, true, {}});
    }
    v.frames[3].data = v.frames[3].data.substr(0, 6);  // far shorter than a 4 × 2 picture
    test::avi::write(path("raw.avi"), v);
    const std::string bytes = readFile(path("raw.avi"));
    const size_t idx1 = bytes.rfind("idx1") + 8;
    int patches = 0;
    auto patched = [&](auto change) {
        std::string b = bytes;
        for (int n = 0; n < frames; ++n) change(b, idx1 + size_t(n) * 16, n);
        const std::string file = path("bad" + std::to_string(++patches) + ".avi");
        std::ofstream(file, std::ios::binary) << b;
        return file;
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<LONG> missing;
    } cases[] = {
        {"as written", path("raw.avi"), {3}},
        {"the last entry past the end",
         patched([](std::string& b, size_t e, int n) {
             if (n == frames - 1) b.replace(e + 8, 4, test::avi::le32(0x7FFFFFF0));
         }),
         {3, frames - 1}},
        // The entries after it run backwards: the chunks are found by a scan.
        {"an entry past the end in the middle",
         patched([](std::string& b, size_t e, int n) {
             if (n == 5) b.replace(e + 8, 4, test::avi::le32(0x7FFFFFF0));
         }),
         {3}},
        {"every entry names the first chunk",
         patched([&](std::string& b, size_t e, int) {
             b.replace(e + 8, 4, bytes.substr(idx1 + 8, 4));
         }),
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(c.file, "V", 0, 40000), S_OK);
        EXPECT_EQ(s.GetFrameCount(), frames);
        for (LONG n = 0; n < frames; ++n) {
            ASSERT_EQ(s.SeekTo(n), S_OK);
            const bool missing =
                std::find(c.missing.begin(), c.missing.end(), n) != c.missing.end();
            BITMAPINFOHEADER* h;
            uint8_t* pixels;
            if (missing)
                EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), E_FAIL) << n;  // not a black picture
            else
                EXPECT_EQ(frameNumber(s), n) << n;
        }
    }
}

// Raw camera frames labelled VXB8 come out in colour: an RGGB mosaic counted
// from the top-left pixel, interpolated bilinearly. A picture whose colours
// change linearly is restored exactly wherever all neighbours exist.
TEST_F(Avi, BayerFramesAreDemosaiced) {
    constexpr int w = 10, h = 6, stride = 12;
    auto colour = [](int x, int y) {
        return Bgr{uint8_t(200 - 8 * y), uint8_t(100 + 3 * x), uint8_t(20 + 10 * x + 5 * y)};
    };
    std::string mosaic(size_t(stride) * h, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgr c = colour(x, y);
            const uint8_t v = y % 2 == 0 ? (x % 2 == 0 ? c.r : c.g) : (x % 2 == 0 ? c.g : c.b);
            mosaic[size_t(h - 1 - y) * stride + size_t(x)] = char(v);  // bottom-up rows
        }
    test::avi::Video v;
    v.header.fccHandler = vx::source::avi::fourcc("VXB8");
    v.format = test::avi::bitmapInfo(w, h, 8, vx::source::avi::fourcc("VXB8"));
    v.frames = {{mosaic}, {mosaic}};
    test::avi::write(path("bayer.avi"), v);
    for (const char* order : {"V", "6"}) {
        SCOPED_TRACE(order);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(path("bayer.avi"), order, 0, 40000), S_OK);
        EXPECT_EQ(s.GetFrameCount(), 2);
        ASSERT_EQ(s.SeekTo(1), S_OK);
        vx::picture::CVxBitmap frame;
        ASSERT_EQ(s.GetBitmapSample(frame, nullptr), S_OK);
        ASSERT_EQ(frame.width(), w);
        ASSERT_EQ(frame.height(), h);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const uint8_t* p = frame.line(y) + size_t(x) * frame.bytesPerPixel();
                const Bgr c = colour(x, y);
                EXPECT_EQ(p[0], c.b) << x << "," << y;
                EXPECT_EQ(p[1], c.g) << x << "," << y;
                EXPECT_EQ(p[2], c.r) << x << "," << y;
            }
    }
}

// Run-length coded 8- and 4-bit frames (hand-made, rows bottom-up); the second
// frame skips the bottom row with a delta code, so it keeps the first's.
TEST_F(Avi, RunLengthFramesDecode) {
    constexpr int w = 8, h = 2;
    std::string palette(256 * 4, '\0');
    const Bgr colours[] = {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {5, 250, 5}};
    for (int i = 0; i < 4; ++i) {
        palette[size_t(i) * 4] = char(colours[i].b);
        palette[size_t(i) * 4 + 1] = char(colours[i].g);
        palette[size_t(i) * 4 + 2] = char(colours[i].r);
    }
    // Runs of four pixels (two per row where one would do: a frame exactly as
    // long as an uncompressed one would be taken for one).
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        char one, two, three;  // the run values of colours 1, 2, 3
    } cases[] = {{"rle8.avi", 8, 1, 0x01, 0x02, 0x03}, {"rle4.avi", 4, 2, 0x11, 0x22, 0x33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first{4, c.one, 4, c.one, 0, 0, 4, c.two, 4, c.two, 0, 1};
        const std::string second{0, 2, 0, 1, 4, c.three, 4, c.three, 0, 1};
        test::avi::Video v;
        v.format = test::avi::bitmapInfo(w, h, c.bits, c.compression,
                                         palette.substr(0, (size_t(1) << c.bits) * 4));
        v.chunkId = "00dc";
        v.frames = {{first, true}, {second, false}};
        test::avi::write(path(c.name), v);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(path(c.name), "V", 0, 40000), S_OK);
        const Bgr expected[2][2] = {{colours[2], colours[1]},
                                    {colours[3], colours[1]}};  // per frame: top, bottom row
        for (LONG n : {1, 0, 1}) {
            ASSERT_EQ(s.SeekTo(n), S_OK);
            vx::picture::CVxBitmap frame, rgb;
            ASSERT_EQ(s.GetBitmapSample(frame, nullptr), S_OK) << n;
            rgb.CreateCopy(frame, 32);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = rgb.line(y) + size_t(x) * 4;
                    const Bgr& e = expected[n][y];
                    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}),
                              (std::array<int, 3>{e.b, e.g, e.r}))
                        << "frame " << n << " pixel " << x << "," << y;
                }
        }
    }
}

// A palette change between frames recolours the frames after it, whatever
// order they are asked for in, through the AVI reader and the libav ones.
TEST_F(Avi, PaletteChangesApplyFromTheirFrameOn) {
    std::string palette(256 * 4, '\0');
    palette[4] = 10, palette[5] = 20, palette[6] = 30;  // entry 1: blue 10, green 20, red 30
    const std::string pixels(8, '\x01');                // 4 × 2, every pixel entry 1
    // First entry 1, one entry, no flags; red 5, green 250, blue 6.
    const std::string change{1, 1, 0, 0, 5, char(250), 6, 0};
    test::avi::Video v;
    v.format = test::avi::bitmapInfo(4, 2, 8, 0, palette);
    v.frames = {{pixels}, {change, false, "00pc"}, {pixels}, {pixels}};
    test::avi::write(path("palette.avi"), v);
    for (const char* letter : {"V", "6", "8"}) {
        SCOPED_TRACE(letter);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(path("palette.avi"), letter, 0, 40000), S_OK);
        EXPECT_EQ(s.GetFrameCount(), 3);
        for (LONG n : {2, 0, 1, 0, 1, 2}) {
            ASSERT_EQ(s.SeekTo(n), S_OK);
            vx::picture::CVxBitmap frame, rgb;
            ASSERT_EQ(s.GetBitmapSample(frame, nullptr), S_OK);
            rgb.CreateCopy(frame, 32);
            const uint8_t* p = rgb.line(1) + 12;
            const std::array<int, 3> expected =
                n == 0 ? std::array<int, 3>{10, 20, 30} : std::array<int, 3>{6, 250, 5};
            EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), expected) << "frame " << n;
        }
    }
}

}  // namespace
