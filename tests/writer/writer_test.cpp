// The writer: files of every kind of compressor read back by the ffmpeg
// program and by our own back-ends, with the writer's numeric rules.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../command.h"
#include "../tempfolder.h"
#include "aviwriter.h"
#include "aviwriterds.h"
#include "backends/avi/riff.h"
#include "convert.h"
#include "videosource.h"

namespace {

using vx::picture::CVxBitmap;
using vx::writer::CVxAVIWriterVfw;

class Writer : public test::TempFolder {};

constexpr LONG kWidth = 64, kHeight = 48;

// Frame n: pixel (x, y) = (blue, green, red) = (20 n, 4 x, 5 y), smooth enough for lossy codecs.
void pattern(CVxBitmap& b, int n, int bits = 24) {
    b.Create(kWidth, kHeight, bits);
    for (LONG y = 0; y < kHeight; ++y)
        for (LONG x = 0; x < kWidth; ++x) {
            uint8_t* p = b.line(y) + size_t(x) * b.bytesPerPixel();
            p[0] = uint8_t(20 * n);
            p[1] = uint8_t(4 * x);
            p[2] = uint8_t(5 * y);
        }
}

// The largest difference of any colour byte between frame n as read and as written.
int worstDifference(vx::source::CVxVideoSource& s, int n) {
    if (FAILED(s.SeekTo(n))) return 999;
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr))) return 998;
    CVxBitmap frame, rgb, expected;
    if (!frame.Attach(*h, pixels)) return 997;
    rgb.Create(frame.width(), frame.height(), 32);
    vx::picture::convertInto(frame, rgb);
    pattern(expected, n);
    int worst = 0;
    for (LONG y = 0; y < kHeight; ++y) {
        const LONG row = s.IsTopDown() ? kHeight - 1 - y : y;
        for (LONG x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(rgb.line(row)[x * 4 + c]) -
                                                 int(expected.line(y)[x * 3 + c])));
    }
    return worst;
}

TEST_F(Writer, FilesOfEveryKindReadBackByFfmpegAndOurBackEnds) {
    struct Case {
        const char* code;
        int tolerance;      // 0: lossless
        const char* codec;  // as ffprobe names it
        bool intraOnly;     // every frame a key frame
    } cases[] = {
        {"DIB ", 0, "rawvideo", false}, {"FFV1", 0, "ffv1", false},   {"HFYU", 0, "huffyuv", true},
        {"MJPG", 12, "mjpeg", true},    {"FMP4", 12, "mpeg4", false},
    };
    constexpr int kFrames = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string file = path(std::string(c.codec) + ".avi");
        CVxAVIWriterVfw w;
        w.CompressorVars().fccHandler =
            vx::source::avi::fourcc(*reinterpret_cast<const char(*)[5]>(c.code));
        w.CompressorVars().lKey = 5;
        w.CompressorVars().lQ = 10000;  // the finest quantiser
        ASSERT_EQ(w.Open(file, kWidth, kHeight, 1001, 30000), S_OK);
        for (int n = 0; n < kFrames; ++n) {
            CVxBitmap b;
            pattern(b, n);
            ASSERT_EQ(w.AppendFrame(&b), S_OK)
                << "frame " << n << " " << std::hex << w.LastResult();
        }
        ASSERT_EQ(w.Close(), S_OK);
        EXPECT_EQ(test::commandOutput("ffprobe -v error -count_frames -show_entries "
                                      "stream=codec_name,width,height,r_frame_rate,"
                                      "nb_read_frames -of csv=p=0 '" +
                                      file + "'"),
                  std::string(c.codec) + ",64,48,30000/1001,12\n");
        // Key frames every 5 frames, as the index says.
        vx::source::avi::RiffFile riff(file);
        const auto& chunks = riff.streams()[0].chunks;
        ASSERT_EQ(chunks.size(), size_t(kFrames));
        for (int n = 0; n < kFrames; ++n)
            EXPECT_EQ(chunks[size_t(n)].key, n % 5 == 0 || c.intraOnly) << n;
        for (const char* letter : {"V", "6"}) {
            vx::source::CVxVideoSource s;
            ASSERT_EQ(s.Open(file, letter, 0, 40000), S_OK) << letter;
            for (int n : {0, 7, 3, 11})
                EXPECT_LE(worstDifference(s, n), c.tolerance) << letter << " frame " << n;
        }
    }
}

}  // namespace

