// The playlist reader over arbitrary bytes, as each kind of list: ASX and its
// kin, WPL, M3U; every item's file and attributes read, and the list's
// timeline laid out from them (items without timing as files of 25 frames
// per second and 1000 frames) and every list frame near an item's start mapped.
#include <cstdint>
#include <string_view>

#include "playlistfile.h"
#include "videolisttimeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {".asx", ".wpl", ".m3u", ".m3u8"};
    for (const char* extension : kExtensions) {
        auto list = vx::control::PlaylistFile::parse(
            std::string_view(reinterpret_cast<const char*>(data), size), "/nonexistent", extension);
        if (!list) continue;
        for (size_t i = 0; i < list->count(); ++i) {
            (void)list->Item(i).getItemInfo("StartTime");
            (void)vx::control::clockToSecondsText(list->Item(i).getItemInfo("Duration"), ",");
        }
        using vx::control::VideoListTimeline;
        const auto timeline = VideoListTimeline::build(
            *list, 0, -1,
            [](size_t, int32_t) {
                return VideoListTimeline::FileFacts{25, 1000};
            },
            ",");
        int32_t current = -1;
        for (size_t i = 0; i <= timeline.count(); ++i) {
            const int64_t n = timeline.listStart(i);
            for (int64_t x : {n - 1, n, n + 1}) {
                current = timeline.itemOf(x, current);
                if (current < 0 || size_t(current) >= timeline.count()) __builtin_trap();
                const int32_t frame = timeline.fileFrame(size_t(current), x);
                if (frame < timeline.start(size_t(current)) && timeline.end(size_t(current)) != 0)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
