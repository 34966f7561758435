// The writer members of the control: settings with their ranges and units, the
// compressor list, and files written frame by frame.
#include "../picture/pictures.h"
#include "../tempfolder.h"
#include "backends/avi/riff.h"

namespace {

using namespace pictest;
using test::i4;
using test::text;

class WriteMembers : public test::TempFolder {};

TEST_F(WriteMembers, SettingsKeepTheirRangesAndUnits) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    struct Case {
        const char16_t* property;
        LONG written, read;
    } cases[] = {
        {u"AVIWriteQuality", 20000, 10000}, {u"AVIWriteQuality", -5, 0},     {u"AVIWriteQuality", 5000, 5000},
        {u"AVIWriteBytesPerSecond", 1000000, 999424}, {u"AVIWriteBytesPerSecond", -1, 0},
        {u"AVIWriteKeyFrameEvery", -3, 0},  {u"AVIWriteKeyFrameEvery", 15, 15},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(test::put(d, test::idOf(d, c.property), i4(c.written)), S_OK);
        EXPECT_EQ(test::callLong(d, c.property), c.read) << vx::toUtf8(c.property) << " " << c.written;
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
    const DISPID fcc = test::idOf(d, u"AVIWriteCompressorFCC"), name = test::idOf(d, u"AVIWriteCompressorName");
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
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen", {text(vx::toUtf16(path("no/such/x.avi"))), i4(40), i4(30), i4(1), i4(25)}), -1);

    // Uncompressed, key frames every 15, an odd size rounded up to even.
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteCurrentCompressorFCC"), text(u"DIB ")), S_OK);
    ASSERT_EQ(test::put(d, test::idOf(d, u"AVIWriteKeyFrameEvery"), i4(15)), S_OK);
    ASSERT_EQ(test::callLong(d, u"AVIWriteOpen", {text(name), i4(41), i4(31), i4(1), i4(25)}), 0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(nullptr), i4(1), i4(0)}), -3);
    for (int n = 0; n < 31; ++n)
        ASSERT_EQ(test::callLong(d, u"AVIWriteAppendFrame", {obj(frame.get()), i4(1), i4(0)}), 0) << n;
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
