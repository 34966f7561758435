// The writer members of the control: settings with their ranges and units, the
// compressor list, and files written frame by frame.
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "../command.h"
#include "../picture/pictures.h"
#include "../tempfolder.h"
#include "aviwriterds.h"
#include "backends/avi/riff.h"
#include "fixtures.h"
#include "registrykey.h"
#include "settings.h"
#include "videoclip.h"
#include "vx/msgwin.h"

namespace {

using namespace pictest;
using test::i4;
using test::text;

// Each test gets its own settings store.
class WriteMembers : public test::SettingsFolder {
protected:
    // Opens out.avi (16 × 12, uncompressed, 25 per second) and starts appending
    // the sequence seq_%d.bmp to it.
    void appendSequence(IDispatch* d) {
        ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")),
                  S_OK);
        ASSERT_EQ(
            test::callLong(d, u"AVIWriteOpen",
                           {text(vx::toUtf16(path("out.avi"))), i4(16), i4(12), i4(1), i4(25)}),
            0);
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendVideo",
                                 {text(vx::toUtf16(path("seq_%d.bmp"))), i4(0), i4(0), i4(0), i4(0),
                                  i4(0), i4(0), i4(0), i4(100), i4(1), i4(0)}),
                  0);
    }
};

TEST_F(WriteMembers, SettingsKeepTheirRangesAndUnits) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    struct Case {
        const char16_t* property;
        LONG written, read;
    } cases[] = {
        {u"AVIWriteQuality", 20000, 10000}, {u"AVIWriteQuality", -5, 0},
        {u"AVIWriteQuality", 5000, 5000},   {u"AVIWriteBytesPerSecond", 1000000, 999424},
        {u"AVIWriteBytesPerSecond", -1, 0}, {u"AVIWriteKeyFrameEvery", -3, 0},
        {u"AVIWriteKeyFrameEvery", 15, 15},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(test::put(d, test::idOf(d, c.property), i4(c.written)), S_OK);
        EXPECT_EQ(test::callLong(d, c.property), c.read)
            << vx::toUtf8(c.property) << " " << c.written;
    }
    const DISPID current = test::idOf(d, u"AVIWriteCurrentCompressorFCC");
    EXPECT_EQ(test::callText(d, current), u"msvc");  // the default until a list entry is chosen
    ASSERT_EQ(test::put(d, current, text(u"dib ")), S_OK);
    EXPECT_EQ(test::callText(d, current), u"DIB ");
    EXPECT_EQ(test::callLong(d, u"AVIWriteKeyFrameEvery"), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteQuality"), -1);
    ASSERT_EQ(test::put(d, current, text(u"mjpg")), S_OK);
    EXPECT_EQ(test::callText(d, current), u"MJPG");  // the list entry's own letter case
    ASSERT_EQ(test::put(d, current, text(u"none")), S_OK);
    EXPECT_EQ(test::callText(d, current), u"MJPG");  // unknown codes change nothing

    // The last index names uncompressed output; names by code, any case and length.
    const LONG count = test::callLong(d, u"AVIWriteNumberOfCompressors");
    ASSERT_GT(count, 5);
    const DISPID fcc = test::idOf(d, u"AVIWriteCompressorFCC"),
                 name = test::idOf(d, u"AVIWriteCompressorName");
    EXPECT_EQ(test::callText(d, fcc, {i4(count - 1)}), u"DIB ");
    EXPECT_EQ(test::callText(d, fcc, {i4(count)}), u"");
    EXPECT_EQ(test::callText(d, name, {text(u"DIB ")}), u"[uncompressed]");
    EXPECT_EQ(test::callText(d, name, {text(u"dib")}), u"[uncompressed]");
    EXPECT_NE(test::callText(d, name, {text(u"ffv1")}), u"");
    EXPECT_EQ(test::callText(d, name, {text(u"none")}), u"");
}

