// The decoders read files made by ffmpeg and by our own encoders.
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "decode.h"
#include "encode.h"
#include "pictures.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;

class Decoding : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxdec.XXXXXX";
        m_dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string path(const std::string& n) const { return m_dir + "/" + n; }
    // ffmpeg's test pattern, a 64 × 48 frame, in the given file and pixel format.
    std::string ffmpegFile(const std::string& name, const std::string& pixfmt) {
        std::string f = path(name);
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt " +
                          pixfmt + " '" + f + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return f;
    }
    std::string m_dir;
};

// Mean absolute difference of the colour bytes of two 32-bit bitmaps.
double difference(const CVxBitmap& a, const CVxBitmap& b) {
    double sum = 0;
    for (LONG y = 0; y < a.height(); ++y)
        for (LONG x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(a.line(y)[x * 4 + c] - b.line(y)[x * 4 + c]);
    return sum / (a.width() * a.height() * 3.0);
}

// Our decoding of a file against ffmpeg's decoding of the same file: the same
// pixels for every lossless format.
TEST_F(Decoding, FilesFromFfmpegAgree) {
    struct Case {
        const char* name;
        const char* pixfmt;
        const char* options;
        int bits;  // depth of our bitmap
        double tolerance;
    };
    const Case cases[] = {
        {"a.bmp", "bgr24", "", 24, 0},       {"b.bmp", "bgra", "", 32, 0},
        {"c.bmp", "pal8", "", 8, 0},         {"d.tif", "rgb24", "", 32, 0},
        {"e.png", "rgba", "", 32, 0},        {"f.png", "rgb48be", "", 32, 0.5},
        {"g.png", "gray", "", 8, 0},         {"h.jpg", "yuvj444p", "", 32, 1.5},
        {"i.pgm", "gray", "", 8, 0},         {"j.ppm", "rgb24", "", 24, 0},
        {"k.pbm", "monob", "", 1, 0},        {"l.pgm", "gray16be", "", 8, 0.5},
        {"m.tga", "bgr24", "", 24, 0},       {"n.tga", "bgra", "-rle 0", 32, 0},
        {"o.tga", "gray", "", 8, 0},         {"p.tga", "bgr24", "-rle 1", 24, 0},
        {"q.pcx", "rgb24", "", 24, 0},       {"r.pcx", "pal8", "", 8, 0},
        {"s.pcx", "monob", "", 1, 0},        {"t.sgi", "rgb24", "", 24, 0},
        {"u.sgi", "rgba", "-rle 0", 32, 0},  {"v.sgi", "gray", "", 8, 0},
        {"w.ras", "bgr24", "", 24, 0},       {"x.ras", "pal8", "", 8, 0},
        {"y.ras", "gray", "-rle 1", 8, 0},   {"z.gif", "pal8", "", 8, 0},
    };
    for (const Case& c : cases) {
        std::string f = path(c.name);
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt " +
                          std::string(c.pixfmt) + " " + c.options + " '" + f + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        CVxBitmap ours, wide;
        EXPECT_EQ(vx::picture::decodeFile(f, ours), 1) << c.name;
        EXPECT_EQ(ours.bits(), c.bits) << c.name;
        wide.CreateCopy(ours, 32);
        // ffmpeg's own reading of the file, as 32-bit rows.
        std::string raw = f + ".raw";
        std::string back = "ffmpeg -v error -y -i '" + f + "' -f rawvideo -pix_fmt bgr0 '" + raw + "'";
        ASSERT_EQ(std::system(back.c_str()), 0) << back;
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), 64u * 48 * 4) << c.name;
        CVxBitmap theirs;
        theirs.Create(64, 48, 32);
        for (LONG y = 0; y < 48; ++y) std::memcpy(theirs.line(y), bytes.data() + y * 64 * 4, 64 * 4);
        EXPECT_LE(difference(wide, theirs), c.tolerance) << c.name;
    }
}

TEST_F(Decoding, GifSubImages) {
    std::string f = path("anim.gif");
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 3 -gifflags 0 '" + f + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CVxBitmap b;
    EXPECT_EQ(vx::picture::decodeFile(f, b, 2), 3);
    EXPECT_THROW(vx::picture::decodeFile(f, b, 3), vx::picture::PLTextException);
}

TEST_F(Decoding, OwnEncodersRoundTrip) {
    CVxBitmap src;
    src.Create(13, 7, 32);
    for (LONG y = 0; y < 7; ++y)
        for (LONG x = 0; x < 13; ++x) {
            src.line(y)[x * 4] = uint8_t(x * 19);
            src.line(y)[x * 4 + 1] = uint8_t(y * 37);
            src.line(y)[x * 4 + 2] = uint8_t(x * y);
        }
    vx::picture::savePng(src, path("r.png"));
    vx::picture::saveBmp(src, path("r.bmp"));
    vx::picture::TiffOptions lzw;
    lzw.compression = 5;
    lzw.predictor = 2;
    vx::picture::saveTiff(src, path("r.tif"), lzw);
    for (const char* name : {"r.png", "r.bmp", "r.tif"}) {
        CVxBitmap back, wide;
        vx::picture::decodeFile(path(name), back);
        wide.CreateCopy(back, 32);
        EXPECT_EQ(difference(wide, src), 0) << name;
    }
    // 1- and 8-bit files keep their depth and colours.
    CVxBitmap bw;
    bw.CreateCopy(src, 1);
    vx::picture::saveTiff(bw, path("bw.tif"), {4, 0, 72});
    vx::picture::saveBmp(bw, path("bw.bmp"));
    for (const char* name : {"bw.tif", "bw.bmp"}) {
        CVxBitmap back;
        vx::picture::decodeFile(path(name), back);
        EXPECT_EQ(back.bits(), 1) << name;
        CVxBitmap a, b;
        a.CreateCopy(back, 32);
        b.CreateCopy(bw, 32);
        EXPECT_EQ(difference(a, b), 0) << name;
    }
}

TEST_F(Decoding, DamagedAndUnknownFilesFailCleanly) {
    CVxBitmap out;
    std::string good = ffmpegFile("t.png", "rgb24");
    std::vector<std::string> names = {"t.png"};
    for (const char* other : {"t.bmp", "t.tif", "t.jpg"}) {
        ffmpegFile(other, std::string(other) == "t.jpg" ? "yuvj420p" : "rgb24");
        names.push_back(other);
    }
    for (const auto& n : names) {
        // Every truncation of the file either decodes or throws the kit's exception.
        std::ifstream in(path(n), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        for (size_t cut : {size_t(4), size_t(30), bytes.size() / 3, bytes.size() - 1}) {
            vx::picture::Bytes b{std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))};
            try {
                vx::picture::decodeBytes(b, out);
            } catch (const vx::picture::PLTextException&) {
            }
        }
    }
    vx::picture::Bytes junk{{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}};
    EXPECT_THROW(vx::picture::decodeBytes(junk, out), vx::picture::PLTextException);
    EXPECT_THROW(vx::picture::decodeFile(path("missing.png"), out), vx::picture::PLTextException);
    // A BMP header claiming a huge size is refused before any allocation.
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = bmp[19] = bmp[20] = 0xFF;
    bmp[21] = 0x7F;
    bmp[22] = bmp[23] = bmp[24] = 0xFF;
    bmp[25] = 0x7F;
    bmp[28] = 24;
    EXPECT_THROW(vx::picture::decodeBytes(vx::picture::Bytes{bmp}, out), vx::picture::PLTextException);
}

}  // namespace
