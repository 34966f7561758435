// The decoders read files made by ffmpeg and by our own encoders.
#include "decode.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../tempfolder.h"
#include "encode.h"
#include "pictures.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;

class Decoding : public test::TempFolder {
protected:
    // ffmpeg's test pattern, a 64 × 48 frame, in the given file and pixel format.
    std::string ffmpegFile(const std::string& name, const std::string& pixfmt) {
        std::string f = path(name);
        std::string cmd =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt " +
            pixfmt + " '" + f + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return f;
    }
};

// Mean absolute difference of the colour bytes of two 32-bit bitmaps.
double difference(const CVxBitmap& a, const CVxBitmap& b) {
    double sum = 0;
    for (LONG y = 0; y < a.height(); ++y)
        for (LONG x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.line(y)[x * 4 + c] - b.line(y)[x * 4 + c]);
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
        {"a.bmp", "bgr24", "", 24, 0},
        {"b.bmp", "bgra", "", 32, 0},
        {"c.bmp", "pal8", "", 8, 0},
        {"d.tif", "rgb24", "", 32, 0},
        {"e.png", "rgba", "", 32, 0},
        {"f.png", "rgb48be", "", 32, 0.5},
        {"g.png", "gray", "", 8, 0},
        {"h.jpg", "yuvj444p", "", 32, 1.5},
        {"i.pgm", "gray", "", 8, 0},
        {"j.ppm", "rgb24", "", 24, 0},
        {"k.pbm", "monob", "", 1, 0},
        {"l.pgm", "gray16be", "", 8, 0.5},
        {"m.tga", "bgr24", "", 24, 0},
        {"n.tga", "bgra", "-rle 0", 32, 0},
        {"o.tga", "gray", "", 8, 0},
        {"p.tga", "bgr24", "-rle 1", 24, 0},
        {"q.pcx", "rgb24", "", 24, 0},
        {"r.pcx", "pal8", "", 8, 0},
        {"s.pcx", "monob", "", 1, 0},
        {"t.sgi", "rgb24", "", 24, 0},
        {"u.sgi", "rgba", "-rle 0", 32, 0},
        {"v.sgi", "gray", "", 8, 0},
        {"w.ras", "bgr24", "", 24, 0},
        {"x.ras", "pal8", "", 8, 0},
        {"y.ras", "gray", "-rle 1", 8, 0},
        {"z.gif", "pal8", "", 8, 0},
        {"za.jp2", "rgb24", "-c:v libopenjpeg", 24, 1},
        {"zb.j2k", "gray", "-c:v jpeg2000 -pred 1", 8, 1},
    };
    for (const Case& c : cases) {
        std::string f = path(c.name);
        std::string cmd =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt " +
            std::string(c.pixfmt) + " " + c.options + " '" + f + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        CVxBitmap ours, wide;
        EXPECT_EQ(vx::picture::decodeFile(f, ours), 1) << c.name;
        EXPECT_EQ(ours.bits(), c.bits) << c.name;
        wide.CreateCopy(ours, 32);
        // ffmpeg's own reading of the file, as 32-bit rows.
        std::string raw = f + ".raw";
        std::string back =
            "ffmpeg -v error -y -i '" + f + "' -f rawvideo -pix_fmt bgr0 '" + raw + "'";
        ASSERT_EQ(std::system(back.c_str()), 0) << back;
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), 64u * 48 * 4) << c.name;
        CVxBitmap theirs;
        theirs.Create(64, 48, 32);
        for (LONG y = 0; y < 48; ++y)
            std::memcpy(theirs.line(y), bytes.data() + y * 64 * 4, 64 * 4);
        EXPECT_LE(difference(wide, theirs), c.tolerance) << c.name;
    }
}