TEST_F(WriteMembers, FilesWrittenFrameByFrame) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const std::string file = path("out.avi");
    const auto name = vx::toUtf16(file);
    EXPECT_EQ(test::callLong(d, u"AVIWriteClose"), -1);
    Pic frame = solid(40, 30, 24, 0x336699);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(1), i4(0)}), -1);
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen", {text(name), i4(4), i4(30), i4(1), i4(25)}), -1);
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen", {text(name), i4(40), i4(30), i4(0), i4(25)}), -1);
    EXPECT_EQ(
        test::callLong(d, u"AVIWriteOpen",
                       {text(vx::toUtf16(path("no/such/x.avi"))), i4(40), i4(30), i4(1), i4(25)}),
        -1);

    // Uncompressed, key frames every 15, an odd size rounded up to even.
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteKeyFrameEvery"), i4(15)), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen", {text(name), i4(41), i4(31), i4(1), i4(25)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(nullptr), i4(1), i4(0)}), -3);
    for (int n = 0; n < 31; ++n)
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(1), i4(0)}), 0)
            << n;
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    vx::source::avi::RiffFile riff(file);
    const auto& stream = riff.streams()[0];
    EXPECT_EQ(stream.header.right, 42);
    EXPECT_EQ(stream.header.bottom, 32);
    ASSERT_EQ(stream.chunks.size(), 31u);
    for (size_t n = 0; n < 31; ++n) EXPECT_EQ(stream.chunks[n].key, n % 15 == 0) << n;
    // Resized to the whole frame: the colour everywhere.
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(riff.read(stream.chunks[3], pixels));
    ASSERT_EQ(pixels.size(), size_t(42 * 4) * 32);  // resized pictures have 32 bits
    EXPECT_EQ(pixels[0], 0x99);
    EXPECT_EQ(pixels[1], 0x66);
    EXPECT_EQ(pixels[2], 0x33);
}

}  // namespace

namespace {

// The Progress (3) and Done (4) events of appends, in order.
struct AppendEvents {
    std::vector<LONG> progress;
    std::vector<std::pair<LONG, LONG>> done;  // frames, result
    test::EventSubscription subscription;
    explicit AppendEvents(IDispatch* d)
        : subscription(d, [this](DISPID id, DISPPARAMS* p) {
              if (id == 3) progress.push_back(p->rgvarg[0].lVal);
              if (id == 4) done.emplace_back(p->rgvarg[1].lVal, p->rgvarg[0].lVal);
          }) {}
    // Runs the message loop until Done came (at most 20 s).
    bool waitDone(size_t count) {
        for (int i = 0; i < 200 && done.size() < count; ++i) PumpMessages(100);
        return done.size() == count;
    }
};

// A 100-frame uncompressed file whose frame n is all (blue, green, red) = (n, 0, 0).
void writeNumberedVideo(IDispatch* d, const std::u16string& name) {
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen", {text(name), i4(16), i4(12), i4(1), i4(25)}), 0);
    for (LONG n = 0; n < 100; ++n) {
        Pic frame = solid(16, 12, 32, uint32_t(n));
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    }
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
}

// The text of a debug log (UTF-16LE lines) with one byte a character.
std::string debugLogText(const std::string& file) {
    std::ifstream l(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
    std::string narrow;
    for (size_t i = 0; i < raw.size(); i += 2) narrow += raw[i];
    return narrow;
}

// The frame number each frame of a written file shows.
std::vector<int> shownFrames(const std::string& file) {
    vx::source::avi::RiffFile riff(file);
    std::vector<int> out;
    std::vector<uint8_t> pixels;
    for (const auto& chunk : riff.streams()[0].chunks)
        out.push_back(riff.read(chunk, pixels) ? pixels[0] : -1);
    return out;
}

}  // namespace

TEST_F(WriteMembers, AppendVideoCopiesRangesWithEvents) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const auto source = vx::toUtf16(path("source.avi")), out = vx::toUtf16(path("out.avi"));
    writeNumberedVideo(d, source);
    AppendEvents events(d);
    auto append = [&](LONG start, LONG samples) {
        return test::callLong(d, u"AVIWriteAppendVideo",
                              {text(source), i4(0), i4(start), i4(samples), i4(0), i4(0), i4(0),
                               i4(0), i4(100), i4(1), i4(0)});
    };
    EXPECT_EQ(append(0, 0), -1);  // no writer open
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendVideoCancel"), -2);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen", {text(out), i4(16), i4(12), i4(1), i4(25)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendVideo",
                             {text(u"/no/such.avi"), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0),
                              i4(0), i4(100), i4(1), i4(0)}),
              -4);
    EXPECT_EQ(append(100, 0), -3);  // the start at the end
    ASSERT_EQ(append(10, 5), 0);
    EXPECT_EQ(append(0, 0), -2);  // one at a time
    Pic frame = solid(16, 12, 32, 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), -2);
    EXPECT_EQ(test::callLong(d, u"AVIWriteClose"), -2);
    ASSERT_TRUE(events.waitDone(1));
    EXPECT_EQ(events.done[0], std::make_pair(LONG(5), LONG(1)));
    ASSERT_FALSE(events.progress.empty());
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_EQ(events.progress.back(), 100);

    ASSERT_EQ(append(10, 500), 0);  // clamped to the end of the file
    ASSERT_TRUE(events.waitDone(2));
    EXPECT_EQ(events.done[1], std::make_pair(LONG(90), LONG(1)));

    // Cancelled at once: Done tells how many frames got in; the file stays open.
    ASSERT_EQ(append(0, 0), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendVideoCancel"), 0);
    ASSERT_EQ(events.done.size(), 3u);
    const LONG cancelled = events.done[2].first;
    EXPECT_LE(cancelled, 100);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);

    std::vector<int> expected;
    for (int n = 10; n < 15; ++n) expected.push_back(n);
    for (int n = 10; n < 100; ++n) expected.push_back(n);
    for (int n = 0; n < cancelled; ++n) expected.push_back(n);
    expected.push_back(0);
    EXPECT_EQ(shownFrames(vx::toUtf8(out)), expected);
}

