// The decoders read files made by ffmpeg and by our own encoders.
#include <cstdlib>
#include <filesystem>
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

TEST_F(Decoding, FilesFromFfmpegAgree) {
    CVxBitmap reference;
    vx::picture::decodeFile(ffmpegFile("ref.png", "rgb24"), reference);
    ASSERT_EQ(reference.width(), 64);
    ASSERT_EQ(reference.bits(), 32);
    struct Case {
        const char* name;
        const char* pixfmt;
        double tolerance;
    };
    for (Case c : {Case{"a.bmp", "bgr24", 0}, {"b.bmp", "bgra", 0}, {"c.tif", "rgb24", 0},
                   {"d.png", "rgba", 0}, {"e.png", "rgb48be", 0.5}, {"f.jpg", "yuvj444p", 4}}) {
        CVxBitmap b, wide;
        EXPECT_EQ(vx::picture::decodeFile(ffmpegFile(c.name, c.pixfmt), b), 1) << c.name;
        wide.CreateCopy(b, 32);
        EXPECT_LE(difference(wide, reference), c.tolerance) << c.name;
    }
    // Grey files stay 8-bit grey.
    CVxBitmap grey;
    vx::picture::decodeFile(ffmpegFile("g.png", "gray"), grey);
    EXPECT_EQ(grey.bits(), 8);
    EXPECT_TRUE(grey.isGrey());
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
