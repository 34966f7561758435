// The timeline of a video list: where each playlist item lies among the
// list's frames and which frames of its file it shows. Built from the items'
// attributes (and, where those do not give a rate and a duration, from the
// item's file, which a caller-supplied opener reads); pure arithmetic, so
// that the list's mapping can be checked without any file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "playlistfile.h"

namespace vx::control {

// A seconds text ("StartTime", "Duration"): whole seconds, then, after the
// locale's decimal separator, hundredths (0 ... 99; a single digit counts
// tenfold). Negative seconds count 0.
double secondsOfText(std::string_view text, std::string_view decimalSeparator);
// A clock text ("VEXA_PretendDuration"): [[hours:]minutes:]seconds[.hundredths];
// every negative part counts 0.
double secondsOfClock(std::string_view text);

class VideoListTimeline {
public:
    // The items a video list places on its timeline, each in a clip slot of its own.
    static constexpr size_t kMaxListItems = 250;

    // What the opener learns of an item's file.
    struct FileFacts {
        double rate = 0;  // frames per second
        int32_t frames = 0;
    };
    // Opens item i's file in video mode `mode`; nullopt when it cannot be opened.
    using Opener = std::function<std::optional<FileFacts>(size_t index, int32_t mode)>;

    // The timeline of the list's first kMaxListItems items in video mode `mode`;
    // item `modeItem` takes `mode` whatever it says itself. An item is opened
    // (through `open`) unless the list gives both its rate and its duration
    // and does not ask to preload it. The decimal separator is the locale's.
    // `previousModes` are the modes of an earlier reading of the same list: an
    // item keeps its mode there (unless it is `modeItem`) instead of the one
    // the list gives it.
    static VideoListTimeline build(const PlaylistFile& list, int32_t mode, int32_t modeItem,
                                   const Opener& open, std::string_view decimalSeparator,
                                   const std::vector<int32_t>& previousModes = {});

    size_t count() const { return m_start.size(); }
    // Frames of item i's file: start s, end e, pretend end p (0: not given).
    int32_t start(size_t i) const { return m_start[i]; }
    int32_t end(size_t i) const { return m_end[i]; }
    int32_t pretendEnd(size_t i) const { return m_pretend[i]; }
    // First list frame of item i; listStart(count()) is the list's length.
    int32_t listStart(size_t i) const { return m_list[i]; }
    int32_t mode(size_t i) const { return m_mode[i]; }
    const std::vector<int32_t>& modes() const { return m_mode; }
    // Items the build opened, in order (those the list gave no timing).
    const std::vector<size_t>& opened() const { return m_opened; }

    // The item that list frame n lies in, searched from `current` (-1 right
    // after the list was read), as the list's mapping steps through the items;
    // frames before the list lie in item 0.
    int32_t itemOf(int64_t n, int32_t current) const;
    // The frame of item i's file that list frame n shows: s + (n − L), kept
    // within s ... e (an item without an end shows its start).
    int32_t fileFrame(size_t i, int64_t n) const;

private:
    std::vector<int32_t> m_start, m_end, m_pretend, m_list, m_mode;
    std::vector<size_t> m_opened;
};

}  // namespace vx::control