// The raw-frame writer: frames labelled VXB8 with the quality in the colours-
// important field, 100-ns sample times, sizes kept as given, both index kinds.
TEST_F(WriteMembers, RawFrameWriterLabelsCameraFrames) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const DISPID current = test::idOf(d, u"AVIWriteCurrentCompressorFCC");
    ASSERT_EQ(test::put(d, current, text(u"vxb8")), S_OK);
    EXPECT_EQ(test::callText(d, current), u"VXB8");
    EXPECT_EQ(test::callLong(d, u"AVIWriteQuality"), 7500);

    const std::string odd = path("odd.avi");
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(odd)), i4(641), i4(481), i4(1), i4(25)}),
              0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_FALSE(std::filesystem::exists(odd));  // no frame, no file

    const std::string file = path("camera.avi");
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(file)), i4(64), i4(48), i4(1), i4(25)}),
              0);
    for (LONG n = 0; n < 3; ++n) {
        Pic mosaic = makePicture(64, 48, 8, [n](LONG x, LONG y) { return uint32_t(x + y + n); });
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(mosaic.get()), i4(0), i4(0)}), 0)
            << n;
    }
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    vx::source::avi::RiffFile riff(file);
    const auto& stream = riff.streams()[0];
    ASSERT_GE(stream.format.size(), 40u);
    BITMAPINFOHEADER h;
    std::memcpy(&h, stream.format.data(), 40);
    EXPECT_EQ(h.biCompression, vx::writer::FCC_VXB8);
    EXPECT_EQ(h.biClrImportant, 7500u);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(uint64_t(stream.header.dwScale) * 10000000 / stream.header.dwRate, 400000u);
    ASSERT_EQ(stream.chunks.size(), 3u);
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(riff.read(stream.chunks[2], pixels));
    EXPECT_EQ(pixels[0], 47 + 2);  // the bottom row first: x 0, y 47, frame 2
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* tag : {"idx1", "indx", "ix00"})
        EXPECT_NE(bytes.find(tag), std::string::npos) << tag;

    // Another code brings the compressing writer back with its defaults.
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteQuality"), i4(3000)), S_OK);
    ASSERT_EQ(test::put(d, current, text(u"msvc")), S_OK);
    EXPECT_EQ(test::callLong(d, u"AVIWriteQuality"), 7500);
    EXPECT_EQ(test::callText(d, current), u"MSVC");
}