namespace {

// Quality reaches the encoder: the coarsest quality makes far smaller frames than the finest.
// Grey frames keep their levels, 0 to 255, in files of raw 8-bit frames and
// of a coder that takes grey pictures as they are (H.264): as the ffmpeg
// program reads them back, and as our back-ends do.
TEST_F(Writer, GreyFramesKeepTheirLevels) {
    auto level = [](LONG x, LONG y) { return uint8_t(x * 4 + (y & 3)); };  // 0 ... 255
    struct Case {
        const char* code;
        int tolerance;
    } cases[] = {{"DIB ", 0}, {"H264", 3}};
    {
        // A colour file first: what one writer's coder took must not stick to the next.
        CVxAVIWriterVfw colour;
        colour.CompressorVars().fccHandler = vx::source::avi::fourcc("FMP4");
        ASSERT_EQ(colour.Open(path("colour.avi"), kWidth, kHeight, 1, 25), S_OK);
        CVxBitmap b;
        pattern(b, 0, 32);
        ASSERT_EQ(colour.AppendFrame(&b), S_OK);
        ASSERT_EQ(colour.Close(), S_OK);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string file = path(std::string("grey_") + c.code[0] + ".avi");
        CVxAVIWriterVfw w;
        w.CompressorVars().fccHandler =
            vx::source::avi::fourcc(*reinterpret_cast<const char(*)[5]>(c.code));
        w.CompressorVars().lQ = 10000;
        ASSERT_EQ(w.Open(file, kWidth, kHeight, 1, 25), S_OK);
        CVxBitmap grey;
        grey.Create(kWidth, kHeight, 8);  // a grey palette
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x) grey.line(y)[x] = level(x, y);
        for (int n = 0; n < 2; ++n) ASSERT_EQ(w.AppendFrame(&grey), S_OK);
        ASSERT_EQ(w.Close(), S_OK);
        // Rows top-down, one byte a pixel.
        const std::string raw = path("grey.raw");
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file +
                               "' -frames:v 1 -pix_fmt gray -f rawvideo '" + raw + "'")
                                  .c_str()),
                  0);
        std::FILE* f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> theirs(size_t(kWidth * kHeight));
        EXPECT_EQ(std::fread(theirs.data(), 1, theirs.size(), f), theirs.size());
        std::fclose(f);
        int worst = 0;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x)
                worst = std::max(worst, std::abs(int(theirs[size_t(y) * kWidth + size_t(x)]) -
                                                 int(level(x, y))));
        // (The program's own palette-to-grey conversion may round one level off.)
        EXPECT_LE(worst, c.tolerance + 1) << "as ffmpeg reads it";
        for (const char* letter : {"V", "6"}) {
            vx::source::CVxVideoSource s;
            ASSERT_EQ(s.Open(file, letter, 0, 40000), S_OK) << letter;
            ASSERT_EQ(s.SeekTo(1), S_OK);
            BITMAPINFOHEADER* h = nullptr;
            uint8_t* pixels = nullptr;
            ASSERT_EQ(s.GetSample(&h, &pixels, nullptr), S_OK);
            CVxBitmap frame, rgb;
            ASSERT_TRUE(frame.Attach(*h, pixels));
            rgb.Create(frame.width(), frame.height(), 32);
            vx::picture::convertInto(frame, rgb);
            int ours = 0;
            for (LONG y = 0; y < kHeight; ++y) {
                const LONG row = s.IsTopDown() ? kHeight - 1 - y : y;
                for (LONG x = 0; x < kWidth; ++x)
                    ours =
                        std::max(ours, std::abs(int(rgb.line(row)[x * 4 + 1]) - int(level(x, y))));
            }
            EXPECT_LE(ours, c.tolerance + 2) << letter;
        }
    }
}

