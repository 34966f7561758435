// The playlist reader over arbitrary bytes, as each kind of list: ASX and its
// kin, WPL, M3U; every item's file and attributes read.
#include <cstdint>
#include <string_view>

#include "playlistfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {".asx", ".wpl", ".m3u", ".m3u8"};
    for (const char* extension : kExtensions) {
        auto list = vx::control::PlaylistFile::parse(
            std::string_view(reinterpret_cast<const char*>(data), size), "/nonexistent", extension);
        if (!list) continue;
        for (size_t i = 0; i < list->count(); ++i) {
            (void)list->item(i).itemInfo("StartTime");
            (void)vx::control::clockToSecondsText(list->item(i).itemInfo("Duration"), ',');
        }
    }
    return 0;
}