// The frame pipeline: the threshold mode, the mask and 8-bit pictures cut, not scaled.
TEST_F(WriteMembers, FramePipelineThresholdMaskAndCut) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const std::string file = path("pipeline.avi");
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(file)), i4(32), i4(24), i4(1), i4(25)}),
              0);
    // Frame 0: bytes below 150 become 0, in the caller's picture too.
    Pic threshold = solid(32, 24, 32, 0xC8640A);  // red 200, green 100, blue 10
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(threshold.get()), i4(4711), i4(150)}),
              0);
    EXPECT_EQ(View(threshold.get()).at(5, 5), 0xC80000u);
    // Frame 1: a 4 × 4 red mask with one transparent (white) pixel at (2, 3) on blue.
    Pic mask = makePicture(4, 4, 32,
                           [](LONG x, LONG y) { return x == 1 && y == 1 ? 0xFFFFFFu : 0xFF0000u; });
    ASSERT_EQ(
        test::callLong(d, u"AVIWriteSetMaskPicture", {obj(mask.get()), i4(2), i4(3), i4(0xFFFFFF)}),
        0);
    Pic blue = solid(32, 24, 32, 0x0000FF);
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(blue.get()), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteSetMaskPicture", {obj(nullptr), i4(0), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);

    vx::source::avi::RiffFile riff(file);
    const auto& stream = riff.streams()[0];
    ASSERT_EQ(stream.chunks.size(), 2u);
    std::vector<uint8_t> pixels;
    auto at = [&](LONG x, LONG y) {  // 0x00RRGGBB of a bottom-up 32-bit frame
        const uint8_t* p = &pixels[size_t((23 - y) * 32 + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    ASSERT_TRUE(riff.read(stream.chunks[0], pixels));
    EXPECT_EQ(at(0, 0), 0xC80000u);
    ASSERT_TRUE(riff.read(stream.chunks[1], pixels));
    EXPECT_EQ(at(0, 0), 0x0000FFu);
    EXPECT_EQ(at(2, 3), 0xFF0000u);
    EXPECT_EQ(at(5, 6), 0xFF0000u);
    EXPECT_EQ(at(3, 4), 0x0000FFu);  // the mask's transparent pixel
    EXPECT_EQ(at(6, 3), 0x0000FFu);

    // An 8-bit picture larger than the writer's size is cut in mode 1: its
    // top-left part, at 8 bits, with its colour table in the stream format.
    const std::string cut = path("cut.avi");
    ASSERT_EQ(
        test::callLong(d, u"AVIWriteOpen", {text(vx::toUtf16(cut)), i4(32), i4(24), i4(1), i4(25)}),
        0);
    Pic grey = makePicture(40, 30, 8, [](LONG x, LONG y) { return uint32_t(x + 2 * y); });
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(grey.get()), i4(1), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    vx::source::avi::RiffFile cutRiff(cut);
    const auto& cutStream = cutRiff.streams()[0];
    ASSERT_EQ(cutStream.format.size(), 40u + 1024u);
    EXPECT_EQ(cutStream.format[40 + 4 * 77], 77);  // grey ramp
    ASSERT_TRUE(cutRiff.read(cutStream.chunks[0], pixels));
    ASSERT_EQ(pixels.size(), 32u * 24u);
    EXPECT_EQ(pixels[size_t(23 * 32 + 0)], 0);        // top-left
    EXPECT_EQ(pixels[size_t(0 * 32 + 31)], 31 + 46);  // bottom-right of the cut: x 31, y 23
}

// Writing never destroys what it does not replace: a file an open clip reads
// is refused, a video is not appended to itself, a target that is not a
// regular file is refused, and an existing file is replaced only once the
// first frame is written.
TEST_F(WriteMembers, WritersKeepFilesTheyDoNotReplace) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const auto movie = vx::toUtf16(path("movie.avi"));
    writeNumberedVideo(d, movie);
    const std::string before = test::readFile(path("movie.avi"));
    ASSERT_GT(before.size(), 1000u);
    auto writeOpen = [&](const std::u16string& name) {
        return test::callLong(d, u"AVIWriteOpen", {text(name), i4(16), i4(12), i4(1), i4(25)});
    };
    auto append = [&](const std::u16string& name, LONG start) {
        return test::callLong(d, u"AVIWriteAppendVideo",
                              {text(name), i4(0), i4(start), i4(0), i4(0), i4(0), i4(0), i4(0),
                               i4(100), i4(1), i4(0)});
    };
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    // Read by the open clip, also under another name.
    ASSERT_EQ(test::callLong(d, u"AVIOpen", {text(movie), i4(0)}), 0);
    std::filesystem::create_symlink(path("movie.avi"), path("alias.avi"));
    EXPECT_EQ(writeOpen(movie), -1);
    EXPECT_EQ(writeOpen(vx::toUtf16(path("alias.avi"))), -1);
    ASSERT_EQ(test::callLong(d, u"AVIClose"), 0);
    // Appended to itself.
    ASSERT_EQ(writeOpen(movie), 0);
    EXPECT_EQ(append(movie, 0), -4);
    // Nothing appended: the file stays as it was.
    EXPECT_EQ(append(vx::toUtf16(path("movie.avi")), 1000), -4);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_EQ(test::readFile(path("movie.avi")), before);
    // A start past the end of another video: nothing written, nothing lost.
    writeNumberedVideo(d, vx::toUtf16(path("other.avi")));
    ASSERT_EQ(writeOpen(movie), 0);
    EXPECT_EQ(append(vx::toUtf16(path("other.avi")), 1000), -3);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_EQ(test::readFile(path("movie.avi")), before);
    // A FIFO is no file to write.
    ASSERT_EQ(mkfifo(path("pipe.avi").c_str(), 0600), 0);
    EXPECT_EQ(writeOpen(vx::toUtf16(path("pipe.avi"))), -1);
    EXPECT_TRUE(std::filesystem::is_fifo(path("pipe.avi")));
    // The first frame replaces the file: through a link, the file it names.
    ASSERT_EQ(writeOpen(vx::toUtf16(path("alias.avi"))), 0);
    Pic frame = solid(16, 12, 32, 0x00FF00);
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("alias.avi")));
    EXPECT_EQ(vx::source::avi::RiffFile(path("movie.avi")).streams()[0].chunks.size(), 1u);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(m_dir))
        files += e.path().string().find(".avi.") != std::string::npos;
    EXPECT_EQ(files, 0u);  // no temporary file left
}

