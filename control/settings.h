// The control's settings: eleven values (and two only read) under HKEY_CURRENT_USER
// "Software\Vexa\Components\<module file name>", read once per process in two
// groups, brought into range and written back at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bitmap.h"

namespace vx::control::settings {

struct Source {
    bool swapFields = false;
    bool forceClock = false;
    bool forceControlByTime = false;
    std::string openOrder = "B6VQ";
    int shiftPixels = 6;
    bool mpegIndex = true;
    bool mpegIndexAlways = false;
    std::string mpegIndexPath;
    std::string debugLog;
};

struct List {
    int maxConcurrentItems = 5;
    int preloadPeriodSeconds = 3;
};

struct Writer {
    uint64_t riffLimit = uint64_t(1) << 30;  // bytes of a RIFF list before OpenDML lists follow
};

struct Pictures {
    size_t memoryLimit = picture::kDefaultPictureMemoryLimit;  // bytes of one picture's pixels
};

// The source group, read at the first clip reset of the process.
const Source& source();
// The list group, read at the first reset of a video list of the process.
const List& list();
// The writer group, read when the first writer is made. Its one value,
// "AVIWriteRiffLimit" (bytes, 64 KiB … 2 GiB), is only read, never written back.
const Writer& writer();

// The picture group, read when the first control is made. Its one value,
// "PictureMemoryLimitMB" (MiB, 16 … 65536, default 1024), is only read, never
// written back.
const Pictures& pictures();

// Forgets what was read, so the next call reads the store again (tests only:
// a real process reads each group once).
void forgetForTests();

}  // namespace vx::control::settings