TEST_F(Decoding, GifSubImages) {
    std::string f = path("anim.gif");
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 3 -gifflags 0 '" + f +
        "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CVxBitmap b;
    EXPECT_EQ(vx::picture::decodeFile(f, b, 2), 3);
    CVxBitmap last;
    EXPECT_EQ(vx::picture::decodeFile(f, last, 7), 3);  // past the last: the last one
    ASSERT_EQ(last.height(), b.height());
    for (LONG y = 0; y < b.height(); ++y)
        EXPECT_EQ(std::memcmp(last.line(y), b.line(y), b.rowBytes()), 0);
}

TEST_F(Decoding, PgxSamplesOfEveryWidth) {
    struct Case {
        const char* what;
        std::string bytes;
        uint8_t first, last;  // the grey of the first and the last of 3 × 2 samples
    } cases[] = {
        {"8 bits", std::string("PG ML + 8 3 2\n") + std::string("\x00\x10\x20\x30\x40\xff", 6),
         0x00, 0xFF},
        {"12 bits, most significant first",
         std::string("PG ML +12 3 2\n") + std::string("\x0f\xff\0\0\0\0\0\0\0\0\x08\x00", 12), 0xFF,
         0x80},
        {"16 bits, least significant first",
         std::string("PG LM + 16 3 2\r\n") + std::string("\x00\x12\0\0\0\0\0\0\0\0\xff\xff", 12),
         0x12, 0xFF},
        {"signed 8 bits", std::string("PG ML - 8 3 2\n") + std::string("\x80\0\0\0\0\x7f", 6), 0x00,
         0xFF},
        {"4 bits stretched", std::string("PG ML + 4 3 2\n") + std::string("\x0f\0\0\0\0\x05", 6),
         0xFF, 0x55},
    };
    for (const Case& c : cases) {
        std::ofstream(path("a.pgx"), std::ios::binary) << c.bytes;
        CVxBitmap b;
        ASSERT_EQ(vx::picture::decodeFile(path("a.pgx"), b), 1) << c.what;
        ASSERT_EQ(b.bits(), 8);
        EXPECT_TRUE(b.isGrey());
        EXPECT_EQ(b.line(0)[0], c.first) << c.what;
        EXPECT_EQ(b.line(1)[2], c.last) << c.what;
    }
    for (const char* bad : {"PG ML + 8 3 2\n\x01\x02", "PG ML + 0 3 2\n", "PG ML + 8 3\n",
                            "PG ML + 8 99999 99999\n"}) {
        std::ofstream(path("b.pgx"), std::ios::binary) << bad;
        CVxBitmap b;
        EXPECT_THROW(vx::picture::decodeFile(path("b.pgx"), b), vx::picture::PLTextException)
            << bad;
    }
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
    {
        // A file that is no picture is refused by its first bytes, not read
        // whole first: 2 GiB (sparse) after a RIFF header, as a big video starts.
        const std::string video = path("big.avi");
        std::FILE* f = std::fopen(video.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "RIFF\xff\xff\xff\xff"
            "AVI LIST",
            f);
        std::fclose(f);
        ASSERT_EQ(::truncate(video.c_str(), off_t(1) << 31), 0);
        try {
            vx::picture::decodeFile(video, out);
            ADD_FAILURE() << "a video decoded as a picture";
        } catch (const vx::picture::PLTextException& e) {
            EXPECT_STREQ(e.what(), "Unknown file format.");  // not "File too large"
        }
    }
    // A Sun raster file of only its 32-byte header (64 × 48, 24 bits) has no picture.
    std::vector<uint8_t> raster = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0, 24,
                                   0,    0,    0,    0,    0, 0, 0, 1,  0, 0, 0, 0,  0, 0, 0, 0};
    EXPECT_THROW(vx::picture::decodeBytes(vx::picture::Bytes{raster}, out),
                 vx::picture::PLTextException);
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
    EXPECT_THROW(vx::picture::decodeBytes(vx::picture::Bytes{bmp}, out),
                 vx::picture::PLTextException);
}

}  // namespace