// The mask and the compressor lists belong to the file that was open: another
// file opened into the same clip writes its frames without the mask and lists
// every compressor again; the writer itself stays open.
TEST_F(WriteMembers, AnotherFileInTheClipForgetsTheMask) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const auto first = vx::toUtf16(path("first.avi")), second = vx::toUtf16(path("second.avi"));
    writeNumberedVideo(d, first);
    writeNumberedVideo(d, second);
    const std::string file = path("masked.avi");
    ASSERT_EQ(test::callLong(d, u"AVIOpen", {text(first), i4(0)}), 0);
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(file)), i4(32), i4(24), i4(1), i4(25)}),
              0);
    Pic mask = solid(4, 4, 32, 0xFF0000);
    ASSERT_EQ(
        test::callLong(d, u"AVIWriteSetMaskPicture", {obj(mask.get()), i4(0), i4(0), i4(0xFFFFFF)}),
        0);
    // The compressor list narrowed to those that take 8-bit pictures.
    const LONG all = test::callLong(d, u"AVIWriteNumberOfCompressors");
    Pic grey = makePicture(8, 8, 8, [](LONG x, LONG y) { return uint32_t(x + y); });
    test::callLong(d, u"AVIWriteCompatibleCompressors", {obj(grey.get())});
    EXPECT_LT(test::callLong(d, u"AVIWriteNumberOfCompressors"), all);
    ASSERT_EQ(test::callLong(d, u"AVIOpen", {text(second), i4(0)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteNumberOfCompressors"), all);
    Pic blue = solid(32, 24, 32, 0x0000FF);
    ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(blue.get()), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    vx::source::avi::RiffFile riff(file);
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(riff.read(riff.streams()[0].chunks.at(0), pixels));
    const uint8_t* topLeft = &pixels[size_t(23 * 32) * 4];
    EXPECT_EQ(uint32_t(topLeft[2]) << 16 | uint32_t(topLeft[1]) << 8 | topLeft[0], 0x0000FFu);
}

// The RIFF limit is a setting: a small one makes a small file continue in
// OpenDML lists, read whole by us and by ffmpeg. A frame the compressor
// refuses fails every time, each with a line in the debug log.
TEST_F(WriteMembers, RiffLimitSettingAndRefusedFramesInTheLog) {
    const std::string log = path("debug.log");
    {
        vx::control::CVxRegistryKey key;
        key.Open(1);
        key.WriteNumber("AVIWriteRiffLimit", 65536);
        key.WriteText("DebugLog", log);
    }
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    const DISPID current = test::idOf(d, u"AVIWriteCurrentCompressorFCC");
    ASSERT_EQ(test::put(d, current, text(u"DIB ")), S_OK);
    const std::string file = path("large.avi");
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(file)), i4(32), i4(24), i4(1), i4(25)}),
              0);
    for (LONG n = 0; n < 40; ++n) {  // 3 KB frames: about 20 a RIFF list
        Pic frame = solid(32, 24, 32, uint32_t(n));
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    }
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("AVIX"), std::string::npos);
    EXPECT_EQ(shownFrames(file).size(), 40u);
    EXPECT_EQ(shownFrames(file)[39], 39);
    EXPECT_EQ(
        test::commandOutput(
            "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
            file + "'"),
        "40\n");

    // Microsoft Video 1 takes sizes of multiples of 4 only.
    ASSERT_EQ(test::put(d, current, text(u"MSVC")), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(path("odd.avi"))), i4(42), i4(30), i4(1), i4(25)}),
              0);
    Pic frame = solid(42, 30, 32, 0);
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), -1);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    const std::string logged = debugLogText(log);
    size_t at = logged.find("AVIMakeCompressedStream() failed");
    ASSERT_NE(at, std::string::npos) << logged;
    EXPECT_NE(logged.find("AVIMakeCompressedStream() failed", at + 1), std::string::npos) << logged;
}

