// The wavelet loader against the stand-in codec library, on JPEG 2000
// codestreams written here with known pixels, and against a codec that
// misbehaves.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codestream.h"
#include "tempfolder.h"
#include "vx/gdi.h"
#include "waveletloader.h"

namespace {

using qrn::helper::kWaveletLoaderFailed;
using qrn::helper::loadWaveletImage;
using qrn::helper::WaveletLibrary;
using test::Pattern;
using test::writeCodestream;

// The loaded picture, freed when the test is done with it.
class Loaded {
public:
    ~Loaded() {
        if (m_memory) GlobalFree(m_memory);
    }
    HGLOBAL* handle() { return &m_memory; }
    const BITMAPINFOHEADER& header() const {
        return *static_cast<const BITMAPINFOHEADER*>(GlobalLock(m_memory));
    }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(GlobalLock(m_memory)); }
    size_t size() const { return GlobalSize(m_memory); }

private:
    HGLOBAL m_memory = nullptr;
};

class WaveletLoader : public test::TempFolder {
protected:
    struct Result {
        int32_t code;
        std::string error;
    };
    Result load(WaveletLibrary& library, const std::string& file, Loaded& out,
                const char* codecText2 = "") {
        char error[300] = "untouched";
        const int32_t code = loadWaveletImage(library, file.c_str(), out.handle(), "first",
                                              codecText2, 7, error, sizeof error);
        if (code == 0) {
            EXPECT_STREQ(error, "untouched");  // written only on failure
        }
        return {code, code == 0 ? "" : error};
    }
    WaveletLibrary m_codec{LWF_LIBRARY};
};