// The raw-frame writer keeps odd sizes as they are.
TEST_F(Writer, RawFramesKeepOddSizes) {
    vx::writer::CVxAVIWriterDS w;
    const std::string file = path("odd.avi");
    ASSERT_EQ(w.Open(file, 641, 481, 1, 25), S_OK);
    CVxBitmap frame;
    frame.Create(641, 481, 8);
    ASSERT_EQ(w.AppendFrame(&frame), S_OK);
    ASSERT_EQ(w.Close(), S_OK);
    vx::source::avi::RiffFile riff(file);
    const auto& stream = riff.streams()[0];
    EXPECT_EQ(stream.header.right, 641);
    EXPECT_EQ(stream.header.bottom, 481);
}

TEST_F(Writer, QualityChoosesTheQuantiser) {
    std::vector<size_t> sizes;
    for (LONG quality : {10000, 0}) {
        const std::string file = path("q" + std::to_string(quality) + ".avi");
        CVxAVIWriterVfw w;
        w.CompressorVars().fccHandler = vx::source::avi::fourcc("MJPG");
        w.CompressorVars().lQ = quality;
        ASSERT_EQ(w.Open(file, kWidth, kHeight, 1, 25), S_OK);
        CVxBitmap b;  // detail everywhere, which a coarse quantiser drops
        b.Create(kWidth, kHeight, 24);
        for (size_t i = 0; i < b.memorySize(); ++i)
            b.pixels()[i] = uint8_t((i * 2654435761u) >> 13);
        ASSERT_EQ(w.AppendFrame(&b), S_OK);
        ASSERT_EQ(w.Close(), S_OK);
        sizes.push_back(vx::source::avi::RiffFile(file).streams()[0].chunks[0].size);
    }
    EXPECT_GT(sizes[0], 2 * sizes[1]);
}

}  // namespace

namespace {

// Frames the writer refuses, each time with its result; the file stays good.
TEST_F(Writer, RefusedFramesAndOtherDepths) {
    const std::string file = path("mixed.avi");
    CVxAVIWriterVfw w;
    w.CompressorVars().fccHandler = vx::source::avi::fourcc("DIB ");
    EXPECT_EQ(w.AppendFrame(nullptr), E_FAIL);  // not open
    ASSERT_EQ(w.Open(file, kWidth, kHeight, 1, 25), S_OK);
    EXPECT_EQ(w.Open(file, kWidth, kHeight, 1, 25), E_FAIL);  // already open
    EXPECT_EQ(w.AppendFrame(nullptr), E_POINTER);
    CVxBitmap wrong;
    wrong.Create(kWidth + 2, kHeight, 24);
    EXPECT_EQ(w.AppendFrame(&wrong), E_FAIL);
    CVxBitmap first, other;
    pattern(first, 0);
    ASSERT_EQ(w.AppendFrame(&first), S_OK);
    pattern(other, 1, 32);  // converted to the stream's 24 bits
    ASSERT_EQ(w.AppendFrame(&other), S_OK);
    EXPECT_EQ(w.AppendFrame(&wrong), E_FAIL);
    ASSERT_EQ(w.Close(), S_OK);
    vx::source::CVxVideoSource s;
    ASSERT_EQ(s.Open(file, "V", 0, 40000), S_OK);
    EXPECT_EQ(s.GetFrameCount(), 2);
    EXPECT_EQ(worstDifference(s, 0), 0);
    EXPECT_EQ(worstDifference(s, 1), 0);
}

}  // namespace
