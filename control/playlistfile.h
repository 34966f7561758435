// Playlist files read as a video list reads them: ASX and its kin (WAX, WVX,
// WMX; tolerant markup whose tags and attribute names come in any letter
// case), WPL (SMIL <media src=...>) and M3U/M3U8. Each item is a media file
// and the attributes the list gives it: "StartTime" and "Duration" as seconds
// texts with the locale's decimal separator, and every PARAM by its name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::control {

struct PlaylistItem {
    std::string sourceURL;  // a path resolved against the playlist's folder, or a URL
    std::vector<std::pair<std::string, std::string>> attributes;

    // The value of an attribute, its name compared ignoring case; "" when absent.
    std::string getItemInfo(std::string_view name) const;
    size_t attributeCount() const { return attributes.size(); }
    const std::string& getAttributeName(size_t index) const { return attributes[index].first; }
};

class PlaylistFile {
public:
    // Files larger than this are no playlist of ours.
    static constexpr size_t kMaxFileBytes = size_t(16) << 20;
    // The entries read from a file; those beyond are left out (a video list
    // places the first VideoListTimeline::kMaxListItems of them).
    static constexpr size_t kMaxEntries = 10000;

    // The playlist in the file (the media player's operation of that name);
    // nullopt, with the reason in `error`, when the file cannot be read, is no
    // playlist or holds no item.
    static std::optional<PlaylistFile> newPlaylist(const std::string& path,
                                                   std::string* error = nullptr);
    // The same for a playlist's bytes; `folder` resolves relative entries,
    // `extension` (".m3u", ...) tells an M3U list without its "#EXTM3U".
    static std::optional<PlaylistFile> parse(std::string_view bytes, const std::string& folder,
                                             std::string_view extension);

    size_t count() const { return m_items.size(); }
    const PlaylistItem& Item(size_t index) const { return m_items[index]; }

private:
    std::vector<PlaylistItem> m_items;
};

// Whether a file name (trailing blanks cut) names a playlist: the last four
// characters, in any letter case, are one of ".asx", ".wax", ".m3u", ".wpl",
// ".wvx", ".wmx" or "m3u8".
bool isPlaylistName(std::string_view name);

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC,
// LANG), "." when that locale is not installed.
std::string userDecimalSeparator();

// A clock text ("hh:mm:ss.ff", hours and minutes optional) as a seconds text
// ("3723,5" under a comma locale): whole seconds, then the separator and the
// hundredths when there are any. nullopt for a text that is no clock.
std::optional<std::string> clockToSecondsText(std::string_view clock,
                                              std::string_view decimalSeparator);

}  // namespace vx::control