namespace {

void be16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void be32(std::vector<uint8_t>& v, uint32_t x) {
    be16(v, x >> 16);
    be16(v, x & 0xFFFF);
}
void text(std::vector<uint8_t>& v, const char* s) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(s[i]));
}

// A Photoshop file of 3 × 2 pixels with the given mode, channels and planes (raw or RLE rows).
std::vector<uint8_t> psd(int mode, int channels, const std::vector<std::vector<uint8_t>>& planes,
                         bool rle, const std::vector<uint8_t>& colourData = {}) {
    std::vector<uint8_t> f;
    text(f, "8BPS");
    be16(f, 1);
    f.insert(f.end(), 6, 0);
    be16(f, uint32_t(channels));
    be32(f, 2);  // height
    be32(f, 3);  // width
    be16(f, 8);
    be16(f, uint32_t(mode));
    be32(f, uint32_t(colourData.size()));
    f.insert(f.end(), colourData.begin(), colourData.end());
    be32(f, 0);  // resources
    be32(f, 0);  // layers
    be16(f, rle ? 1 : 0);
    if (!rle) {
        for (const auto& p : planes) f.insert(f.end(), p.begin(), p.end());
        return f;
    }
    // Each row as one literal run: a header byte of 2 (three bytes follow).
    for (size_t c = 0; c < planes.size(); ++c)
        for (int y = 0; y < 2; ++y) be16(f, 4);
    for (const auto& p : planes)
        for (int y = 0; y < 2; ++y) {
            f.push_back(2);
            f.insert(f.end(), p.begin() + y * 3, p.begin() + y * 3 + 3);
        }
    return f;
}

}  // namespace

TEST_F(Decoding, PhotoshopCompositeImages) {
    CVxBitmap out;
    const std::vector<uint8_t> red = {255, 0, 0, 10, 20, 30}, green = {0, 255, 0, 40, 50, 60},
                               blue = {0, 0, 255, 70, 80, 90};
    for (bool rle : {false, true}) {
        ASSERT_EQ(vx::picture::decodeBytes({psd(3, 3, {red, green, blue}, rle)}, out), 1);
        ASSERT_EQ(out.bits(), 24);
        EXPECT_EQ(out.line(0)[2], 255);      // (0, 0) red
        EXPECT_EQ(out.line(0)[3 + 1], 255);  // (1, 0) green
        EXPECT_EQ(out.line(1)[2 * 3], 90);   // (2, 1) blue byte
        EXPECT_EQ(out.line(1)[2 * 3 + 2], 30);
    }
    // Grey stays grey; indexed carries its colour map (all reds, then greens, then blues).
    ASSERT_EQ(vx::picture::decodeBytes({psd(1, 1, {red}, true)}, out), 1);
    EXPECT_EQ(out.bits(), 8);
    EXPECT_TRUE(out.isGrey());
    EXPECT_EQ(out.line(1)[1], 20);
    std::vector<uint8_t> map(768, 0);
    map[20] = 200;        // red of entry 20
    map[512 + 20] = 100;  // blue of entry 20
    ASSERT_EQ(vx::picture::decodeBytes({psd(2, 1, {red}, false, map)}, out), 1);
    EXPECT_FALSE(out.isGrey());
    EXPECT_EQ(out.line(1)[1], 20);
    EXPECT_EQ(out.colors()[20].rgbRed, 200);
    EXPECT_EQ(out.colors()[20].rgbBlue, 100);
    // Truncated data is refused.
    auto cut = psd(3, 3, {red, green, blue}, false);
    cut.resize(cut.size() - 4);
    EXPECT_THROW(vx::picture::decodeBytes({cut}, out), vx::picture::PLTextException);
}

