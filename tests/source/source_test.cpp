// The source object: back-end order, closing, results, the debug log, the
// frame handed out and the rate read from an AVI header.

#include <cctype>

#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

// Each test gets a fresh folder from TempFolder, and path(name) names a file inside it, so tests
// cannot see each other's files.
class Source : public TempFolder {};

// The log's UTF-16 bytes as text (every character of these logs is ASCII).
std::string readUtf16(const std::string& file) {
    // Keeps each even byte and expects each odd byte to be zero, which is low-byte-first UTF-16 of
    // ASCII text; for example "A\0B\0" gives "AB". With an odd length the size check fails and the
    // loop drops the last byte.
    std::string bytes = readFile(file), text;
    EXPECT_EQ(bytes.size() % 2, 0u);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i + 1], 0);
        text += bytes[i];
    }
    return text;
}

// Whether the text at 'at' follows the pattern: '#' stands for a digit, '%'
// for one or more capital hexadecimal digits, anything else for itself.
bool matches(const std::string& text, size_t at, const std::string& pattern) {
    // A prefix match: it returns true once the pattern is used up, even if text goes on. For
    // example, "[%]" matches "[1F0]x", but not "[1f0]", because '%' stops at the lowercase 'f' and
    // then ']' is compared with 'f'.
    for (char p : pattern) {
        if (p == '%') {
            const size_t start = at;
            // The bytes are cast to uint8_t so that a negative char is never passed to the ctype
            // functions. islower keeps a-f out of the run.
            while (at < text.size() && std::isxdigit(uint8_t(text[at])) &&
                   !std::islower(uint8_t(text[at])))
                ++at;
            // '%' needs at least one digit.
            if (at == start) return false;
        } else if (at >= text.size() ||
                   (p == '#' ? !std::isdigit(uint8_t(text[at])) : text[at] != p)) {
            return false;
        } else {
            ++at;
        }
    }
    return true;
}

// Letters are tried in the given order until one back-end opens the file. Letter case does not
// matter ("b" works like "B"), and unknown letters are skipped.
TEST_F(Source, OrderLettersChooseTheBackEnds) {
    writeNumberedBmp(path("a.bmp"), 3);
    struct Case {
        const char* order;  // null: the default order
        HRESULT result;
        LONG kind;
    } cases[] = {
        {"b", S_OK, 4},
        {"b6vq", S_OK, 4},
        {nullptr, S_OK, 4},              // "VB68Q": V is tried and fails first
        {"VM", VFW_E_NOT_CONNECTED, 0},  // the failure of the last back-end tried
        {"", E_FAIL, 0},                 // tries nothing and opens nothing
        {"XYZ", E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order ? c.order : "(default)");
        CVxVideoSource s;
        // The third and fourth arguments are the same in every test and are not examined here.
        EXPECT_EQ(s.Open(path("a.bmp"), c.order, 0, 40000), c.result);
        EXPECT_EQ(s.GetSourceKind(), c.kind);
        EXPECT_EQ(s.IsOpen(), c.kind ? S_OK : VFW_E_NOT_RUNNING);
        // The file name is kept even when nothing opened it.
        EXPECT_EQ(s.GetFileName(), path("a.bmp"));
    }
}

// A failed Open does not keep the earlier file: the source ends up closed and empty.
TEST_F(Source, AnUnreadableFileAfterAGoodOneLeavesTheSourceClosed) {
    writeNumberedBmp(path("a.bmp"), 3);
    std::ofstream(path("junk.bmp")) << "not a picture";
    CVxVideoSource s;
    ASSERT_EQ(s.Open(path("a.bmp"), "B", 0, 40000), S_OK);
    EXPECT_EQ(s.Open(path("junk.bmp"), "B", 0, 40000), E_FAIL);
    EXPECT_EQ(s.IsOpen(), VFW_E_NOT_RUNNING);
    EXPECT_EQ(s.GetSourceKind(), 0);
    EXPECT_EQ(s.GetFrameCount(), 0);
    // Closed: every frame operation answers "not running".
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    // It starts out non-empty so the test can see that GetFileInfo clears it on failure.
    std::string info = "x";
    EXPECT_EQ(s.SeekTo(0), VFW_E_NOT_RUNNING);
    EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), VFW_E_NOT_RUNNING);
    EXPECT_EQ(s.GetFileInfo(1, info), VFW_E_NOT_RUNNING);
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(s.ShowSaveOptions(0, {}), VFW_E_NOT_RUNNING);
}

