// Image files, numbered sequences, sub-images and camera headers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backends/image/image.h"
#include "cameraheader.h"
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

class Sequences : public TempFolder {
protected:
    void makeFrames(int first, int last, const std::string& name = "f_%04d.bmp") {
        auto pattern = vx::source::findNumberPattern(path(name));
        for (int n = first; n <= last; ++n) writeNumberedBmp(vx::source::frameName(*pattern, n), n);
    }
    HRESULT open(CVxVideoSource& s, const std::string& name = "f_%04d.bmp") {
        return s.Open(path(name), "B", 0, 40000);
    }
};

TEST_F(Sequences, ScanFindsTheFramesThatExist) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> ranges;
        LONG frames;      // frame count after the open
        LONG firstFrame;  // first frame loaded; -1 when the open fails
    } cases[] = {
        {"no gaps", {{0, 1234}}, 1235, 0},
        {"starts at 5", {{5, 20}}, 21, 5},
        {"starts at 1000", {{1000, 1010}}, 1, -1},
        {"gap of 50 is crossed", {{0, 10}, {61, 70}}, 71, 0},
        {"gap of 150 ends the scan", {{0, 10}, {161, 170}}, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directory(m_dir);
        for (auto [first, last] : c.ranges) makeFrames(first, last);
        CVxVideoSource s;
        HRESULT hr = open(s);
        if (c.firstFrame < 0) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(s.GetSourceKind(), 0);
            EXPECT_NE(s.IsOpen(), S_OK);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(s.GetSourceKind(), vx::source::kImages);
        EXPECT_EQ(s.GetFrameCount(), c.frames);
        EXPECT_EQ(s.GetFrameRate(), 25.0f);
        EXPECT_EQ(s.GetCurrentFrame(), c.firstFrame);
        EXPECT_EQ(frameNumber(s), c.firstFrame);
        EXPECT_EQ(s.GetWidth(), 3);
        EXPECT_EQ(s.GetHeight(), 2);
        std::printf("[ %s: %d frames found with %llu file probes ]\n", c.what,
                    int(s.GetFrameCount()), static_cast<unsigned long long>(s.fileProbes()));
    }
}

TEST_F(Sequences, FramesAreAbsoluteAndClamped) {
    makeFrames(5, 20);
    CVxVideoSource s;
    ASSERT_EQ(open(s), S_OK);
    // Shuffled access lands on each frame's own file.
    for (LONG n : {17, 5, 20, 6, 19, 5}) {
        EXPECT_EQ(s.SeekTo(n), S_OK);
        EXPECT_EQ(frameNumber(s), n);
    }
    // Frames below the first file exist in the count but fail to load: no
    // frame is handed out for them, not even the last good one.
    EXPECT_EQ(s.SeekTo(2), E_FAIL);
    EXPECT_EQ(s.GetCurrentFrame(), 2);
    EXPECT_EQ(frameNumber(s), -1);
    EXPECT_EQ(s.SeekTo(5), S_OK);  // the frame still held: nothing to load
    EXPECT_EQ(frameNumber(s), 5);
    // Past the end: clamped to the frame count, which names no file.
    EXPECT_EQ(s.SeekTo(500), E_FAIL);
    EXPECT_EQ(s.GetCurrentFrame(), 21);
    EXPECT_EQ(frameNumber(s), -1);
    EXPECT_EQ(s.SeekTo(20), S_OK);
    EXPECT_EQ(frameNumber(s), 20);
    EXPECT_EQ(s.SeekTo(-4), E_FAIL);
    EXPECT_EQ(s.GetCurrentFrame(), 0);
}

TEST_F(Sequences, DamagedFrameKeepsThePreviousOne) {
    makeFrames(0, 3);
    {
        std::string damaged = readFile(path("f_0002.bmp")).substr(0, 30);
        std::ofstream(path("f_0002.bmp"), std::ios::binary) << damaged;
    }
    CVxVideoSource s;
    s.SetLogFile(path("log.txt"));
    ASSERT_EQ(open(s), S_OK);
    ASSERT_EQ(s.SeekTo(1), S_OK);
    EXPECT_EQ(s.SeekTo(2), E_FAIL);
    EXPECT_EQ(frameNumber(s), -1);  // not delivered
    EXPECT_EQ(s.GetWidth(), 3);
    EXPECT_EQ(s.SeekTo(1), S_OK);  // frame 1's picture was kept: no reload needed
    EXPECT_EQ(frameNumber(s), 1);
    EXPECT_EQ(s.SeekTo(3), S_OK);
    EXPECT_EQ(frameNumber(s), 3);
    std::string log = readFile(path("log.txt"));
    EXPECT_NE(log.find(std::string("i\0m\0a\0g\0e\0 \0l\0o\0a\0d\0", 20)), std::string::npos);
}

