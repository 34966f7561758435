// Image channels: the picture a stack draws is the one the control's own
// picture members make of its layers in the channels' order, and the
// counters of file reads and picture computations show what is kept.
#include "channels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmpwriter.h"
#include "codestream.h"
#include "picturepixels.h"
#include "tempfolder.h"
#include "tiffpages.h"
#include "vx/olepicture.h"
#include "vx/vxavi.h"
#include "waveletloader.h"

namespace {

using qrn::helper::ChannelCompositor;
using qrn::helper::CVxAVI;
using Picture = vx::ComPtr<IUnknown>;
using qrn::ChannelEntry;
using qrn::ChannelRecord;

constexpr int kW = 48, kH = 32;
constexpr LONG kLightness = 0, kContrast = 1, kGamma = 2;

std::vector<uint8_t> pixelsOf(const Picture& p) {
    return test::picturePixels(p.get());
}

class Channels : public test::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // Three photographs of their own colours, each with its own gradient.
        for (int i = 0; i < 3; ++i) {
            m_files.push_back(path("layer" + std::to_string(i) + ".bmp"));
            test::writeBmp24(m_files.back(), kW, kH, [i](int x, int y) {
                return test::Bgr{uint8_t(x * 5 + 40 * i), uint8_t(y * 7 + 20),
                                 uint8_t(200 - 60 * i)};
            });
        }
        m_reference = CVxAVI::create(Constructor, 1);
        ASSERT_TRUE(m_reference);
    }

    // A record of 'entries' channels, bottom first, drawn into no window.
    static std::vector<uint8_t> record(const std::vector<ChannelEntry>& entries) {
        std::vector<uint8_t> bytes(sizeof(ChannelRecord) + entries.size() * sizeof(ChannelEntry));
        ChannelRecord head{};
        head.marker = -1;
        head.width = kW;
        head.height = kH;
        std::memcpy(bytes.data(), &head, sizeof head);
        if (!entries.empty())
            std::memcpy(bytes.data() + sizeof head, entries.data(),
                        entries.size() * sizeof(ChannelEntry));
        return bytes;
    }
    static ChannelEntry entry(const std::string& file, int16_t opacity = 100) {
        ChannelEntry e{};
        std::strncpy(e.path, file.c_str(), sizeof e.path - 1);
        e.enabled = 1;
        e.opacity = opacity;
        return e;
    }
    Picture draw(ChannelCompositor& c, const std::vector<ChannelEntry>& entries) {
        const std::vector<uint8_t> r = record(entries);
        EXPECT_EQ(c.draw(r.data(), r.size()), 0);
        return c.drawn();
    }

    // What the picture members make, step by step.
    Picture read(const std::string& file) const {
        EXPECT_EQ(m_reference->AVIOpenAs(file, 0, 4), 0);
        return m_reference->PicturePart(0, 100, 0, 0, 0, 0);
    }
    Picture to32(const Picture& p) const {
        return m_reference->PictureGetColorDepth(p.get()) >= 24
                   ? p
                   : m_reference->PictureConvertColorDepth(p.get(), 32);
    }
    Picture adjust(const Picture& p, LONG mode, LONG value) const {
        return m_reference->PictureAdjust(to32(p).get(), mode, value);
    }
    Picture blend(const Picture& below, const Picture& above, LONG alpha) const {
        return m_reference->PictureBlendAlpha(to32(below).get(), to32(above).get(), 0, 0, 0, 0, 0,
                                              0, 0, 0, alpha);
    }
    static void expectSame(const Picture& got, const Picture& want) {
        const std::vector<uint8_t> a = pixelsOf(got), b = pixelsOf(want);
        ASSERT_FALSE(b.empty());
        EXPECT_TRUE(a == b) << "the pictures differ";
    }

    std::vector<std::string> m_files;
    std::unique_ptr<CVxAVI> m_reference;
};

