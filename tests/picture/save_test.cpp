// Saved files open in other tools: TIFF tags read with libtiff, PNG read with
// libpng, JPEG and BMP decoded by the ffmpeg program.
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../tempfolder.h"
#include "pictures.h"

namespace fs = std::filesystem;

namespace {

using namespace pictest;
using test::i4;
using test::text;

// Each test gets a fresh temporary folder from TempFolder, in which path() names files, and a new
// control; the Save members report 0 on success, -1 when there is no picture or nothing is
// written, and -2 when the write fails, as the tests below expect.
class Saving : public test::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_ctl = test::newControl();
    }
    // Forwards to callLong with the arguments in the member's declared order and returns its long
    // result.
    LONG save(const std::u16string& member, std::vector<VARIANT> args) {
        return test::callLong(m_ctl.get(), member, std::move(args));
    }
    // Decodes a file with ffmpeg into raw RGB bytes.
    std::vector<uint8_t> ffmpegRgb(const std::string& file) {
        // The decoded bytes go to a sibling file with ".rgb" appended; -y lets ffmpeg overwrite
        // it, and rgb24 gives three bytes per pixel in top-down rows, so pixel (x, y) of a w-wide
        // image starts at (y * w + x) * 3.
        std::string raw = file + ".rgb";
        std::string cmd =
            "ffmpeg -v error -y -i '" + file + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
        // A nonzero exit, whether ffmpeg is missing or the decode fails, gives an empty vector,
        // which then fails the callers' size assertions.
        if (std::system(cmd.c_str()) != 0) return {};
        std::ifstream in(raw, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    vx::ComPtr<IDispatch> m_ctl;
};

// Red is x * 8, green y * 8 and blue 0x40; pixel (3, 2) is 0x181040, that is red 24, green 16,
// blue 0x40, the values the readers check. Red stays below 256 only for x < 32, and every picture
// built from this is narrower.
uint32_t pattern(LONG x, LONG y) {
    return (uint32_t(x * 8) << 16) | (uint32_t(y * 8) << 8) | 0x40;
}

// TIFFGetField leaves its destination untouched when a tag is absent, so these defaults show
// through; predictor 1 is TIFF's "no prediction". ok stays false until the image decodes.
struct TiffInfo {
    uint16_t compression = 0, predictor = 1, bits = 0, samples = 0, photometric = 0;
    float xres = 0;
    uint32_t rowsPerStrip = 0;
    std::string software;
    bool ok = false;
};

TiffInfo readTiff(const std::string& file) {
    TiffInfo t;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return t;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &t.predictor);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    // libtiff returns the resolution as a float, hence the float member.
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    char* sw = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &sw) && sw) t.software = sw;
    // Decode everything to be sure the data is sound.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // If the size tags are missing, w and h stay 0 and the raster is empty.
    std::vector<uint32_t> raster(size_t(w) * h);
    // With ORIENTATION_TOPLEFT, row 0 is the top of the image, so pixel (x, y) is raster[y * w +
    // x]; the call returns 1 on success.
    t.ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    // Only 8-bit, three-sample images of at least 4 x 3 pixels get a colour check at pixel (3, 2);
    // the bilevel fax files only need to decode.
    if (t.ok && w > 3 && h > 2) {
        uint32_t px = raster[size_t(2) * w + 3];
        t.ok = t.bits != 8 || t.samples != 3 ||
               (TIFFGetR(px) == 24 && TIFFGetG(px) == 16 && TIFFGetB(px) == 0x40);
    }
    TIFFClose(tif);
    return t;
}