TEST_F(Sequences, NamesWithPercentSigns) {
    writeNumberedBmp(path("100%.bmp"), 9);
    writeNumberedBmp(path("a%b.bmp"), 4);
    struct Case {
        const char* name;
        HRESULT result;
        LONG frames;
    } cases[] = {
        {"100%.bmp", S_OK, 1},  // no conversion after the "%": one file
        {"a%b.bmp", S_OK, 1},
        {"x%99999999999d.bmp", E_FAIL, 1},  // a width no file name has: nothing exists
        {"x%04d%.bmp", E_FAIL, 1},          // the last "%" decides: a plain, missing name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVxVideoSource s;
        EXPECT_EQ(open(s, c.name), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(s.GetFrameCount(), c.frames);
        }
    }
}

TEST(NumberPatterns, FormatLikePrintf) {
    struct Case {
        const char* name;
        LONG number;
        const char* expected;  // null: not a pattern
    } cases[] = {
        {"shot_%04d.bmp", 7, "shot_0007.bmp"},
        {"s%5u.png", 42, "s   42.png"},
        {"%d", 1234, "1234"},
        {"a%0d.tif", 7, "a7.tif"},
        {"b%i", 12, "b12"},
        {"%2d", 12345, "12345"},
        {"%d%03d.x", 5, "%d005.x"},
        {"100%.bmp", 0, nullptr},
        {"x%3x", 0, nullptr},
        {"end%", 0, nullptr},
    };
    for (const Case& c : cases) {
        auto p = vx::source::findNumberPattern(c.name);
        if (!c.expected) {
            EXPECT_FALSE(p) << c.name;
            continue;
        }
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(vx::source::frameName(*p, c.number), c.expected);
    }
}

// The red, green and blue of the frame's top-left pixel as 0xRRGGBB.
uint32_t topLeft(CVxVideoSource& s) {
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr))) return 0xFFFFFFFF;
    const uint8_t* top =
        pixels + vx::gdi::dibStride(h->biWidth, h->biBitCount) * size_t(h->biHeight - 1);
    return uint32_t(top[2]) << 16 | uint32_t(top[1]) << 8 | top[0];
}

TEST_F(Sequences, SubImagesOfAMultiPageFile) {
    writePages(path("pages.tif"), {0x102030, 0x405060, 0x708090});
    CVxVideoSource s;
    ASSERT_EQ(s.Open(path("pages.tif"), "B", 0, 40000), S_OK);
    EXPECT_EQ(s.GetSubFrameCount(), 3);
    EXPECT_EQ(topLeft(s), 0x102030u);
    s.SetSubFrame(2);
    EXPECT_EQ(s.SeekTo(0), S_OK);  // the sub-frame differs from the loaded one: reloads
    EXPECT_EQ(s.GetLoadedSubFrame(), 2);
    EXPECT_EQ(topLeft(s), 0x708090u);
    s.SetSubFrame(7);  // past the last: the last page
    EXPECT_EQ(s.SeekTo(0), S_OK);
    EXPECT_EQ(topLeft(s), 0x708090u);

    // Single-image formats have only sub-image 0, whatever is asked.
    writeNumberedBmp(path("single.bmp"), 12);
    CVxVideoSource one;
    one.SetSubFrame(3);
    ASSERT_EQ(one.Open(path("single.bmp"), "B", 0, 40000), S_OK);
    EXPECT_EQ(one.GetSubFrameCount(), 1);
    EXPECT_EQ(frameNumber(one), 12);

    // A sub-frame chosen before the open is kept by an image open.
    CVxVideoSource t;
    t.SetSubFrame(1);
    ASSERT_EQ(t.Open(path("pages.tif"), "b", 0, 40000), S_OK);
    EXPECT_EQ(t.GetSubFrame(), 1);
    EXPECT_EQ(topLeft(t), 0x405060u);
}