// The edge cases of a stack: opaque layers, the lowest one half opaque, all
// disabled, a tint of black.
TEST_F(Channels, WhatIsDrawn) {
    ChannelCompositor c(Constructor, nullptr);
    // Every layer opaque: the top one alone, as read.
    expectSame(draw(c, {entry(m_files[0]), entry(m_files[1]), entry(m_files[2])}),
               read(m_files[2]));
    // Half opaque at the bottom: nothing below to blend with; drawn as adjusted.
    ChannelCompositor lowest(Constructor, nullptr);
    ChannelEntry half = entry(m_files[0], 50);
    half.contrast = 30;
    ChannelEntry off = entry(m_files[1]);
    off.enabled = 0;
    expectSame(draw(lowest, {half, off}), adjust(read(m_files[0]), kContrast, 30));
    EXPECT_EQ(lowest.work().computations, 1);  // no blend
    // Over a layer: blended with alpha 127 (50 × 2.55, cut).
    ChannelCompositor two(Constructor, nullptr);
    expectSame(draw(two, {entry(m_files[1]), half}),
               blend(read(m_files[1]), adjust(read(m_files[0]), kContrast, 30), 127));
    // A tint of 0 (black) is none.
    ChannelEntry black = entry(m_files[2]);
    black.tint = 0;
    ChannelCompositor untinted(Constructor, nullptr);
    expectSame(draw(untinted, {black}), read(m_files[2]));
    EXPECT_EQ(untinted.work().computations, 0);
    // All disabled: nothing drawn, answers 0 to both requests.
    ChannelCompositor none(Constructor, nullptr);
    EXPECT_FALSE(draw(none, {off}));
    const std::vector<uint8_t> r = record({off, off});
    EXPECT_EQ(none.size(r.data(), r.size()), 0);
    EXPECT_EQ(none.work().fileLoads, 0);
}

// Drawn again unchanged: no file read, no picture computed. One setting
// changed: that step, the steps after it, and the blends above.
TEST_F(Channels, KeptResults) {
    ChannelCompositor c(Constructor, nullptr);
    std::vector<ChannelEntry> stack = {entry(m_files[0]), entry(m_files[1], 60),
                                       entry(m_files[2], 40)};
    stack[0].contrast = 20;
    stack[0].tint = 0x2080C0;
    stack[1].gamma = 15;
    stack[2].lightness = -10;
    draw(c, stack);
    const qrn::helper::ChannelWork first = c.work();
    EXPECT_EQ(first.fileLoads, 3);
    // 0: contrast, tint; 1: gamma, blend; 2: lightness, blend.
    EXPECT_EQ(first.computations, 6);

    const Picture again = draw(c, stack);
    EXPECT_EQ(c.work().fileLoads, first.fileLoads);
    EXPECT_EQ(c.work().computations, first.computations);

    // The contrast of channel 0: its contrast and tint, and every step not
    // at its neutral value above it, blends included.
    stack[0].contrast = 35;
    const Picture changed = draw(c, stack);
    EXPECT_EQ(c.work().computations - first.computations, 6);
    EXPECT_EQ(c.work().fileLoads, first.fileLoads);
    const Picture bottom =
        m_reference->PictureTint(to32(adjust(read(m_files[0]), kContrast, 35)).get(), 0x2080C0);
    const Picture middle = blend(bottom, adjust(read(m_files[1]), kGamma, 15), 153);
    expectSame(changed, blend(middle, adjust(read(m_files[2]), kLightness, -10), 102));

    // Gamma turned off with the lightness still set: the lightness comes
    // again from the picture as read.
    ChannelCompositor g(Constructor, nullptr);
    ChannelEntry e = entry(m_files[1]);
    e.gamma = 25;
    e.lightness = 12;
    draw(g, {e});
    e.gamma = 0;
    expectSame(draw(g, {e}), adjust(read(m_files[1]), kLightness, 12));
}

// The picture read before is taken up again for the same file, unchanged,
// only: a name in other letter case is another file, another name of the
// file is that file, and a file written anew under its name is read again.
TEST_F(Channels, TheFileDecidesNotItsName) {
    const std::string upper = path("Shot.bmp"), lower = path("shot.bmp");
    const std::string small = path("small.bmp"), incoming = path("incoming.bmp");
    const auto smallPixels = [](int x, int y) {
        return test::Bgr{uint8_t(x * 9), uint8_t(y * 11), 90};
    };
    test::writeBmp24(small, kW / 2, kH / 2, smallPixels);
    std::filesystem::copy_file(m_files[0], upper);
    std::filesystem::copy_file(small, lower);
    struct Step {
        const char* what;
        std::function<void()> before;
        std::string named;  // the channel's path
        std::string shows;  // the file whose picture is drawn
        long reads;
    };
    const Step steps[] = {
        {"first read", {}, upper, m_files[0], 1},
        {"other letter case", {}, lower, small, 1},
        {"the first again", {}, upper, m_files[0], 1},
        {"another name of it", {}, m_dir + "/./Shot.bmp", m_files[0], 0},
        {"another file put in its place",
         [&] {
             std::filesystem::copy_file(m_files[1], incoming);
             std::filesystem::rename(incoming, upper);
         },
         upper, m_files[1], 1},
        {"written anew in place", [&] { test::writeBmp24(upper, kW / 2, kH / 2, smallPixels); },
         upper, small, 1},
        {"unchanged", {}, upper, small, 0},
    };
    ChannelCompositor c(Constructor, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before) step.before();
        const long reads = c.work().fileLoads;
        expectSame(draw(c, {entry(step.named)}), read(step.shows));
        EXPECT_EQ(c.work().fileLoads - reads, step.reads);
    }
}