// A source frame that cannot be rendered (a damaged file in a sequence) ends
// the run: Done carries E_FAIL and the frames written before it.
TEST_F(WriteMembers, AppendStopsAtAFrameThatCannotBeRendered) {
    for (int n = 0; n < 30; ++n)
        test::writeNumberedBmp(path("seq_" + std::to_string(n) + ".bmp"), n, 16, 12);
    std::ofstream(path("seq_15.bmp"), std::ios::trunc) << "BM damaged";
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    AppendEvents events(d);
    appendSequence(d);
    ASSERT_TRUE(events.waitDone(1));
    EXPECT_EQ(events.done[0], std::make_pair(LONG(15), LONG(0x80004005)));
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_EQ(shownFrames(path("out.avi")).size(), 15u);
}

// A worker that fails inside a frame (an error raised there) ends its job as a
// frame that cannot be rendered ends it: Done carries E_FAIL and the frames
// written before, the debug log says why, and the process and the writer go on.
TEST_F(WriteMembers, AFailingAppendWorkerEndsItsJobAndTheProcessGoesOn) {
    const std::string log = path("debug.log");
    {
        vx::control::CVxRegistryKey key;
        key.Open(1);
        key.WriteText("DebugLog", log);
    }
    for (int n = 0; n < 10; ++n)
        test::writeNumberedBmp(path("seq_" + std::to_string(n) + ".bmp"), n, 16, 12);
    struct FailingFrame {
        FailingFrame() {
            vx::control::setAppendFrameHook([](LONG frame) {
                if (frame == 5) throw std::runtime_error("frame 5 met a fault");
            });
        }
        ~FailingFrame() { vx::control::setAppendFrameHook(nullptr); }
    } failing;
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    AppendEvents events(d);
    appendSequence(d);
    ASSERT_TRUE(events.waitDone(1));
    EXPECT_EQ(events.done[0], std::make_pair(LONG(5), LONG(0x80004005)));
    EXPECT_NE(debugLogText(log).find("frame 5 met a fault"), std::string::npos)
        << debugLogText(log);
    Pic frame = solid(16, 12, 32, 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(0), i4(0)}), 0);
    ASSERT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    EXPECT_EQ(shownFrames(path("out.avi")).size(), 6u);
}