TEST_F(Saving, TiffCompressionsAndTags) {
    Pic p = makePicture(16, 8, 24, pattern);
    struct Case {
        LONG compression;
        uint16_t tag, predictor;
    };
    // Each case maps the compression argument to the expected Compression and Predictor tags: 1
    // none, 32773 PackBits, 5 LZW, 32946 Deflate, with predictor 2 (horizontal differencing) for
    // arguments 3 and 5. The unknown arguments 9 and 4711 fall back to no compression.
    for (Case c : {Case{0, 1, 1},
                   {1, 32773, 1},
                   {2, 5, 1},
                   {3, 5, 2},
                   {4, 32946, 1},
                   {5, 32946, 2},
                   {9, 1, 1},
                   {4711, 1, 1}}) {
        std::string f = path("c" + std::to_string(c.compression) + ".tif");
        ASSERT_EQ(save(u"PictureSaveAsTIFF",
                       {obj(p.get()), text(vx::toUtf16(f)), i4(c.compression), i4(0), i4(0)}),
                  0);
        TiffInfo t = readTiff(f);
        EXPECT_TRUE(t.ok) << c.compression;
        EXPECT_EQ(t.compression, c.tag) << c.compression;
        EXPECT_EQ(t.predictor, c.predictor) << c.compression;
        EXPECT_EQ(t.samples, 3);
        EXPECT_EQ(t.xres, 72.0f);  // DPI 0 gives 72
        // Eight rows per strip equals the picture's height, so the whole image is one strip.
        EXPECT_EQ(t.rowsPerStrip, 8u);
        EXPECT_EQ(t.software, "VEXA");
    }
    // Fax compressions on a bilevel picture; resolution as given.
    Pic bw = makePicture(64, 8, 1, [](LONG x, LONG y) { return uint32_t((x / 8 + y) & 1); });
    for (LONG c : {6, 7}) {
        std::string f = path("fax" + std::to_string(c) + ".tif");
        ASSERT_EQ(save(u"PictureSaveAsTIFF",
                       {obj(bw.get()), text(vx::toUtf16(f)), i4(c), i4(0), i4(300)}),
                  0);
        TiffInfo t = readTiff(f);
        EXPECT_TRUE(t.ok);
        // Arguments 6 and 7 give Compression 3 and 4, CCITT Group 3 and Group 4 fax.
        EXPECT_EQ(t.compression, c == 6 ? 3 : 4);
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(t.xres, 300.0f);
    }
}

TEST_F(Saving, TiffThresholdModeOnEightBits) {
    Pic grey = makePicture(8, 2, 8, [](LONG x, LONG) { return uint32_t(x * 30); });
    std::string f = path("t.tif");
    // With 8 as the fourth argument the fifth acts as a threshold, not a DPI: the resolution stays
    // 72, and 4711 gives PackBits here where it gave no compression above.
    ASSERT_EQ(save(u"PictureSaveAsTIFF",
                   {obj(grey.get()), text(vx::toUtf16(f)), i4(4711), i4(8), i4(100)}),
              0);
    TiffInfo t = readTiff(f);
    EXPECT_EQ(t.compression, 32773);
    EXPECT_EQ(t.xres, 72.0f);
    // The bytes below 100 were cleared in the picture itself.
    View v(grey.get());
    EXPECT_EQ(v.at(3, 0), 0u);
    EXPECT_EQ(v.at(4, 0), 120u);
}

TEST_F(Saving, BmpDepthsDecodeInFfmpeg) {
    Pic p = makePicture(6, 4, 24, pattern);
    struct Case {
        LONG bits;
        uint16_t fileBits;
    };
    for (Case c : {Case{0, 24}, {1, 1}, {16, 24}, {8, 8}, {32, 24}}) {
        std::string f = path("b" + std::to_string(c.bits) + ".bmp");
        ASSERT_EQ(save(u"PictureSaveAsBMP", {obj(p.get()), text(vx::toUtf16(f)), i4(c.bits)}), 0);
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 54u);
        // Offset 28 is biBitCount: a 14-byte file header plus 14 bytes into the 40-byte info
        // header, which is why at least 54 bytes are required. Arguments 0, 16 and 32 write 24
        // bits, while 1 and 8 are kept.
        EXPECT_EQ(bytes[28] | (bytes[29] << 8), c.fileBits) << c.bits;
        std::vector<uint8_t> rgb = ffmpegRgb(f);
        ASSERT_EQ(rgb.size(), 6u * 4 * 3) << c.bits;
        // Only 24-bit files keep the exact pattern colours; 1- and 8-bit files are checked just
        // for decoding to the right size.
        if (c.fileBits == 24) {
            size_t i = (2 * 6 + 3) * 3;  // pixel (3, 2)
            EXPECT_EQ(rgb[i], 24);
            EXPECT_EQ(rgb[i + 1], 16);
            EXPECT_EQ(rgb[i + 2], 0x40);
        }
    }
}

