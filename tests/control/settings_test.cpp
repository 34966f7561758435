// The eleven settings: defaults written on first use, values brought into range,
// read once per process.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "helpers.h"
#include "registrykey.h"

namespace {

using vx::control::CVxRegistryKey;
namespace settings = vx::control::settings;

using Settings = test::SettingsFolder;

TEST_F(Settings, FirstControlWritesEveryDefault) {
    { auto ctl = test::newControl(); }
    CVxRegistryKey key;
    ASSERT_EQ(key.Open(1), ERROR_SUCCESS);  // the key was created
    EXPECT_EQ(key.ReadText("OpenOrder", "?"), "B6VQ");
    EXPECT_EQ(key.ReadNumber("ShiftPixels", 99), 6u);
    EXPECT_EQ(key.ReadNumber("MPEGIndex", 99), 1u);
    EXPECT_EQ(key.ReadNumber("VideoListMaxConcurrentItems", 99), 5u);
    EXPECT_EQ(key.ReadNumber("VideoListPreloadPeriodSeconds", 99), 3u);
    // A default of 99 shows the zero was stored, not supplied by the read.
    for (const char* zero : {"SwapFields", "ForceClock", "ForceControlByTime", "MPEGIndexAlways"})
        EXPECT_EQ(key.ReadNumber(zero, 99), 0u) << zero;
    for (const char* empty : {"MPEGIndexPath", "DebugLog"})
        EXPECT_EQ(key.ReadText(empty, "?"), "") << empty;
}

TEST_F(Settings, ValuesAreBroughtIntoRangeAndStored) {
    struct Case {
        const char* name;
        int32_t stored;
        uint32_t after;
    };
    // Each stored value maps to a clamped one: 100 to the maximum 50, 31 to 30, -4 and -3 to 0,
    // and 7 to the flag value 1.
    const Case cases[] = {
        {"VideoListMaxConcurrentItems", 100, 50},
        {"VideoListPreloadPeriodSeconds", 31, 30},
        {"ShiftPixels", -4, 0},
        {"SwapFields", 7, 1},
        {"ForceClock", -3, 0},
    };
    {
        CVxRegistryKey key;
        key.Open(1);
        // Negative values go through DWORD and wrap, so -4 is stored as 4294967292; ShiftPixels
        // still comes out 0.
        for (const Case& c : cases) key.WriteNumber(c.name, static_cast<DWORD>(c.stored));
        // An order text not accepted as written is replaced by the default B6VQ.
        key.WriteText("OpenOrder", "vB68q");
        // MPEGIndex held as text has the wrong type, so the default 1 is used and stored back.
        key.WriteText("MPEGIndex", "not a number");  // wrong type: the default
    }
    EXPECT_EQ(settings::list().maxConcurrentItems, 50);
    EXPECT_EQ(settings::list().preloadPeriodSeconds, 30);
    EXPECT_EQ(settings::source().shiftPixels, 0);
    EXPECT_TRUE(settings::source().swapFields);
    EXPECT_TRUE(settings::source().forceClock);  // in force this time, stored as 0
    EXPECT_EQ(settings::source().openOrder, "B6VQ");
    EXPECT_TRUE(settings::source().mpegIndex);
    CVxRegistryKey key;
    key.Open(1);
    // The clamped values were written back to the store.
    for (const Case& c : cases) EXPECT_EQ(key.ReadNumber(c.name, 99), c.after) << c.name;
    EXPECT_EQ(key.ReadText("OpenOrder", ""), "B6VQ");
    EXPECT_EQ(key.ReadNumber("MPEGIndex", 99), 1u);
}

TEST_F(Settings, ReadOncePerProcess) {
    CVxRegistryKey key;
    key.Open(1);
    key.WriteNumber("VideoListMaxConcurrentItems", 1);
    // A stored 1 is read as 3, and that value is kept for the rest of the process.
    EXPECT_EQ(settings::list().maxConcurrentItems, 3);
    key.WriteNumber("VideoListMaxConcurrentItems", 40);
    EXPECT_EQ(settings::list().maxConcurrentItems, 3);  // a change takes effect in a new process
    // Drops the values kept for the process, so the next call reads the store again.
    settings::forgetForTests();
    EXPECT_EQ(settings::list().maxConcurrentItems, 40);
}

}  // namespace

namespace {

// A picture, or a written video's frames, beyond the memory limit is refused
// before any memory is asked for; the limit is a setting of whole MiB.
TEST_F(Settings, PicturesBeyondTheMemoryLimitAreRefused) {
    {
        CVxRegistryKey key;
        key.Open(1);
        // The limit is 16 MiB.
        key.WriteNumber("PictureMemoryLimitMB", 16);
    }
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    // Asks CreatePicture for a 32-bit picture of the given size. It counts as made only for S_OK
    // with a non-null object.
    auto created = [&](LONG width, LONG height) {
        VARIANT r;
        VariantInit(&r);
        const HRESULT hr =
            test::invoke(d, test::idOf(d, u"CreatePicture"), DISPATCH_METHOD,
                         {test::i4(width), test::i4(height), test::i4(0), test::i4(32)}, &r);
        const bool made = hr == S_OK && (r.vt == VT_DISPATCH || r.vt == VT_UNKNOWN) && r.punkVal;
        VariantClear(&r);
        return made;
    };
    // 2048 × 2048 × 4 bytes = 16 777 216, exactly 16 MiB; one more row is 8192 bytes over.
    EXPECT_TRUE(created(2048, 2048));  // 16 MiB exactly
    EXPECT_FALSE(created(2048, 2049));
    // 65536 × 16384 × 4 bytes is 2^32, which a 32-bit product would wrap to 0; it is refused as
    // well.
    EXPECT_FALSE(created(65536, 16384));
    // Frames of 8192 × 4096 would take 32 MiB even at 8 bits: no file is begun.
    const std::string file = path("large.avi");
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {test::text(vx::toUtf16(file)), test::i4(8192), test::i4(4096),
                              test::i4(1), test::i4(25)}),
              -1);
    // The refusal comes before the file is created.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {test::text(vx::toUtf16(file)), test::i4(2048), test::i4(2048),
                              test::i4(1), test::i4(25)}),
              0);
    EXPECT_EQ(test::callLong(d, u"AVIWriteClose"), 0);
    // Puts the default limit back for the tests that follow.
    vx::picture::setPictureMemoryLimit(vx::picture::kDefaultPictureMemoryLimit);
}

TEST_F(Settings, TheDefaultMemoryLimitRefusesWhatNoMachineHolds) {
    auto ctl = test::newControl();
    IDispatch* d = ctl.get();
    // With no stored setting, the limit is the library default.
    EXPECT_EQ(settings::pictures().memoryLimit, vx::picture::kDefaultPictureMemoryLimit);
    // 65535 × 65535 frames exceed the default limit even at one byte per pixel.
    EXPECT_EQ(test::callLong(d, u"AVIWriteOpen",
                             {test::text(vx::toUtf16(path("huge.avi"))), test::i4(65535),
                              test::i4(65535), test::i4(1), test::i4(25)}),
              -1);
}

}  // namespace
