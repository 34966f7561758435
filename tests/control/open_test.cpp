// Opening through the control: results, the properties of the open file,
// AVIChanged, clips shared between controls, and the debug log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../handmadeavi.h"
#include "avifile.h"
#include "clippool.h"
#include "fixtures.h"
#include "helpers.h"
#include "registrykey.h"
#include "settings.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace {

using namespace test;
namespace settings = vx::control::settings;

constexpr DISPID kFrameRate = 2, kFilename = 5, kIsOpen = 6, kAVIMode = 7, kSourceType = 8,
                 kFrameRateForced = 10, kFileInfo = 49, kAVISubFrame = 102, kIndexFilename = 105;

// Each test gets its own settings store and a folder of fixtures.
class OpenFiles : public SettingsFolder {
protected:
    void SetUp() override {
        SettingsFolder::SetUp();
        for (int n = 3; n <= 11; ++n)
            writeNumberedBmp(path("seq_" + std::to_string(n) + ".bmp"), n);
        writeNumberedBmp(path("one.bmp"), 1);
        std::ofstream(path("junk.bin")) << "no picture at all";
    }
    std::u16string name(const std::string& file) { return vx::toUtf16(path(file)); }
    LONG open(IDispatch* d, const std::string& file, LONG mode = 0, LONG type = 0) {
        return callLong(d, u"AVIOpenAs", {text(name(file)), i4(mode), i4(type)});
    }
    static VARIANT get(IDispatch* d, DISPID id) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(invoke(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        return r;
    }
    static bool isOpen(IDispatch* d) { return get(d, kIsOpen).boolVal == VARIANT_TRUE; }
    static float rate(IDispatch* d) { return get(d, kFrameRate).fltVal; }
    static size_t pooled() { return vx::control::CVxClipPool::instance().size(); }
};

// Counts AVIChanged and keeps the arguments of the last one.
struct ChangedEvents {
    int count = 0;
    std::vector<LONG> last;  // bIsOpen as 0/1, then the seven numbers
    EventSubscription subscription;
    explicit ChangedEvents(IDispatch* d)
        : subscription(d, [this](DISPID id, DISPPARAMS* p) {
              if (id != 7) return;
              ++count;
              last.clear();
              for (UINT i = p->cArgs; i-- > 0;)
                  last.push_back(p->rgvarg[i].vt == VT_BOOL ? (p->rgvarg[i].boolVal ? 1 : 0)
                                                            : p->rgvarg[i].lVal);
          }) {}
};

TEST_F(OpenFiles, Results) {
    writePages(path("pages.tif"), {1, 2, 3});
    auto ctl = newControl();
    struct Case {
        const char* what;
        std::u16string file;
        LONG mode, type, result;
    } cases[] = {
        {"empty name", u"", 0, 0, -3},
        {"missing file", name("nothing.bmp"), 0, 0, -2},
        {"missing pattern passes the existence test", name("nothing_%04d.bmp"), 0, 0, -1},
        {"no reader for it", name("junk.bin"), 0, 0, -1},
        {"video back-end forced", name("one.bmp"), 0, 1, -1},
        {"playlist forced", name("one.bmp"), 0, 16, -1},
        {"coded only, unstamped", name("one.bmp"), 65536, 0, -100},
        {"image back-end forced", name("one.bmp"), 0, 4, 0},
        {"sequence", name("seq_%d.bmp"), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(callLong(ctl.get(), u"AVIOpenAs", {text(c.file), i4(c.mode), i4(c.type)}),
                  c.result);
        EXPECT_EQ(isOpen(ctl.get()), c.result == 0);
    }
}

TEST_F(OpenFiles, PropertiesOfTheOpenFileAndAVIChanged) {
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents events(d);
    ASSERT_EQ(open(d, "seq_%d.bmp"), 0);
    EXPECT_EQ(events.count, 1);
    EXPECT_EQ(events.last, (std::vector<LONG>{1, 0, 1, 0, 12, 0, 0, 12}));
    EXPECT_TRUE(isOpen(d));
    EXPECT_EQ(callText(d, kFilename), name("seq_%d.bmp"));
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 12);  // numbers 3 … 11: frames 0 … 11
    EXPECT_EQ(rate(d), 25.0f);
    EXPECT_EQ(callLong(d, u"FrameWidth"), 3);
    EXPECT_EQ(callLong(d, u"FrameHeight"), 2);
    EXPECT_EQ(callLong(d, u"SourceType"), 4);
    EXPECT_EQ(callLong(d, u"AVIFrame"), 3);  // the first file found is loaded
    EXPECT_EQ(callLong(d, u"NumberOfSubFrames"), 1);
    EXPECT_EQ(callText(d, kFileInfo, {i4(-1)}), u"3 x 2");
    EXPECT_EQ(callText(d, kFileInfo, {i4(0)}), u"");

    // The same again: nothing happens.
    EXPECT_EQ(open(d, "seq_%d.bmp"), 0);
    EXPECT_EQ(events.count, 1);

    // Another mode: the source stays open, counts and rates follow the mode factor.
    const size_t clips = pooled();
    EXPECT_EQ(open(d, "seq_%d.bmp", 1), 0);
    EXPECT_EQ(events.count, 2);
    EXPECT_EQ(pooled(), clips);
    EXPECT_EQ(callLong(d, u"AVIMode"), 1);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 24);
    EXPECT_EQ(rate(d), 50.0f);
    EXPECT_EQ(open(d, "seq_%d.bmp", 5 | 256), 0);  // eight sub-images per frame, turned
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 96);
    EXPECT_EQ(callText(d, kFileInfo, {i4(-1)}), u"224 x 308");

    // A forced rate reopens the file at that rate, in the file's own frames.
    EXPECT_EQ(open(d, "seq_%d.bmp", 1), 0);
    EXPECT_EQ(put(d, kFrameRateForced, i4(10)), S_OK);
    EXPECT_EQ(get(d, kFrameRateForced).fltVal, 10.0f);
    EXPECT_EQ(rate(d), 20.0f);
    EXPECT_TRUE(isOpen(d));
    EXPECT_EQ(open(d, "seq_%d.bmp", 1), 0);  // a plain open keeps the forced rate
    EXPECT_EQ(get(d, kFrameRateForced).fltVal, 10.0f);

    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_FALSE(isOpen(d));
    EXPECT_EQ(callText(d, kFilename), u"");
    EXPECT_EQ(callText(d, kFileInfo, {i4(-1)}), u"0 x 0");
    EXPECT_EQ(get(d, kFrameRateForced).fltVal, 0.0f);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 0);
    EXPECT_EQ(callLong(d, u"SourceType"), 0);
    EXPECT_EQ(pooled(), clips - 1);
}