TEST_F(Saving, JpegDecodesAndClampsItsSettings) {
    Pic p = makePicture(32, 16, 32, [](LONG x, LONG) { return x < 16 ? 0xFF0000u : 0x0000FFu; });
    std::string f = path("a.jpg");
    // Quality 150 and density 20000 are out of range; the save still succeeds, and the density is
    // clamped below.
    ASSERT_EQ(save(u"PictureSaveAsJPEG",
                   {obj(p.get()), text(vx::toUtf16(f)), i4(150), i4(-5), i4(20000), boolean(true)}),
              0);
    std::vector<uint8_t> rgb = ffmpegRgb(f);
    ASSERT_EQ(rgb.size(), 32u * 16 * 3);
    // Red channel of pixel (0, 0) and blue channel of pixel (31, 0); the margin of 240 allows for
    // JPEG loss.
    EXPECT_GT(rgb[0], 240);           // red on the left
    EXPECT_GT(rgb[31 * 3 + 2], 240);  // blue on the right
    // JFIF density: dots per inch, at most 10000.
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 20u);
    // In a JFIF APP0 segment right after SOI, byte 13 is the units (1 = dots per inch) and bytes
    // 14 and 15 are the big-endian X density.
    EXPECT_EQ(bytes[13], 1);
    EXPECT_EQ((bytes[14] << 8) | bytes[15], 10000);
}

TEST_F(Saving, PngKeepsDepthAndPixels) {
    struct Case {
        int bits;
        int colorType, bitDepth;
    };
    for (Case c : {Case{32, PNG_COLOR_TYPE_RGB, 8},
                   {24, PNG_COLOR_TYPE_RGB, 8},
                   {8, PNG_COLOR_TYPE_GRAY, 8},
                   {1, PNG_COLOR_TYPE_PALETTE, 1}}) {
        // The pattern's low bit is always 0 (blue 0x40), which would make a 1-bit picture all
        // black, so it alternates by x instead.
        Pic p = makePicture(9, 5, c.bits,
                            c.bits == 1 ? std::function<uint32_t(LONG, LONG)>(
                                              [](LONG x, LONG) { return uint32_t(x & 1); })
                                        : pattern);
        std::string f = path("p" + std::to_string(c.bits) + ".png");
        ASSERT_EQ(save(u"PictureSaveAsPNG", {obj(p.get()), text(vx::toUtf16(f))}), 0);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, f.c_str())) << c.bits;
        EXPECT_EQ(image.width, 9u);
        // The format is set after begin_read so that finish_read converts every file to 8-bit RGB,
        // and PNG_IMAGE_SIZE must read it afterwards to size the buffer for that format.
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        size_t i = (2 * 9 + 3) * 3;
        if (c.bits >= 24) {
            EXPECT_EQ(rgb[i], 24);
            EXPECT_EQ(rgb[i + 1], 16);
            EXPECT_EQ(rgb[i + 2], 0x40);
        } else if (c.bits == 8) {
            // Index 0x40 on a grey ramp decodes to red, green and blue all equal to 0x40.
            EXPECT_EQ(rgb[i], 0x40);  // index = low byte of the pattern, a grey level
        } else {
            EXPECT_EQ(rgb[i], 255);  // odd x: entry 1 of the grey ramp, white
        }
    }
}