// A worker stuck inside a frame (a named pipe that nobody writes to yet): the
// cancel gives up after its bound and fires Done, the writer stays blocked
// while the worker runs and is free again once it ends; the control's end
// waits for such a worker instead of leaving it with freed memory.
// Holds append workers inside frame 5 until released.
struct HeldWorkers {
    static inline std::mutex lock;
    static inline std::condition_variable released;
    static inline std::condition_variable arrivedSignal;
    static inline bool holding = false;
    static inline bool arrived = false;  // a worker reached frame 5 since the hold
    static void hook(LONG frame) {
        std::unique_lock l(lock);
        if (frame != 5) return;
        arrived = true;
        arrivedSignal.notify_all();
        released.wait(l, [] { return !holding; });
    }
    // Waits for a worker to reach the held frame (a bound for a stalled test only).
    static bool waitArrived() {
        std::unique_lock l(lock);
        return arrivedSignal.wait_for(l, std::chrono::seconds(60), [] { return arrived; });
    }
    HeldWorkers() {
        hold();
        vx::control::setAppendFrameHook(&HeldWorkers::hook);
    }
    ~HeldWorkers() {
        release();
        vx::control::setAppendFrameHook(nullptr);
    }
    static void hold() {
        std::lock_guard l(lock);
        holding = true;
        arrived = false;
    }
    static void release() {
        {
            std::lock_guard l(lock);
            holding = false;
        }
        released.notify_all();
    }
};

TEST_F(WriteMembers, StuckAppendKeepsTheWriterAndTheControlUntilItEnds) {
    for (int n = 0; n < 10; ++n)
        test::writeNumberedBmp(path("seq_" + std::to_string(n) + ".bmp"), n, 16, 12);
    HeldWorkers held;
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    std::optional<AppendEvents> events(std::in_place, d);
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(path("out.avi"))), i4(16), i4(12), i4(1), i4(25)}),
              0);
    auto append = [&] {
        return test::callLong(d, u"AVIWriteAppendVideo",
                              {text(vx::toUtf16(path("seq_%d.bmp"))), i4(0), i4(0), i4(0), i4(0),
                               i4(0), i4(0), i4(0), i4(100), i4(1), i4(0)});
    };
    ASSERT_EQ(append(), 0);
    // Frames 0 to 4 go in, then the worker is held inside frame 5.
    ASSERT_TRUE(HeldWorkers::waitArrived());
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendVideoCancel"), 0);  // after its 10 s
    ASSERT_EQ(events->done.size(), 1u);
    EXPECT_EQ(events->done[0].first, 5);
    EXPECT_EQ(test::callLong(d, u"AVIWriteClose"), -2);
    EXPECT_EQ(append(), -2);
    // The worker lets go: it ends (it was cancelled), and the writer is free.
    HeldWorkers::release();
    LONG closed = -2;
    for (int i = 0; i < 200 && closed == -2; ++i) {
        PumpMessages(10);
        closed = test::callLong(d, u"AVIWriteClose");
    }
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(events->done.size(), 1u);  // Done came once, at the cancel

    // Stuck again, cancelled, then the control released while the worker is
    // held: the release waits for it (it is let go a little later).
    HeldWorkers::hold();
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {text(vx::toUtf16(path("again.avi"))), i4(16), i4(12), i4(1), i4(25)}),
              0);
    ASSERT_EQ(append(), 0);
    ASSERT_TRUE(HeldWorkers::waitArrived());
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendVideoCancel"), 0);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        HeldWorkers::release();
    });
    events.reset();
    ctl.reset();
    releaser.join();
    // The frame the worker was inside when it was cancelled is finished.
    EXPECT_EQ(shownFrames(path("again.avi")).size(), 6u);
}