TEST_F(OpenFiles, ControlsShareClips) {
    const size_t before = pooled();
    auto a = newControl();
    auto b = newControl();
    ASSERT_EQ(open(a.get(), "one.bmp"), 0);
    ASSERT_EQ(open(b.get(), "one.bmp"), 0);
    EXPECT_EQ(pooled(), before + 1);            // one clip, one source
    EXPECT_EQ(open(b.get(), "one.bmp", 1), 0);  // another mode is another clip
    EXPECT_EQ(pooled(), before + 2);
    EXPECT_EQ(open(b.get(), "one.bmp"), 0);
    EXPECT_EQ(pooled(), before + 1);
    EXPECT_EQ(callLong(a.get(), u"AVIClose"), 0);
    EXPECT_FALSE(isOpen(a.get()));
    EXPECT_TRUE(isOpen(b.get()));
    EXPECT_EQ(callLong(b.get(), u"NumberOfFrames"), 1);
    // A clip held by one control alone is reused for its next file.
    EXPECT_EQ(open(b.get(), "seq_%d.bmp"), 0);
    EXPECT_EQ(pooled(), before + 1);
    b.reset();  // a released control gives its clips back
    EXPECT_EQ(pooled(), before);
}

// The MPEG index settings reach the indexed back-end: its index file in the
// folder MPEGIndexPath names, reported by IndexFilename; none with MPEGIndex 0.
TEST_F(OpenFiles, MpegIndexSettings) {
    const std::string video = path("clip.mpg");
    const std::string cmd =
        numberedVideoCommand(64, 48, 20, "-c:v mpeg2video -g 6 -bf 2 -f vob", video);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (DWORD indexing : {1u, 0u}) {
        {
            vx::control::CVxRegistryKey key;
            key.Open(1);
            key.WriteText("MPEGIndexPath", path("index"));
            key.WriteNumber("MPEGIndex", indexing);
        }
        settings::forgetForTests();
        auto ctl = newControl();
        IDispatch* d = ctl.get();
        ASSERT_EQ(open(d, "clip.mpg", 0, 5), 0);  // type 5: the indexed back-end
        EXPECT_EQ(callLong(d, u"SourceType"), 5);
        EXPECT_EQ(callLong(d, u"NumberOfFrames"), 20);
        EXPECT_EQ(callText(d, kIndexFilename),
                  indexing ? vx::toUtf16(path("index/clip_000.mlmix")) : u"");
        EXPECT_EQ(std::filesystem::exists(path("index/clip_000.mlmix")), true);
    }
}