TEST_F(Saving, FailuresLeaveNothingBehind) {
    Pic p = makePicture(4, 4, 24, pattern);
    std::string missing = path("no/such/folder/x");
    EXPECT_EQ(save(u"PictureSaveAsJPEG", {obj(p.get()), text(vx::toUtf16(missing + ".jpg")), i4(90),
                                          i4(0), i4(0), boolean(false)}),
              -2);
    EXPECT_EQ(save(u"PictureSaveAsBMP", {obj(p.get()), text(vx::toUtf16(missing + ".bmp")), i4(0)}),
              -2);
    EXPECT_EQ(save(u"PictureSaveAsPNG", {obj(p.get()), text(vx::toUtf16(missing + ".png"))}), -2);
    EXPECT_EQ(save(u"PictureSaveAsTIFF",
                   {obj(p.get()), text(vx::toUtf16(missing + ".tif")), i4(0), i4(0), i4(0)}),
              -2);
    // A fax compression the picture cannot take fails, and no file is left.
    std::string fax = path("fax.tif");
    // Fax compression 7 on a 24-bit picture cannot be written, so the save fails without leaving a
    // file.
    EXPECT_EQ(
        save(u"PictureSaveAsTIFF", {obj(p.get()), text(vx::toUtf16(fax)), i4(7), i4(24), i4(0)}),
        -2);
    EXPECT_FALSE(fs::exists(fax));
    // A target that is a folder cannot be replaced: the write fails and its temporary goes.
    fs::create_directory(path("folder.png"));
    EXPECT_EQ(save(u"PictureSaveAsPNG", {obj(p.get()), text(vx::toUtf16(path("folder.png")))}), -2);
    fs::remove(path("folder.png"));
    // A read-only folder.
    fs::create_directory(path("ro"));
    chmod(path("ro").c_str(), 0555);
    // Root ignores permission bits, so the read-only case would succeed and is skipped then.
    if (geteuid() != 0) {
        EXPECT_EQ(save(u"PictureSaveAsPNG", {obj(p.get()), text(vx::toUtf16(path("ro/x.png")))}),
                  -2);
    }
    // Write permission is restored before the test ends.
    chmod(path("ro").c_str(), 0755);
    // No picture: −1 and nothing written; JPEG 2000 never writes.
    EXPECT_EQ(save(u"PictureSaveAsPNG", {obj(nullptr), text(vx::toUtf16(path("none.png")))}), -1);
    EXPECT_EQ(save(u"PictureSaveAsJPEG2000", {obj(p.get()), text(vx::toUtf16(path("x.jp2"))), r4(1),
                                              boolean(true), boolean(false)}),
              -1);
    // Only regular files are counted, so the "ro" folder left behind does not count, but any file
    // or leftover temporary from the failed saves would.
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(m_dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}

// A save through a symbolic link writes the file it names and keeps the link;
// a target that is a FIFO (or any other file that is not a regular one) is
// refused and stays as it was, in every format.
TEST_F(Saving, LinksAreFollowedAndSpecialFilesRefused) {
    Pic p = makePicture(4, 4, 24, pattern);
    struct Format {
        const char16_t* member;
        const char* extension;
    } formats[] = {{u"PictureSaveAsJPEG", ".jpg"},
                   {u"PictureSaveAsPNG", ".png"},
                   {u"PictureSaveAsBMP", ".bmp"},
                   {u"PictureSaveAsTIFF", ".tif"}};
    auto saveAs = [&](const Format& f, const std::string& file) {
        const std::u16string name = vx::toUtf16(file);
        // Extensions are const char* pointers, so they are compared through std::string rather
        // than by address.
        if (f.extension == std::string(".jpg"))
            return save(f.member, {obj(p.get()), text(name), i4(90), i4(0), i4(0), boolean(false)});
        if (f.extension == std::string(".tif"))
            return save(f.member, {obj(p.get()), text(name), i4(0), i4(0), i4(0)});
        if (f.extension == std::string(".bmp"))
            return save(f.member, {obj(p.get()), text(name), i4(0)});
        return save(f.member, {obj(p.get()), text(name)});
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.extension);
        const std::string real = path(std::string("real") + f.extension),
                          link = path(std::string("link") + f.extension);
        { std::ofstream(real) << "old"; }
        fs::create_symlink(real, link);
        EXPECT_EQ(saveAs(f, link), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        // "old" is three bytes, so a larger file shows that the new image was written through the
        // link.
        EXPECT_GT(fs::file_size(real), 3u);
        // A link to a file not there yet: the file is made where it points.
        const std::string dangling = path(std::string("dangling") + f.extension);
        fs::create_symlink(path(std::string("made") + f.extension), dangling);
        EXPECT_EQ(saveAs(f, dangling), 0);
        EXPECT_TRUE(fs::is_symlink(dangling));
        EXPECT_TRUE(fs::is_regular_file(path(std::string("made") + f.extension)));
        // A FIFO, directly and through a link.
        const std::string pipe = path(std::string("pipe") + f.extension);
        // Opening a FIFO for writing blocks until a reader appears, so a save that did not refuse
        // it would hang the test rather than fail it.
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const std::string toPipe = path(std::string("topipe") + f.extension);
        fs::create_symlink(pipe, toPipe);
        EXPECT_EQ(saveAs(f, pipe), -2);
        EXPECT_EQ(saveAs(f, toPipe), -2);
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_TRUE(fs::is_symlink(toPipe));
    }
}

}  // namespace