TEST_F(Source, DebugLogNamesEveryFailedBackEnd) {
    std::ofstream(path("junk.bin")) << "not a picture";
    const std::string log = path("debug.log");
    {
        CVxVideoSource s;
        s.SetLogFile(log);
        s.SetLogFile(log);  // the same name again: no second header
        // Each of the six back-ends fails on this file. The result is the failure of the last one,
        // M, and the log must list them in the order of the letters.
        EXPECT_EQ(s.Open(path("junk.bin"), "68vBqM", 0, 40000), VFW_E_NOT_CONNECTED);
        s.SetLogFile("");  // off: nothing more is written
        // This call would log a "not running" failure if logging were still on; the last check
        // looks for that word.
        EXPECT_EQ(s.SeekTo(3), VFW_E_NOT_RUNNING);
    }
    std::string text = readUtf16(log);
    // Checks the header: blank lines, the object's tag in capital hexadecimal, then digits in the
    // shape of a date and a time.
    EXPECT_TRUE(
        matches(text, 0, "\r\n\r\n***** CVxVideoSource[%] - ##.##.#### - ##:##:## *****\r\n\r\n"))
        << text;
    // The +7 skips the header's closing "*****\r\n". Finding no later "*****" proves that the
    // second SetLogFile wrote no header.
    EXPECT_EQ(text.find("*****", text.find("*****\r\n") + 7), std::string::npos) << "one header";
    const char* contexts[] = {"DX6", "DX8", "VFW", "BMP", "QTW", "MLT"};
    // Each context is searched for from where the previous one was found, so their order in the
    // log is checked.
    size_t at = text.find("Open(\"" + path("junk.bin") + "\")");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char* c : contexts) {
        size_t next = text.find(std::string("[open file using ") + c + " failed]\r\n", at);
        EXPECT_NE(next, std::string::npos) << c << "\n" << text;
        at = next;
    }
    // The last tagged line joins the system text for the returned error with the context of the
    // last back-end tried.
    const size_t last = text.rfind("CVxVideoSource[");
    EXPECT_TRUE(last != std::string::npos &&
                matches(text, last,
                        "CVxVideoSource[%]: The operation cannot be performed because the pins "
                        "are not connected. [open file using MLT failed]\r\n"))
        << text;
    EXPECT_EQ(text.find("running"), std::string::npos) << "logged after logging was turned off";
}

TEST_F(Source, FrameIsHandedOutBottomUpAndAttached) {
    writeNumberedBmp(path("a.bmp"), 258, 5, 3);
    CVxVideoSource s;
    ASSERT_EQ(s.Open(path("a.bmp"), "B", 0, 40000), S_OK);
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    // A non-null starting value, so the test sees GetSample set it to null.
    IUnknown* sample = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(s.GetSample(&h, &pixels, &sample), S_OK);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(h->biWidth, 5);
    EXPECT_EQ(h->biHeight, 3);
    EXPECT_FALSE(s.IsTopDown());
    EXPECT_EQ(frameNumber(s), 258);

    vx::picture::CVxBitmap b;
    ASSERT_EQ(s.GetBitmapSample(b, nullptr), S_OK);
    EXPECT_EQ(b.pixels(), pixels);  // the source's memory, not a copy
    EXPECT_EQ(b.width(), 5);
    EXPECT_EQ(b.height(), 3);
    EXPECT_EQ(b.bits(), h->biBitCount);
    EXPECT_EQ(b.line(0)[0], 7);
    EXPECT_EQ(b.line(0)[1], 1);
    EXPECT_EQ(b.line(0)[2], 2);
    b.Free();  // never frees the source's pixels
    // The frame is still readable after the bitmap is freed.
    EXPECT_EQ(frameNumber(s), 258);
}

