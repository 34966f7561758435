/*
 * Reads the module's settings (selector 1) in four groups, each lazily on its first access and
 * only once per process, and hands out references to process-wide copies. The source and list
 * groups clamp what they read and write it back, so a missing or out-of-range value is left in the
 * store as the value in force; the writer and pictures groups only read.
 */
#include "settings.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include "registrykey.h"
#include "vx/comptr.h"

namespace vx::control::settings {
namespace {

// Process-wide: each group is read once, under its own flag, and never changes after.
std::once_flag gSourceOnce, gListOnce, gWriterOnce, gPicturesOnce;
Source gSource;
List gList;
Writer gWriter;
Pictures gPictures;

int number(CVxRegistryKey& key, const char* name, int defaultValue, int low, int high) {
    // Read as signed, so a stored 0xFFFFFFFF becomes -1 and clamps to low; for example ShiftPixels
    // stored as 25 is used and written back as 20.
    int32_t v = static_cast<int32_t>(key.ReadNumber(name, static_cast<DWORD>(defaultValue)));
    int clamped = std::clamp<int32_t>(v, low, high);
    key.WriteNumber(name, static_cast<DWORD>(clamped));
    return clamped;
}

// A flag is in force when the stored number is not 0; it is written back as 1
// above 1 and as 0 below 0.
bool flag(CVxRegistryKey& key, const char* name, bool defaultValue) {
    int32_t v = static_cast<int32_t>(key.ReadNumber(name, defaultValue ? 1 : 0));
    key.WriteNumber(name, v > 1 ? 1 : v < 0 ? 0 : static_cast<DWORD>(v));
    // A stored 5 counts as true and is written back as 1.
    return v != 0;
}

std::string text(CVxRegistryKey& key, const char* name, const std::string& defaultValue) {
    std::string v = key.ReadText(name, defaultValue);
    // Writing back creates a missing value, holding the default.
    key.WriteText(name, v);
    return v;
}

void readSource() {
    CVxRegistryKey key;
    key.Open(1);
    Source s;
    s.swapFields = flag(key, "SwapFields", false);
    s.forceClock = flag(key, "ForceClock", false);
    s.forceControlByTime = flag(key, "ForceControlByTime", false);
    s.openOrder = key.ReadText("OpenOrder", "B6VQ");
    // An empty order or "VB68Q" in any letter case is replaced by "B6VQ" before it is written
    // back.
    if (s.openOrder.empty() || equalsIgnoringCase(s.openOrder, "VB68Q")) s.openOrder = "B6VQ";
    key.WriteText("OpenOrder", s.openOrder);
    s.shiftPixels = number(key, "ShiftPixels", 6, 0, 20);
    s.mpegIndex = flag(key, "MPEGIndex", true);
    s.mpegIndexAlways = flag(key, "MPEGIndexAlways", false);
    s.mpegIndexPath = text(key, "MPEGIndexPath", "");
    s.debugLog = text(key, "DebugLog", "");
    gSource = s;
}

void readList() {
    CVxRegistryKey key;
    key.Open(1);
    List l;
    l.maxConcurrentItems = number(key, "VideoListMaxConcurrentItems", 5, 3, 50);
    l.preloadPeriodSeconds = number(key, "VideoListPreloadPeriodSeconds", 3, 0, 30);
    text(key, "DebugLog", "");  // this copy is only written back
    gList = l;
}

void readWriter() {
    CVxRegistryKey key;
    key.Open(1);
    const DWORD limit = key.ReadNumber("AVIWriteRiffLimit", DWORD(1) << 30);
    // A default of 1 GiB; the unsigned value is bounded to 64 KiB up to 2 GiB, so 0xFFFFFFFF gives
    // 2 GiB.
    gWriter.riffLimit = std::clamp<uint64_t>(limit, 64 * 1024, uint64_t(2) << 30);
}

void readPictures() {
    CVxRegistryKey key;
    key.Open(1);
    constexpr DWORD kDefaultMiB = DWORD(picture::kDefaultPictureMemoryLimit >> 20);
    constexpr DWORD kLowestMiB = 16, kHighestMiB = 65536;
    const DWORD mib = key.ReadNumber("PictureMemoryLimitMB", kDefaultMiB);
    // Widened to size_t before the shift, since 65536 MiB in bytes does not fit a DWORD.
    gPictures.memoryLimit = size_t(std::clamp(mib, kLowestMiB, kHighestMiB)) << 20;
}

}  // namespace

const Pictures& pictures() {
    // call_once also makes concurrent first callers wait until the single read has finished.
    std::call_once(gPicturesOnce, readPictures);
    return gPictures;
}

const Writer& writer() {
    std::call_once(gWriterOnce, readWriter);
    return gWriter;
}

const Source& source() {
    std::call_once(gSourceOnce, readSource);
    return gSource;
}

const List& list() {
    std::call_once(gListOnce, readList);
    return gList;
}

// No thread may be inside an accessor meanwhile; the old values stay until each group's next
// access reads it again.
void forgetForTests() {
    // std::once_flag cannot be re-armed: construct fresh ones in place.
    gSourceOnce.~once_flag();
    new (&gSourceOnce) std::once_flag;
    gListOnce.~once_flag();
    new (&gListOnce) std::once_flag;
    gWriterOnce.~once_flag();
    new (&gWriterOnce) std::once_flag;
    gPicturesOnce.~once_flag();
    new (&gPicturesOnce) std::once_flag;
}

}  // namespace vx::control::settings
