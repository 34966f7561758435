// Whole frames handed straight into a caller's memory (VxFrameToMemory):
// byte for byte the frames the picture path gives, over every back-end, mode
// and channel order, for odd widths and rows kept either way up, with the
// one-pass path taken where the mode shows the source's frames as they are.
#include <cstring>
#include <filesystem>
#include <random>

#include "../handmadeavi.h"
#include "../picture/pictures.h"
#include "fixtures.h"
#include "vx/pixels.h"
#include "vxavictrl.h"

namespace {

using namespace test;
using pictest::callPicture;
using pictest::obj;
using pictest::Pic;
using pictest::View;
using vx::source::avi::fourcc;

constexpr int kOrders[] = {kPixelBgra, kPixelBgr, kPixelRgb, kPixelRgba, kPixelGrey};
// Where each channel of an order comes from in a 32-bit pixel (blue, green,
// red, fourth); grey is made by the grey colour mode instead.
const std::vector<int>& channelsOf(int order) {
    static const std::vector<int> bgra{0, 1, 2, 3}, bgr{0, 1, 2}, rgb{2, 1, 0}, rgba{2, 1, 0, 3};
    switch (order) {
        case kPixelBgr: return bgr;
        case kPixelRgb: return rgb;
        case kPixelRgba: return rgba;
        default: return bgra;
    }
}

constexpr LONG kModeRotate90 = 256, kModeMirror = 2048, kModeFields = 1;

// A frame in a caller's memory: rows 'stride' apart (padded, so that a row
// written too long shows), filled with a marker before each call.
struct Memory {
    int width = 0, height = 0, order = kPixelBgra;
    bool bottomUp = false;
    std::vector<uint8_t> bytes;
    size_t stride() const { return size_t(width) * size_t(PixelOrderBytes(order)) + 7; }
    uint8_t* top() {
        if (bytes.empty()) return nullptr;
        return bottomUp ? bytes.data() + stride() * size_t(height - 1) : bytes.data();
    }
    int64_t step() const { return bottomUp ? -int64_t(stride()) : int64_t(stride()); }
    void clear() { bytes.assign(stride() * size_t(height), 0xA5); }
    // Row y's pixels, top row first.
    std::vector<uint8_t> row(int y) const {
        const size_t at = stride() * size_t(bottomUp ? height - 1 - y : y);
        return {bytes.begin() + ptrdiff_t(at),
                bytes.begin() + ptrdiff_t(at + size_t(width) * size_t(PixelOrderBytes(order)))};
    }
};

int32_t toMemory(IDispatch* control, LONG sample, Memory& m) {
    int32_t w = m.width, h = m.height;
    m.clear();
    return VxFrameToMemory(control, sample, m.top(), m.step(), &w, &h, m.order);
}

// The frame through the picture path: PicturePartExPix of the whole frame
// (32 bits, or the grey colour mode), read out in the order. Empty when it
// gives no picture.
std::vector<std::vector<uint8_t>> pictureRows(IDispatch* control, LONG sample, int order) {
    const LONG colorMode = order == kPixelGrey ? 3 : 0;
    Pic p = callPicture(
        control, u"PicturePartExPix",
        {i4(sample), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(colorMode), i4(0), obj(nullptr)});
    std::vector<std::vector<uint8_t>> rows;
    if (!p) return rows;
    View v(p.get());
    for (LONG y = 0; y < v.bitmap.height(); ++y) {
        const uint8_t* in = v.bitmap.line(y);
        std::vector<uint8_t> row;
        for (LONG x = 0; x < v.bitmap.width(); ++x) {
            if (order == kPixelGrey) {
                row.push_back(in[x]);
                continue;
            }
            for (int c : channelsOf(order)) row.push_back(in[size_t(x) * 4 + size_t(c)]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Source {
    std::string name;  // of the file in the test's folder
    LONG type;         // VxAVI_SourceType: 1 "V", 2 "6", 5 "M", 6 "8"
    LONG mode;
    bool direct;  // whether frames after the first take the one-pass path
};

class FrameMemory : public TempFolder {
protected:
    // Hand-made uncompressed AVI files: bottom-up rows padded to four bytes
    // (odd width), every byte of every frame random, the padding too.
    void writeRaw(const std::string& name, int width, int height, int bits, int frames,
                  bool greyPalette = false, bool topDown = false) {
        std::mt19937 random(uint32_t(width * 131 + bits));
        avi::Video v;
        std::string palette;
        if (bits == 8)
            for (int i = 0; i < 256; ++i) {
                const uint8_t g = uint8_t(i), r = greyPalette ? g : uint8_t(random());
                palette += std::string{char(greyPalette ? g : uint8_t(random())),
                                       char(greyPalette ? g : uint8_t(random())), char(r), '\0'};
            }
        v.format = avi::bitmapInfo(width, topDown ? -height : height, uint16_t(bits), 0, palette);
        const size_t stride = vx::gdi::dibStride(width, bits);
        for (int f = 0; f < frames; ++f) {
            std::string data(stride * size_t(height), '\0');
            for (char& c : data) c = char(random());
            v.frames.push_back({data});
        }
        avi::write(path(name), v);
    }
    void encode(const std::string& name, int width, int height, const std::string& options) {
        const std::string cmd = numberedVideoCommand(width, height, kFrames, options, path(name));
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static constexpr int kFrames = 14;
};

TEST_F(FrameMemory, FramesInMemoryAreThePicturePathsByteForByte) {
    writeRaw("raw24.avi", 33, 21, 24, kFrames);
    writeRaw("raw24down.avi", 33, 21, 24, kFrames, false, true);
    writeRaw("raw32.avi", 17, 9, 32, kFrames);
    writeRaw("pal8.avi", 35, 12, 8, kFrames);
    writeRaw("grey8.avi", 35, 12, 8, kFrames, true);
    writeRaw("rgb16.avi", 20, 10, 16, kFrames);
    encode("h264.mp4", 34, 18, "-c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p");
    encode("h264_444.mp4", 33, 18, "-c:v libx264 -g 5 -pix_fmt yuv444p");
    encode("mjpeg.avi", 36, 20, "-c:v mjpeg -pix_fmt yuvj422p");
    encode("mjpeg_odd.avi", 35, 20, "-c:v mjpeg -pix_fmt yuvj422p");
    encode("mpeg2.ts", 48, 32, "-c:v mpeg2video -g 6 -bf 2 -f mpegts");
    encode("rawffmpeg.avi", 31, 15, "-c:v rawvideo -pix_fmt bgr24");
    encode("gray.avi", 35, 20, "-c:v rawvideo -pix_fmt gray");
    encode("pal8ff.avi", 33, 18, "-c:v rawvideo -pix_fmt pal8");
    const std::vector<Source> sources = {
        {"raw24.avi", 1, 0, true},
        {"raw24down.avi", 1, 0, true},
        {"raw32.avi", 1, 0, true},
        {"pal8.avi", 1, 0, true},
        {"grey8.avi", 1, 0, true},
        {"rgb16.avi", 1, 0, false},
        {"raw24.avi", 1, kModeRotate90, false},
        {"raw24.avi", 1, kModeMirror, false},
        {"raw24.avi", 1, kModeFields, false},
        {"rawffmpeg.avi", 2, 0, true},
        {"h264.mp4", 2, 0, true},
        {"h264.mp4", 6, 0, true},
        {"h264.mp4", 2, kModeRotate90 | kModeMirror, false},
        {"h264.mp4", 2, kModeFields, false},
        {"h264_444.mp4", 2, 0, false},
        {"gray.avi", 2, 0, true},
        {"pal8ff.avi", 2, 0, true},
        {"mjpeg.avi", 2, 0, true},
        {"mjpeg_odd.avi", 2, 0, false},
        {"mjpeg.avi", 1, 0, false},
        {"mpeg2.ts", 5, 0, true},
    };
    // In order, a step back, a jump, the same frame twice, the last.
    const std::vector<LONG> samples = {0, 1, 2, 3, 2, 9, 9, 5, 13, 12};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name + " type " + std::to_string(s.type) + " mode " +
                     std::to_string(s.mode));
        // Controls that open the same file share its clip: the reference reads a copy.
        const std::string copy = path("reference-" + s.name);
        std::filesystem::copy_file(path(s.name), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        auto fast = newControl(), reference = newControl();
        ASSERT_EQ(callLong(fast.get(), u"AVIOpenAs",
                           {text(vx::toUtf16(path(s.name))), i4(s.mode), i4(s.type)}),
                  0);
        ASSERT_EQ(callLong(reference.get(), u"AVIOpenAs",
                           {text(vx::toUtf16(copy)), i4(s.mode), i4(s.type)}),
                  0);
        const LONG count = callLong(fast.get(), u"NumberOfFrames");
        auto& clip = static_cast<vx::control::CVxAVICtrl*>(fast.get())->currentClip();
        for (int order : kOrders)
            for (bool bottomUp : {false, true}) {
                SCOPED_TRACE("order " + std::to_string(order) + (bottomUp ? " bottom-up" : ""));
                Memory m{0, 0, order, bottomUp, {}};
                // The frame's size comes back for memory of another size.
                ASSERT_EQ(toMemory(fast.get(), 0, m), vx::kFrameOtherSize);
                m.width = callLong(fast.get(), u"FrameWidth");
                m.height = callLong(fast.get(), u"FrameHeight");
                int32_t w = 0, h = 0;
                ASSERT_EQ(VxFrameToMemory(fast.get(), 0, nullptr, 0, &w, &h, order),
                          vx::kFrameOtherSize);
                ASSERT_EQ(w, m.width);
                ASSERT_EQ(h, m.height);
                for (LONG sample : samples) {
                    if (sample >= count) continue;
                    const auto expected = pictureRows(reference.get(), sample, order);
                    ASSERT_EQ(toMemory(fast.get(), sample, m), expected.empty() ? -3 : 0) << sample;
                    for (int y = 0; y < m.height && !expected.empty(); ++y)
                        ASSERT_EQ(m.row(y), expected[size_t(y)])
                            << "frame " << sample << " row " << y;
                    // Nothing past the rows' pixels was written.
                    for (int y = 0; y < m.height; ++y) {
                        const size_t end = m.stride() * size_t(y + 1);
                        ASSERT_EQ(m.bytes[end - 1], 0xA5) << "row " << y;
                    }
                    // The picture path on the same control still shows its frame.
                    if (sample == 9) {
                        EXPECT_EQ(pictureRows(fast.get(), sample, order), expected);
                    }
                    // A reused picture of the frame's size, and one drawn into
                    // 1:1, get the same pixels.
                    if (order == kPixelBgra && !bottomUp && !expected.empty()) {
                        Pic reuse = pictest::solid(m.width, m.height, 32, 0x123456);
                        Pic back = callPicture(fast.get(), u"PicturePartExPix",
                                               {i4(sample), i4(0), i4(0), i4(0), i4(0), i4(0),
                                                i4(0), i4(0), i4(0), obj(reuse.get())});
                        ASSERT_EQ(back.get(), reuse.get());
                        Pic drawn = pictest::solid(m.width, m.height, 32, 0x123456);
                        Pic drawnPix = pictest::solid(m.width, m.height, 32, 0x123456);
                        ASSERT_EQ(callLong(fast.get(), u"DrawToPictureEx",
                                           {obj(drawn.get()), i4(sample), i4(100), i4(0), i4(0),
                                            i4(m.width), i4(m.height), i4(0), i4(0)}),
                                  0);
                        ASSERT_EQ(callLong(fast.get(), u"DrawToPictureExPix",
                                           {obj(drawnPix.get()), i4(sample), i4(0), i4(0),
                                            i4(m.width), i4(m.height), i4(0), i4(0), i4(m.width),
                                            i4(m.height), i4(0), i4(0)}),
                                  0);
                        for (IUnknown* p : {reuse.get(), drawn.get(), drawnPix.get()}) {
                            View v(p);
                            for (int y = 0; y < m.height; ++y) {
                                const uint8_t* row = v.bitmap.line(y);
                                ASSERT_EQ(std::vector<uint8_t>(row, row + size_t(m.width) * 4),
                                          expected[size_t(y)])
                                    << "picture, frame " << sample << " row " << y;
                            }
                        }
                    }
                }
            }
        if (s.direct)
            EXPECT_GT(clip.m_preparation.directFetches(), 0u);
        else
            EXPECT_EQ(clip.m_preparation.directFetches(), 0u);
    }
}

TEST_F(FrameMemory, AnswersForWhatCannotBeHandedOut) {
    writeRaw("raw24.avi", 33, 21, 24, 4);
    auto control = newControl();
    Memory m{33, 21, kPixelRgb, false, {}};
    EXPECT_EQ(toMemory(control.get(), 0, m), -2);  // nothing open
    ASSERT_EQ(
        callLong(control.get(), u"AVIOpenAs", {text(vx::toUtf16(path("raw24.avi"))), i4(0), i4(1)}),
        0);
    EXPECT_EQ(toMemory(control.get(), 0, m), 0);
    EXPECT_EQ(toMemory(control.get(), 4, m), vx::kFrameOutside);
    EXPECT_EQ(toMemory(control.get(), -1, m), vx::kFrameOutside);
    int32_t w = 33, h = 21;
    EXPECT_EQ(VxFrameToMemory(control.get(), 0, m.top(), m.step(), &w, &h, 5), vx::kFrameOtherSize);
    // A stride shorter than a row is memory of no use.
    EXPECT_EQ(VxFrameToMemory(control.get(), 0, m.top(), 10, &w, &h, kPixelRgb),
              vx::kFrameOtherSize);
    // Any other object is no control.
    Pic picture = pictest::solid(4, 4, 32, 0);
    EXPECT_EQ(VxFrameToMemory(picture.get(), 0, m.top(), m.step(), &w, &h, kPixelRgb),
              vx::kFrameNoControl);
    EXPECT_EQ(VxFrameToMemory(nullptr, 0, m.top(), m.step(), &w, &h, kPixelRgb),
              vx::kFrameNoControl);
}

}  // namespace