TEST(BitmapAttach, RefusesWhatItCannotDescribe) {
    uint8_t pixels[64] = {};
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 4;
    h.biHeight = 4;
    h.biPlanes = 1;
    h.biBitCount = 4;
    vx::picture::CVxBitmap b;
    EXPECT_FALSE(b.Attach(h, pixels));  // 4 bits per pixel
    h.biBitCount = 24;
    h.biCompression = 1;  // run-length data
    EXPECT_FALSE(b.Attach(h, pixels));
    h.biCompression = 0;
    // A negative height means top-down rows; Attach refuses that too, and the bitmap stays empty
    // after every refusal.
    h.biHeight = -4;
    EXPECT_FALSE(b.Attach(h, pixels));
    EXPECT_TRUE(b.empty());
    h.biHeight = 4;
    h.biBitCount = 16;
    EXPECT_TRUE(b.Attach(h, pixels));
    EXPECT_EQ(b.bits(), 15);  // 16 bits without masks are 5-5-5
}

TEST_F(Source, ReadAviRateTakesScaleAndRateOfTheFirstStream) {
    // Zero bytes, long enough for an AVI header. Offsets 128 and 132 hold the first stream
    // header's scale and rate fields.
    std::string head(1236, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        // Writes v low byte first, as AVI stores it.
        for (int i = 0; i < 4; ++i) head[at + size_t(i)] = char(v >> (8 * i));
    };
    put32(128, 1001);
    put32(132, 30000);
    std::ofstream(path("C.AVI"), std::ios::binary) << head;
    std::ofstream(path("clip.avi2"), std::ios::binary) << head;
    std::ofstream(path("a.av"), std::ios::binary) << head;
    // Cut off before the two fields.
    std::ofstream(path("short.avi"), std::ios::binary) << head.substr(0, 100);
    // A zero scale is refused.
    put32(128, 0);
    std::ofstream(path("noscale.avi"), std::ios::binary) << head;
    struct Case {
        const char* name;
        HRESULT result;
    } cases[] = {{"C.AVI", S_OK},       {"clip.avi2", E_FAIL},   {"a.av", E_FAIL},
                 {"short.avi", E_FAIL}, {"noscale.avi", E_FAIL}, {"missing.avi", E_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVxVideoSource s;
        (void)s.Open(path(c.name), "", 0, 40000);  // names the file, opens nothing
        EXPECT_EQ(s.ReadAviRate(), c.result);
        if (c.result == S_OK) {
            EXPECT_FLOAT_EQ(s.GetFrameRate(), 30000.0f / 1001.0f);
            // 10,000,000 × 1001 / 30000 = 333666.67, and the duration comes out as 333666, not
            // rounded up.
            EXPECT_EQ(s.GetFrameDuration(), 333666);
        } else {
            EXPECT_EQ(s.GetFrameRate(), 0.0f);
        }
    }
}

TEST(MpegIndex, FolderEndsWithASeparator) {
    CVxVideoSource s;
    s.SetMpegIndex(true, true, "/data/index");
    EXPECT_EQ(s.indexFolder(), "/data/index/");
    EXPECT_TRUE(s.mpegIndexAlways());
    s.SetMpegIndex(false, false, "/data/index/");
    EXPECT_EQ(s.indexFolder(), "/data/index/");
    EXPECT_FALSE(s.mpegIndexEnabled());
    s.SetMpegIndex(true, false, "");
    EXPECT_EQ(s.indexFolder().back(), '/');  // the temporary folder
    // More than "/" alone, so an empty folder name was replaced by a real folder.
    EXPECT_GT(s.indexFolder().size(), 1u);
}

}  // namespace