// Each colour space the loader accepts, its bitmap checked byte by byte.
TEST_F(WaveletLoader, PicturesOfEveryAcceptedColourSpace) {
    const auto grey = [](int, int x, int y) { return (x * 7 + y * 13) & 255; };
    const auto colour = [](int c, int x, int y) {
        return (x * (3 + c) + y * (11 - c) + 40 * c) & 255;
    };
    const auto grey12 = [](int, int x, int y) { return (x * 97 + y * 301) & 4095; };
    // Luma with neutral chroma: the same grey in all three colours.
    const auto ycc = [](int c, int x, int y) { return c == 0 ? (x * 5 + y * 9) & 255 : 128; };
    struct Case {
        const char* what;
        int components, precision;
        OPJ_COLOR_SPACE space;
        Pattern pattern;
        bool jp2;
        int bits;
        // The expected bytes of pixel (x, y), blue first.
        std::function<std::vector<int>(int, int)> pixel;
    } cases[] = {
        {"grey 8", 1, 8, OPJ_CLRSPC_GRAY, grey, false, 8,
         [&](int x, int y) { return std::vector<int>{grey(0, x, y)}; }},
        {"RGB", 3, 8, OPJ_CLRSPC_SRGB, colour, false, 24,
         [&](int x, int y) {
             return std::vector<int>{colour(2, x, y), colour(1, x, y), colour(0, x, y)};
         }},
        {"YCbCr in JP2", 3, 8, OPJ_CLRSPC_SYCC, ycc, true, 24,
         [&](int x, int y) {
             const int v = ycc(0, x, y);
             return std::vector<int>{v, v, v};
         }},
        {"grey 12 as 16", 1, 12, OPJ_CLRSPC_GRAY, grey12, false, 16,
         [&](int x, int y) {
             const int v = grey12(0, x, y) * 65535 / 4095;
             return std::vector<int>{v & 255, v >> 8};
         }},
    };
    constexpr int kW = 37, kH = 23;  // rows padded to four bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("picture.lwf");
        ASSERT_TRUE(
            writeCodestream(file, kW, kH, c.components, c.precision, c.space, c.pattern, c.jp2));
        Loaded picture;
        const Result r = load(m_codec, file, picture);
        ASSERT_EQ(r.code, 0) << r.error;
        const BITMAPINFOHEADER& h = picture.header();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, kW);
        EXPECT_EQ(h.biHeight, kH);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage + h.biClrUsed + h.biClrImportant, 0u);
        const size_t rowSize = (size_t(kW) * size_t(c.bits / 8) + 3) & ~size_t(3);
        const uint8_t* bytes = picture.bytes();
        size_t rows = 40;
        if (c.bits == 8) {
            for (int i = 0; i < 256; ++i) {
                const uint8_t* e = bytes + 40 + 4 * i;
                ASSERT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << "entry " << i;
            }
            rows += 1024;
        }
        EXPECT_EQ(picture.size(),
                  c.bits == 16 ? 2 * kH * ((kW + 3) & ~3) + 40 : kH * rowSize + 1064);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p =
                    bytes + rows + size_t(kH - 1 - y) * rowSize + size_t(x) * size_t(c.bits / 8);
                const std::vector<int> want = c.pixel(x, y);
                for (size_t k = 0; k < want.size(); ++k)
                    if (p[k] != want[k] && ++wrong <= 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") byte " << k << ": "
                                      << int(p[k]) << " for " << want[k];
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A YCbCr JP2 file larger than the loader's read buffer (its colour box is
// read before the header reader refills the buffer): the colours of the RGB
// picture it was made from, within the rounding of the transform.
TEST_F(WaveletLoader, YCbCrFilesLargerThanTheReadBuffer) {
    constexpr int kW = 160, kH = 120;
    const auto rgb = [](int c, int x, int y) {
        const int v[] = {(x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, (x * y) & 255};
        return v[c];
    };
    // Full-range YCbCr of the picture.
    const auto ycc = [&](int c, int x, int y) {
        const double r = rgb(0, x, y), g = rgb(1, x, y), b = rgb(2, x, y);
        const double v[] = {0.299 * r + 0.587 * g + 0.114 * b,
                            128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                            128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
        return std::clamp(int(std::lround(v[c])), 0, 255);
    };
    const std::string file = path("ycc.lwf");
    ASSERT_TRUE(writeCodestream(file, kW, kH, 3, 8, OPJ_CLRSPC_SYCC, ycc, true));
    ASSERT_GT(test::readFile(file).size(), 4096u);
    Loaded picture;
    const Result r = load(m_codec, file, picture);
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(picture.header().biBitCount, 24);
    const size_t rowSize = (size_t(kW) * 3 + 3) & ~size_t(3);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = picture.bytes() + 40 + size_t(kH - 1 - y) * rowSize + size_t(x) * 3;
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[2 - c] - rgb(c, x, y)) > 3 && ++wrong <= 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") colour " << c << ": "
                                  << int(p[2 - c]) << " for " << rgb(c, x, y);
        }
    EXPECT_EQ(wrong, 0);
}

// Failures the loader finds itself give -1 and its message; failures of the
// codec give the codec's status and its text. Never a picture.
TEST_F(WaveletLoader, Failures) {
    const std::string cmyk = path("cmyk.lwf");
    ASSERT_TRUE(writeCodestream(cmyk, 8, 8, 4, 8, OPJ_CLRSPC_CMYK,
                                [](int c, int x, int y) { return c * 50 + x + y; }));
    const std::string good = path("good.lwf");
    ASSERT_TRUE(writeCodestream(good, 64, 48, 1, 8, OPJ_CLRSPC_GRAY,
                                [](int, int x, int y) { return x ^ y; }));
    const std::string codestream = test::readFile(good);
    std::ofstream(path("header-only.lwf"), std::ios::binary) << codestream.substr(0, 60);
    std::ofstream(path("garbage.lwf"), std::ios::binary)
        << std::string("\xFF\x4F\xFF\x51", 4) << std::string(200, '\x7F');
    std::ofstream(path("text.lwf"), std::ios::binary) << "not a picture\n";
    struct Case {
        std::string file;
        int32_t code;       // the codec's status when positive
        std::string error;  // the loader's message; else the codec's text of the status
    } cases[] = {
        {cmyk, kWaveletLoaderFailed,
         "Cannot handle the colorspace (3) of the image file \"" + cmyk + "\".\n"},
        {path("missing.lwf"), kWaveletLoaderFailed,
         "Cannot open image file \"" + path("missing.lwf") + "\".\n"},
        {"", kWaveletLoaderFailed, "Cannot open image file \"\".\n"},
        {m_dir, kWaveletLoaderFailed, "Cannot open image file \"" + m_dir + "\".\n"},
        {path("text.lwf"), 3, ""},
        {path("garbage.lwf"), 4, ""},
        {path("header-only.lwf"), 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded picture;
        const Result r = load(m_codec, c.file, picture);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error,
                  c.code > 0 ? std::string(m_codec.errorText(LwfStatus(c.code))) : c.error);
        EXPECT_EQ(*picture.handle(), nullptr);
    }
    EXPECT_STREQ(m_codec.errorText(4), "LWF: damaged image header");

    // No place for the handle: nothing done. The error text stays within its buffer.
    char error[12];
    EXPECT_EQ(loadWaveletImage(m_codec, good.c_str(), nullptr, nullptr, nullptr, 0, error, 12),
              kWaveletLoaderFailed);
    Loaded picture;
    EXPECT_EQ(loadWaveletImage(m_codec, cmyk.c_str(), picture.handle(), nullptr, nullptr, 0, error,
                               sizeof error),
              kWaveletLoaderFailed);
    EXPECT_STREQ(error, "Cannot hand");
    EXPECT_EQ(
        loadWaveletImage(m_codec, cmyk.c_str(), picture.handle(), nullptr, nullptr, 0, nullptr, 0),
        kWaveletLoaderFailed);
    // A second codec text longer than the codec's parameter area is cut to it.
    const std::string longText(63, 'x');
    Loaded again;
    EXPECT_EQ(load(m_codec, good, again, longText.c_str()).code, 0);
}

// A file of a few kilobytes that declares a picture whose decoding would take
// gigabytes (16000 x 16000 pixels, one tile of 64 x 64 there and the rest
// missing) is refused before any of it is decoded, as an unreadable file is:
// by the codec when its tiles are too many for the header alone to be read
// cheaply, by the loader when the whole picture is more than it decodes. The
// refusal costs no more memory than a small picture.
TEST_F(WaveletLoader, PicturesTooLargeToDecodeAreRefusedUndecoded) {
    constexpr uint32_t kDeclaredSide = 16000;
    constexpr int kTileSide = 64;
    // The codestream's start marker, then the size marker's code, length and
    // capabilities, then the picture's width and height, its offset, and
    // the tiles' width and height (big-endian).
    constexpr size_t kWidthAt = 8, kHeightAt = 12, kTileWidthAt = 24, kTileHeightAt = 28;
    constexpr size_t kMostFileBytes = 8192;
    // Far below what reading the tiles' header or decoding the picture takes.
    constexpr long kMostGrowthKb = 128 * 1024;
    constexpr int32_t kCodecTooLarge = 9;
    const auto putBigEndian = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
    };
    struct Case {
        const char* what;
        int components;
        OPJ_COLOR_SPACE space;
        uint32_t tileSide;  // as declared
        int32_t code;
    } cases[] = {
        {"grey in tiles of 64", 1, OPJ_CLRSPC_GRAY, kTileSide, kCodecTooLarge},
        {"RGB in tiles of 64", 3, OPJ_CLRSPC_SRGB, kTileSide, kCodecTooLarge},
        {"grey in one tile", 1, OPJ_CLRSPC_GRAY, kDeclaredSide, kWaveletLoaderFailed},
        {"RGB in one tile", 3, OPJ_CLRSPC_SRGB, kDeclaredSide, kWaveletLoaderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("large.lwf");
        ASSERT_TRUE(writeCodestream(file, kTileSide, kTileSide, c.components, 8, c.space,
                                    [](int k, int x, int y) { return (x * 3 + y * 5 + k) & 255; }));
        std::string bytes = test::readFile(file);
        ASSERT_EQ(bytes.substr(0, 4), std::string("\xFF\x4F\xFF\x51", 4));
        ASSERT_LT(bytes.size(), kMostFileBytes);
        putBigEndian(bytes, kWidthAt, kDeclaredSide);
        putBigEndian(bytes, kHeightAt, kDeclaredSide);
        putBigEndian(bytes, kTileWidthAt, c.tileSide);
        putBigEndian(bytes, kTileHeightAt, c.tileSide);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

        rusage before{}, after{};
        ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
        Loaded picture;
        const Result r = load(m_codec, file, picture);
        ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error, c.code == kCodecTooLarge
                               ? std::string(m_codec.errorText(kCodecTooLarge))
                               : "The image file \"" + file +
                                     "\" is too large to decode (16000 x 16000).\n");
        EXPECT_EQ(*picture.handle(), nullptr);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kMostGrowthKb);
    }
}