// Channels of wavelet files through the stand-in codec, and channels whose
// files cannot be read: the size request finds the first that loads.
TEST_F(Channels, WaveletFilesAndSizes) {
    const std::string wavelet = path("grey.lwf");
    ASSERT_TRUE(test::writeCodestream(wavelet, 40, 24, 1, 8, OPJ_CLRSPC_GRAY,
                                      [](int, int x, int y) { return (x * 6 + y * 3) & 255; }));
    qrn::helper::WaveletLibrary codec(LWF_LIBRARY);
    ChannelCompositor c(Constructor, &codec);
    const Picture drawn = draw(c, {entry(wavelet)});
    const std::vector<uint8_t> pixels = pixelsOf(drawn);
    ASSERT_EQ(pixels.size(), size_t(40 * 24 * 4));
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * 40 + size_t(x)) * 4];
            const int v = (x * 6 + y * 3) & 255;
            if ((p[0] != v || p[1] != v || p[2] != v) && ++wrong <= 3)
                ADD_FAILURE() << x << ", " << y << ": " << int(p[0]) << " for " << v;
        }
    EXPECT_EQ(wrong, 0);

    // Without the library, wavelet files are passed over.
    ChannelCompositor without(Constructor, nullptr);
    EXPECT_FALSE(draw(without, {entry(wavelet)}));

    // Sizes: a missing file and a damaged wavelet file load nothing; the
    // next enabled channel's size is the answer.
    std::ofstream(path("bad.lwf"), std::ios::binary) << "not a codestream";
    ChannelEntry off = entry(m_files[0]);
    off.enabled = 0;
    const std::vector<uint8_t> r =
        record({entry(path("missing.bmp")), entry(path("bad.lwf")), off, entry(m_files[1])});
    EXPECT_EQ(c.size(r.data(), r.size()), qrn::packSize(kW, kH));
    // A stack whose upper channel cannot be read carries the one below on.
    expectSame(draw(c, {entry(m_files[0]), entry(path("missing.bmp"), 50)}), read(m_files[0]));
}

// What the channels below hand up changes although none of them computed
// anything (one turned off or on again), and another page of the same file:
// drawn as a fresh stack would be.
TEST_F(Channels, StacksThatChangeWithoutNewResults) {
    ChannelCompositor c(Constructor, nullptr);
    std::vector<ChannelEntry> stack = {entry(m_files[0]), entry(m_files[1], 50),
                                       entry(m_files[2], 50)};
    draw(c, stack);
    stack[1].enabled = 0;  // the middle off: the top over the bottom alone
    expectSame(draw(c, stack), blend(read(m_files[0]), read(m_files[2]), 127));
    stack[1].enabled = 1;
    expectSame(draw(c, stack),
               blend(blend(read(m_files[0]), read(m_files[1]), 127), read(m_files[2]), 127));
    stack[0].enabled = 0;  // the bottom off: the middle is the lowest, shown as it is
    expectSame(draw(c, stack), blend(read(m_files[1]), read(m_files[2]), 127));

    const std::string pages = path("pages.tif");
    test::writePages(pages, {0xFF0000, 0x00FF00});
    ChannelEntry page = entry(pages);
    ChannelCompositor p(Constructor, nullptr);
    const std::vector<uint8_t> first = pixelsOf(draw(p, {page}));
    page.subFrame = 1;
    const std::vector<uint8_t> second = pixelsOf(draw(p, {page}));
    ASSERT_EQ(first.size(), 4u * 4 * 4);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(first[2], 0xFF);   // red, of the first page
    EXPECT_EQ(second[1], 0xFF);  // green, of the second
    EXPECT_EQ(second[2], 0);
}

// A file that goes away after it was read: its channel keeps the picture
// read (nothing is read again for an unchanged path); named again after
// another path, it is gone and the channel shows nothing.
TEST_F(Channels, FilesThatVanishBetweenRequests) {
    const std::string file = path("vanishing.bmp");
    std::filesystem::copy_file(m_files[1], file);
    const Picture before = read(file);
    ChannelCompositor c(Constructor, nullptr);
    expectSame(draw(c, {entry(m_files[0]), entry(file)}), before);
    std::filesystem::remove(file);
    expectSame(draw(c, {entry(m_files[0]), entry(file)}), before);
    EXPECT_EQ(c.work().fileLoads, 2);
    draw(c, {entry(m_files[0]), entry(m_files[2])});
    expectSame(draw(c, {entry(m_files[0]), entry(file)}), read(m_files[0]));
}

}  // namespace