TEST_F(OpenFiles, SubFrameChosenBeforeTheOpen) {
    writePages(path("pages.tif"), {0x010101, 0x020202, 0x030303});
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents events(d);
    EXPECT_EQ(put(d, kAVISubFrame, i4(2)), S_OK);
    ASSERT_EQ(open(d, "pages.tif"), 0);
    EXPECT_EQ(callLong(d, u"AVISubFrame"), 2);
    EXPECT_EQ(callLong(d, u"NumberOfSubFrames"), 3);
    // Choosing another sub-image makes the same name a new open that loads it.
    EXPECT_EQ(put(d, kAVISubFrame, i4(0)), S_OK);
    ASSERT_EQ(open(d, "pages.tif"), 0);
    EXPECT_EQ(events.count, 2);
    auto& clip = static_cast<vx::control::CVxAVICtrl*>(d)->currentClip();
    EXPECT_EQ(clip.m_source.GetLoadedSubFrame(), 0);
}

TEST_F(OpenFiles, DebugLogShowsEveryBackEndTried) {
    const std::string log = path("debug.log");
    {
        vx::control::CVxRegistryKey key;
        key.Open(1);
        key.WriteText("DebugLog", log);
    }
    auto ctl = newControl();
    EXPECT_EQ(open(ctl.get(), "junk.bin"), -1);
    ASSERT_EQ(open(ctl.get(), "one.bmp"), 0);
    std::string bytes = readFile(log), text;
    for (size_t i = 0; i < bytes.size(); i += 2) text += bytes[i];
    // The default order "B6VQ": each back-end that failed has its line.
    size_t at = text.find("Open(\"" + path("junk.bin") + "\")");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char* c : {"BMP", "DX6", "VFW", "QTW"}) {
        at = text.find(std::string("[open file using ") + c + " failed]", at);
        EXPECT_NE(at, std::string::npos) << c << "\n" << text;
    }
    // The good file opened with the first letter: no failure follows its open.
    at = text.find("Open(\"" + path("one.bmp") + "\")");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("failed]", at), std::string::npos) << text;
}

// The header of the one video stream of the small file.
vx::source::avi::StreamHeader smallVideoHeader() {
    vx::source::avi::StreamHeader video;
    video.fccType = vx::source::avi::fourcc("vids");
    video.dwScale = 1;
    video.dwRate = 25;
    video.dwLength = 1;
    video.dwSuggestedBufferSize = 192;
    video.right = 8;
    video.bottom = 8;
    return video;
}

// One 8 × 8 frame of 24 bits and, when given, a text stream holding 'text'.
void writeSmallAvi(const std::string& file, const std::vector<uint8_t>* text) {
    test::avi::Video v;
    v.header = smallVideoHeader();
    v.format = test::avi::bitmapInfo(8, 8, 24, 0);
    v.frames.push_back({std::string(192, '\x40'), true, {}});
    v.text = text;
    test::avi::write(file, v);
}

TEST_F(OpenFiles, CodedOnlyOpensStampedFilesOnly) {
    // The stamp of the video stream as the reader will see it.
    std::vector<uint8_t> stamp = vx::source::avi::stampData(smallVideoHeader(), "");
    writeSmallAvi(path("stamped.avi"), &stamp);
    std::vector<uint8_t> forged = stamp;
    forged[4 + 24] ^= 1;  // the copied rate differs from the stream's
    writeSmallAvi(path("forged.avi"), &forged);
    writeSmallAvi(path("plain.avi"), nullptr);
    auto ctl = newControl();
    constexpr LONG kCodedOnly = 65536;
    EXPECT_EQ(open(ctl.get(), "plain.avi"), 0);  // readable without the flag
    EXPECT_EQ(open(ctl.get(), "plain.avi", kCodedOnly), -100);
    EXPECT_FALSE(isOpen(ctl.get()));
    EXPECT_EQ(open(ctl.get(), "forged.avi", kCodedOnly), -100);
    EXPECT_EQ(open(ctl.get(), "stamped.avi", kCodedOnly), 0);
    EXPECT_EQ(callLong(ctl.get(), u"NumberOfFrames"), 1);
    EXPECT_EQ(callLong(ctl.get(), u"AVIMode"), kCodedOnly);
}