TEST(CameraHeaders, ReadTolerantly) {
    struct Case {
        const char* what;
        const char* text;
        bool isHeader;
        long rate, total;
    } cases[] = {
        {"CR LF, blanks",
         "#Camera Information Header\r\nRecord Rate(fps) : 1000\r\nTotal Frame : 500\r\n", true,
         1000, 500},
        {"LF, no blanks", "#Camera Information Header\nRecord Rate(fps):60\nTotal Frame:12", true,
         60, 12},
        {"case and indent", "  #CAMERA information HEADER  \n  record rate(fps)   :  250\n", true,
         250, 0},
        {"fractions elsewhere",
         "#Camera Information Header\nShutter Speed(s) : 1/800000\nRecord Rate(fps) : 2000\n", true,
         2000, 0},
        {"colon first", "#Camera Information Header\n: Total Frame : 9\nTotal Frame : 7\n", true, 0,
         7},
        {"not a header", "Camera Information Header\nRecord Rate(fps) : 1000\n", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        std::FILE* f = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
        ASSERT_NE(f, nullptr);
        vx::source::CameraHeader h;
        EXPECT_EQ(vx::source::parseCameraHeader(f, h), c.isHeader);
        std::fclose(f);
        EXPECT_EQ(h.recordRate, c.rate);
        EXPECT_EQ(h.totalFrames, c.total);
    }
    // A line longer than 200 bytes is read in parts: its tail is a line of its own.
    std::string longLine =
        "#Camera Information Header\n" + std::string(200, 'x') + "Total Frame : 3\n";
    std::FILE* f = fmemopen(longLine.data(), longLine.size(), "r");
    vx::source::CameraHeader h;
    EXPECT_TRUE(vx::source::parseCameraHeader(f, h));
    std::fclose(f);
    EXPECT_EQ(h.totalFrames, 3);
}

TEST(CameraHeaders, NamesToLookFor) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(vx::source::cameraHeaderNames("/d/shot.avi"), Names{"/d/shot.cih"});
    EXPECT_EQ(vx::source::cameraHeaderNames("/d/shot_%04d.bmp"),
              (Names{"/d/shot_%04d.cih", "/d/shot_.cih", "/d/shot.cih"}));
    EXPECT_EQ(vx::source::cameraHeaderNames("/d/shot%d.bmp"),
              (Names{"/d/shot%d.cih", "/d/shot.cih"}));
    EXPECT_EQ(vx::source::cameraHeaderNames("/d/s #-_%3d.bmp"),
              (Names{"/d/s #-_%3d.cih", "/d/s #-_.cih", "/d/s.cih"}));
    EXPECT_EQ(vx::source::cameraHeaderNames("/d/s_%04i.bmp"), Names{"/d/s_%04i.cih"});  // only "d"
    EXPECT_EQ(vx::source::cameraHeaderNames("/v1.2/clip"), Names{"/v1.2/clip.cih"});
}

// Outside input that is no regular file is refused at once: a FIFO would
// block the reader, a device would feed it without end.
TEST_F(Sequences, MembersAndFilesThatAreNoRegularFiles) {
    makeFrames(0, 5);
    ASSERT_EQ(::unlink(path("f_0002.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("f_0002.bmp").c_str()), 0);
    ASSERT_EQ(::unlink(path("f_0003.bmp").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("f_0003.bmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("f.cih").c_str(), 0600), 0);  // the camera header beside it
    CVxVideoSource s;
    ASSERT_EQ(open(s), S_OK);
    EXPECT_EQ(s.GetFrameCount(), 6);
    EXPECT_EQ(s.GetFrameRate(), 25.0f);  // the header was passed over
    for (LONG n : {2, 3}) {
        EXPECT_EQ(s.SeekTo(n), E_FAIL) << n;
        EXPECT_EQ(frameNumber(s), -1) << n;
    }
    EXPECT_EQ(s.SeekTo(4), S_OK);
    EXPECT_EQ(frameNumber(s), 4);
    // A media file that is a FIFO or a device opens through no back-end.
    ASSERT_EQ(::mkfifo(path("pipe.avi").c_str(), 0600), 0);
    for (const std::string& name : {path("pipe.avi"), std::string("/dev/zero")}) {
        CVxVideoSource media;
        EXPECT_TRUE(FAILED(media.Open(name, nullptr, 0, 40000))) << name;
        EXPECT_NE(media.IsOpen(), S_OK) << name;
    }
}

TEST_F(Sequences, CameraHeaderBesideASequence) {
    makeFrames(0, 9, "shot_%04d.bmp");
    auto writeHeader = [&](const std::string& name, int total) {
        std::ofstream(path(name)) << "#Camera Information Header\r\nRecord Rate(fps) : 1000\r\n"
                                  << "Shutter Speed(s) : 1/800000\r\nTotal Frame : " << total
                                  << "\r\n";
    };
    writeHeader("shot.cih", 5);
    CVxVideoSource s;
    ASSERT_EQ(open(s, "shot_%04d.bmp"), S_OK);
    EXPECT_EQ(s.GetFrameRate(), 1000.0f);
    EXPECT_EQ(s.GetFrameDuration(), 10000);
    EXPECT_EQ(s.GetFrameCount(), 5);
    // The header's count only ever shortens the file's own.
    writeHeader("shot_%04d.cih", 500);
    ASSERT_EQ(open(s, "shot_%04d.bmp"), S_OK);
    EXPECT_EQ(s.GetFrameCount(), 10);
    EXPECT_EQ(s.GetFrameRate(), 1000.0f);
}

}  // namespace