namespace {

// An ILBM of 8 × 2 pixels with the given bit planes per row (one byte of each plane).
std::vector<uint8_t> ilbm(int planes, const std::vector<std::vector<uint8_t>>& rows,
                          uint32_t viewMode, const std::vector<uint8_t>& cmap, bool byteRun) {
    std::vector<uint8_t> body;
    for (const auto& row : rows) {
        // Each plane row is 2 bytes (16-pixel words): the pixel byte and a pad byte.
        std::vector<uint8_t> raw;
        for (int p = 0; p < planes; ++p) {
            raw.push_back(row[size_t(p)]);
            raw.push_back(0);
        }
        if (byteRun) {
            body.push_back(uint8_t(raw.size() - 1));
        }
        body.insert(body.end(), raw.begin(), raw.end());
    }
    std::vector<uint8_t> chunks;
    text(chunks, "BMHD");
    be32(chunks, 20);
    be16(chunks, 8);
    be16(chunks, uint32_t(rows.size()));
    be32(chunks, 0);
    chunks.push_back(uint8_t(planes));
    chunks.push_back(0);
    chunks.push_back(byteRun ? 1 : 0);
    chunks.insert(chunks.end(), 9, 0);  // pad, transparent colour, aspect, page size
    if (!cmap.empty()) {
        text(chunks, "CMAP");
        be32(chunks, uint32_t(cmap.size()));
        chunks.insert(chunks.end(), cmap.begin(), cmap.end());
        if (cmap.size() & 1) chunks.push_back(0);
    }
    if (viewMode) {
        text(chunks, "CAMG");
        be32(chunks, 4);
        be32(chunks, viewMode);
    }
    text(chunks, "BODY");
    be32(chunks, uint32_t(body.size()));
    chunks.insert(chunks.end(), body.begin(), body.end());
    std::vector<uint8_t> f;
    text(f, "FORM");
    be32(f, uint32_t(chunks.size() + 4));
    text(f, "ILBM");
    f.insert(f.end(), chunks.begin(), chunks.end());
    return f;
}

}  // namespace

TEST_F(Decoding, AmigaIlbmPictures) {
    CVxBitmap out;
    // Two planes: pixel x has index (plane 0 bit) + 2 × (plane 1 bit).
    std::vector<uint8_t> cmap = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (bool run : {false, true}) {
        ASSERT_EQ(
            vx::picture::decodeBytes({ilbm(2, {{0xF0, 0xCC}, {0x0F, 0x00}}, 0, cmap, run)}, out),
            1);
        ASSERT_EQ(out.bits(), 8);
        std::vector<int> first;
        for (int x = 0; x < 8; ++x) first.push_back(out.line(0)[x]);
        EXPECT_EQ(first, (std::vector<int>{3, 3, 1, 1, 2, 2, 0, 0}));
        EXPECT_EQ(out.line(1)[7], 1);
        EXPECT_EQ(out.colors()[1].rgbRed, 255);
    }
    // HAM6: index 1 (red), then "modify green" to full: yellow.
    std::vector<uint8_t> ham(6);
    // pixel 0: control 0, value 1 → plane 0 set; pixel 1: control 3 (planes 4, 5), value 15 (planes
    // 0–3).
    ham = {0xC0, 0x40, 0x40, 0x40, 0x40, 0x40};
    ASSERT_EQ(vx::picture::decodeBytes({ilbm(6, {ham}, 0x800, cmap, false)}, out), 1);
    ASSERT_EQ(out.bits(), 24);
    EXPECT_EQ(out.line(0)[2], 255);  // pixel 0 red
    EXPECT_EQ(out.line(0)[1], 0);
    EXPECT_EQ(out.line(0)[3 + 2], 255);  // pixel 1 keeps red and gains green
    EXPECT_EQ(out.line(0)[3 + 1], 255);
    auto broken = ilbm(2, {{0xF0, 0xCC}}, 0, cmap, false);
    broken.resize(20);
    EXPECT_THROW(vx::picture::decodeBytes({broken}, out), vx::picture::PLTextException);
}