// The words of the last failure: why a file did not open, a picture was not
// saved, a writer did not start, as a user reads them.
std::string lastFailure(IDispatch* d) {
    char words[256] = {};
    EXPECT_GE(VxLastFailure(d, words, sizeof words), 0);
    return words;
}

TEST_F(OpenFiles, FailuresKeepTheirWords) {
    auto ctl = newControl();
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -y -f lavfi -i sine=d=0.2 '" + path("sound.m4a") + "'").c_str()),
        0);
    {
        test::avi::Video v;  // frames of a code no decoder knows
        v.format = test::avi::bitmapInfo(8, 8, 24, vx::source::avi::fourcc("ZZZZ"));
        v.frames.push_back({std::string(192, '\0')});
        test::avi::write(path("unknown.avi"), v);
    }
    std::filesystem::create_directories(path("folder"));
    const struct {
        const char* file;
        LONG type, result;
        const char* words;
    } opens[] = {
        {"nothing.avi", 0, -2, "the file does not exist"},
        {"junk.bin", 0, -1, "its format is not one the readers know"},
        {"junk.bin", 2, -1, "its format is not one the readers know"},
        {"folder", 0, -1, "it is a folder"},
        {"sound.m4a", 0, -1, "the file has no video stream"},
        {"unknown.avi", 0, -1, "codec ZZZZ: decoder not available"},
        {"one.bmp", 1, -1, "not an AVI file"},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.file);
        EXPECT_EQ(open(ctl.get(), o.file, 0, o.type), o.result);
        EXPECT_EQ(lastFailure(ctl.get()), o.words);
    }
    EXPECT_EQ(callLong(ctl.get(), u"AVIOpenAs", {text(u""), i4(0), i4(0)}), -3);
    EXPECT_EQ(lastFailure(ctl.get()), "the name is empty");
    // A success leaves the words of the failure before.
    ASSERT_EQ(open(ctl.get(), "one.bmp"), 0);
    EXPECT_EQ(lastFailure(ctl.get()), "the name is empty");

    // Saves and the writer.
    VARIANT picture;
    VariantInit(&picture);
    ASSERT_EQ(invoke(ctl.get(), idOf(ctl.get(), u"CreatePicture"), DISPATCH_METHOD,
                     {i4(8), i4(8), i4(0), i4(32)}, &picture),
              S_OK);
    VARIANT none;
    VariantInit(&none);
    none.vt = VT_UNKNOWN;
    const std::u16string nowhere = name("no/such/folder/x");
    const struct {
        const char16_t* member;
        VARIANT picture;
        std::u16string file;
        LONG result;
        const char* words;
    } saves[] = {
        {u"PictureSaveAsPNG", none, name("a.png"), -1, "the picture to save is no picture"},
        {u"PictureSaveAsPNG", picture, nowhere + u".png", -2, "the picture was not saved: "},
        {u"PictureSaveAsBMP", picture, nowhere + u".bmp", -2, "the picture was not saved: "},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(vx::toUtf8(c.member));
        VARIANT held;  // (the call clears its arguments)
        VariantInit(&held);
        ASSERT_EQ(VariantCopy(&held, &c.picture), S_OK);
        std::vector<VARIANT> args{held, text(c.file)};
        if (std::u16string(c.member) == u"PictureSaveAsBMP") args.push_back(i4(24));
        EXPECT_EQ(callLong(ctl.get(), c.member, args), c.result);
        EXPECT_EQ(lastFailure(ctl.get()).rfind(c.words, 0), 0u) << lastFailure(ctl.get());
    }
    EXPECT_EQ(callLong(ctl.get(), u"AVIWriteOpen",
                       {text(nowhere + u".avi"), i4(64), i4(48), i4(1), i4(25)}),
              -1);
    EXPECT_EQ(lastFailure(ctl.get()),
              "the writer does not start: " + vx::toUtf8(nowhere) + ".avi cannot be created");
    EXPECT_EQ(callLong(ctl.get(), u"AVIWriteOpen",
                       {text(name("small.avi")), i4(4), i4(4), i4(1), i4(25)}),
              -1);
    EXPECT_EQ(lastFailure(ctl.get()).rfind("the writer does not start: frames must be larger", 0),
              0u);
    VariantClear(&picture);
}

}  // namespace