// Without the library, and with one that asks for absurd memory, gives
// absurd sizes or fails with a negative status.
TEST_F(WaveletLoader, MissingAndMisbehavingCodecs) {
    const std::string file = path("any.lwf");
    std::ofstream(file, std::ios::binary) << "bytes";
    EXPECT_FALSE(WaveletLibrary::present("liblwf-none.so"));
    EXPECT_TRUE(WaveletLibrary::present(LWF_LIBRARY));
    {
        WaveletLibrary none("liblwf-none.so");
        Loaded picture;
        const Result r = load(none, file, picture);
        EXPECT_EQ(r.code, kWaveletLoaderFailed);
        EXPECT_NE(r.error.find("codec library cannot be loaded"), std::string::npos) << r.error;
    }
    const std::string memory = "Insufficient memory to load image file \"" + file + "\".\n";
    struct Case {
        const char* mode;
        int32_t code;
        std::string error;
    } cases[] = {
        {"hugeWorkArea", kWaveletLoaderFailed, memory},
        {"hugeDecodeArea", kWaveletLoaderFailed, memory},
        {"hugeImage", kWaveletLoaderFailed,
         "The image file \"" + file + "\" gives an impossible size (100000 x 100000).\n"},
        {"negativeSize", kWaveletLoaderFailed,
         "The image file \"" + file + "\" gives an impossible size (-5 x 2).\n"},
        {"failDecoding", -2, "fake: decoding refused"},
        {"none", 0, ""},
    };
    WaveletLibrary fake(FAKE_LWF_LIBRARY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("FAKE_LWF_MODE", c.mode, 1);
        Loaded picture;
        const Result r = load(fake, file, picture);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(*picture.handle() != nullptr, c.code == 0);
    }
    ::unsetenv("FAKE_LWF_MODE");
}

}  // namespace
