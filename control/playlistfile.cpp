/*
 * Turns a playlist file into a list of items, each holding a source path or URL plus named
 * attributes. newPlaylist reads the file within a byte limit and hands the bytes, the playlist's
 * folder and its lower-cased extension to parse. parse first brings the text to UTF-8, then picks
 * ASX markup, SMIL markup or M3U lines; both markup forms go through the tolerant tag scanner
 * tagsOf and unescaped, and every entry is turned into a file path by resolve against the
 * playlist's folder. ASX times are rewritten as seconds with the user's decimal separator.
 */
#include "playlistfile.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "vx/comptr.h"
#include "vx/inputfile.h"

namespace vx::control {

namespace {

bool startsNoCase(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix never matches; otherwise the leading part is compared
    // ignoring letter case.
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// ---- text encodings: everything becomes UTF-8 ----

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte fixes the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; any other lead byte, such as a lone 10xxxxxx, fails. For
        // "\xC3\xA9", 0xC3 >> 5 is 6, so two bytes, and 0xA9 >> 6 is 2 as a continuation must be.
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        // A sequence cut off by the end of the text also fails.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// UTF-8 (with or without its mark) as it is, UTF-16 with its mark converted,
// anything else read as Latin-1.
std::string asUtf8(std::string_view bytes) {
    // The UTF-8 mark is dropped and the rest is kept byte for byte, without validation.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    const bool little = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE";
    const bool big = bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF";
    if (little || big) {
        std::u16string wide;
        // The mark decides which byte of each pair is high; code units are collected from the
        // third byte on, and a last odd byte is dropped because the loop needs i + 1 inside the
        // text.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[i + (big ? 1 : 0)]);
            const auto hi = static_cast<unsigned char>(bytes[i + (big ? 0 : 1)]);
            wide.push_back(char16_t(lo | hi << 8));
        }
        return vx::toUtf8(wide);
    }
    // UTF-8 without a mark stays as it is; any other text has each byte appended as the code point
    // of the same value, so a lone 0xE9 becomes the two bytes of U+00E9.
    if (validUtf8(bytes)) return std::string(bytes);
    std::string out;
    for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// ---- entries to paths ----

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only '%' followed by two hex digits is decoded, so "%41" gives 'A', while "%4" at the
        // end or "%zz" is copied unchanged.
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    // Any successful stat counts, so a directory of that name also exists here.
    return ::stat(path.c_str(), &st) == 0;
}

// An entry as the file it names. Relative entries are resolved against the
// playlist's folder; "file:" URLs become paths; other URLs stay as they are.
// Windows paths get '/' for '\'; one with a drive letter is looked for
// without the drive ("C:\clips\a.avi" as "/clips/a.avi") and, when that is
// missing, as the file of that name beside the playlist.
std::string resolve(std::string_view entry, const std::string& folder) {
    entry = trim(entry);
    // Surrounding double quotes are stripped after trimming, so a quoted path resolves like an
    // unquoted one.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
        entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) return {};  // names no file: the entry is left out
    std::string path(entry);
    if (startsNoCase(path, "file://")) {
        path = percentDecoded(path.substr(7));
        if (startsNoCase(path, "localhost/")) path = path.substr(9);
        if (path.size() >= 3 && path[0] == '/' &&
            std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
            path = path.substr(1);  // file:///C:/...
    } else if (path.find("://") != std::string::npos) {
        // Any other scheme is returned untouched, with no slash conversion or normalising.
        return path;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    namespace fs = std::filesystem;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        std::string withoutDrive = path.substr(2);
        // A drive with a relative rest still gets a leading slash: "C:clip.avi" is looked for as
        // "/clip.avi".
        if (withoutDrive.empty() || withoutDrive[0] != '/') withoutDrive = "/" + withoutDrive;
        if (exists(withoutDrive)) return withoutDrive;
        const std::string beside = folder + "/" + fs::path(withoutDrive).filename().string();
        // When neither place holds the file, the driveless path is returned anyway.
        return exists(beside) ? beside : withoutDrive;
    }
    // Absolute paths are only normalised lexically: "/a/./b/../c" becomes "/a/c", without touching
    // the file system.
    if (!path.empty() && path[0] == '/') return fs::path(path).lexically_normal().string();
    return (fs::path(folder) / path).lexically_normal().string();
}

// ---- markup: tags and their attributes, in any letter case ----

struct Tag {
    std::string name;  // lower case; "/entry" for an end tag
    std::vector<std::pair<std::string, std::string>> attributes;  // names lower case

    // First matching name wins and a missing attribute gives an empty text; names are stored lower
    // case, so n must be lower case too.
    std::string attribute(std::string_view n) const {
        for (auto& [key, value] : attributes)
            if (key == n) return value;
        return {};
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The markup's tags in order. Comments and declarations are skipped; text
// between tags is not needed; a tag cut off by the end of the file ends it.
// Attribute values may be quoted either way or not at all.
std::vector<Tag> tagsOf(std::string_view text) {
    std::vector<Tag> tags;
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (text.substr(i, 4) == "<!--") {
            const size_t end = text.find("-->", i + 4);
            // A comment that is never closed ends the scan, so no tag after it is found.
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        ++i;
        // A declaration or processing instruction yields no tag; the scan moves on to the next
        // '<'.
        if (i < text.size() && (text[i] == '!' || text[i] == '?')) continue;
        Tag tag;
        size_t j = i;
        // The '/' of an end tag stays in the name, so "</ENTRY>" is named "/entry".
        if (j < text.size() && text[j] == '/') ++j;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                   text[j] == '_' || text[j] == ':' || text[j] == '-'))
            ++j;
        tag.name = lower(text.substr(i, j - i));
        // Attributes up to the closing '>'.
        for (;;) {
            while (j < text.size() &&
                   (std::isspace(static_cast<unsigned char>(text[j])) || text[j] == '/'))
                ++j;
            // Stopping at '<' as well as '>' makes a tag missing its '>' end where the next tag
            // begins.
            if (j >= text.size() || text[j] == '>' || text[j] == '<') break;
            const size_t nameStart = j;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) &&
                   text[j] != '=' && text[j] != '>' && text[j] != '<')
                ++j;
            std::string name = lower(text.substr(nameStart, j - nameStart));
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            std::string value;
            if (j < text.size() && text[j] == '=') {
                ++j;
                while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
                if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
                    const char quote = text[j++];
                    // A quoted value runs to the matching quote; with no closing quote it takes
                    // the rest of the text and the scan ends there.
                    const size_t end = text.find(quote, j);
                    const size_t stop = end == std::string_view::npos ? text.size() : end;
                    value = std::string(text.substr(j, stop - j));
                    j = stop == text.size() ? stop : stop + 1;
                } else {
                    // An unquoted value ends at whitespace or '>'.
                    const size_t valueStart = j;
                    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) &&
                           text[j] != '>')
                        ++j;
                    value = std::string(text.substr(valueStart, j - valueStart));
                }
            }
            // An attribute written without '=' is kept with an empty value.
            if (!name.empty()) tag.attributes.emplace_back(std::move(name), std::move(value));
            if (j == nameStart) ++j;  // a stray character: step over it
        }
        // A bare "<" or "</" produces no tag.
        if (!tag.name.empty() && tag.name != "/") tags.push_back(std::move(tag));
        // The search for the next '<' continues from where the attribute loop stopped.
        i = j;
    }
    return tags;
}

// The character entities of markup, named and numeric (decimal and hex,
// written as UTF-8), in one pass: "&amp;lt;" is "&lt;". Anything else that
// starts with '&' stays as it is.
std::string unescaped(const std::string& s) {
    static const std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    // A run longer than this from '&' to ';' is not read as an entity; "&#x10FFFF;" spans 9 and
    // fits.
    constexpr size_t kLongestEntity = 10;  // "&#x10FFFF;"
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t end = s[i] == '&' ? s.find(';', i) : std::string::npos;
        if (end == std::string::npos || end - i > kLongestEntity) {
            out += s[i];
            continue;
        }
        const std::string_view name(s.data() + i + 1, end - i - 1);
        bool known = false;
        // Named entities are compared with their letter case, so "&AMP;" stays as it is.
        for (auto [entity, character] : kNamed) {
            if (name == entity) {
                out += character;
                known = true;
            }
        }
        if (!known && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t code = 0;
            const auto result =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // The digits must all be used and give a code point from 1 to 0x10FFFF outside the
            // surrogate range: "&#65;" gives 'A', while "&#0;" and "&#xD800;" stay as text.
            if (!digits.empty() && result.ec == std::errc() &&
                result.ptr == digits.data() + digits.size() && code > 0 && code <= 0x10FFFF &&
                (code < 0xD800 || code > 0xDFFF)) {
                appendUtf8(out, code);
                known = true;
            }
        }
        // A decoded entity skips to its ';'; an unknown one emits just the '&' and the following
        // characters are copied in turn, and output is never scanned again.
        if (known)
            i = end;
        else
            out += s[i];
    }
    return out;
}

}  // namespace

bool isPlaylistName(std::string_view name) {
    if (name.size() < 4) return false;
    std::string last4(name.substr(name.size() - 4));
    for (char& c : last4) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The last four characters are lowered and searched in the list, which is why "m3u8" appears
    // without its dot: "LIST.M3U8" gives "m3u8" and matches, "a.mp4" gives ".mp4" and does not.
    return std::string_view(".asx|.wax|.m3u|.wpl|.wvx|.wmx|m3u8").find(last4) !=
           std::string_view::npos;
}

std::string userDecimalSeparator() {
    // The user's numeric locale as the environment names it, whatever locale
    // the host process has set for itself; "." where it is not installed.
    std::string separator = ".";
    // newlocale with "" takes the numeric locale from the environment; when it fails the answer
    // stays ".".
    if (locale_t user = newlocale(LC_NUMERIC_MASK, "", locale_t(0))) {
        if (const char* radix = nl_langinfo_l(RADIXCHAR, user); radix && *radix) separator = radix;
        // The locale is freed only after the radix text has been copied into separator, since
        // nl_langinfo_l points into the locale's own data.
        freelocale(user);
    }
    return separator;
}

std::string PlaylistItem::getItemInfo(std::string_view name) const {
    // Names are compared ignoring case and the first match wins; a missing name gives an empty
    // text.
    for (auto& [key, value] : attributes)
        if (equalsIgnoringCase(key, name)) return value;
    return {};
}

std::optional<std::string> clockToSecondsText(std::string_view clock,
                                              std::string_view decimalSeparator) {
    clock = trim(clock);
    if (clock.empty()) return std::nullopt;
    std::string_view hundredthsText;
    // Everything after the last '.' is the fraction; a trailing '.' leaves it empty, so "5." gives
    // "5".
    if (const size_t dot = clock.rfind('.'); dot != std::string_view::npos) {
        hundredthsText = clock.substr(dot + 1);
        clock = clock.substr(0, dot);
    }
    long long parts[3] = {0, 0, 0};  // seconds, minutes, hours
    int count = 0;
    while (true) {
        const size_t colon = clock.rfind(':');
        const std::string_view part =
            colon == std::string_view::npos ? clock : clock.substr(colon + 1);
        // At most three colon-separated parts, each 1 to 9 digits: "1::2", ":5", "1:2:3:4" and
        // "1a" give nullopt; the 9-digit limit keeps stoll and the sum below well inside long
        // long.
        if (count == 3 || part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        parts[count++] = std::stoll(std::string(part));
        if (colon == std::string_view::npos) break;
        clock = clock.substr(0, colon);
    }
    if (hundredthsText.size() > 9 ||
        !std::all_of(hundredthsText.begin(), hundredthsText.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // For "1:02:03.5" the parts are 3, 2 and 1, so 3723 seconds; "5" is padded to "50", giving
    // "3723.50", or "3723,50" with a comma separator. Only the first two fraction digits are kept,
    // so ".125" gives "12".
    std::string out = std::to_string(parts[2] * 3600 + parts[1] * 60 + parts[0]);
    if (!hundredthsText.empty()) {
        // Two digits of hundredths, as the seconds text is read back.
        std::string h(hundredthsText.substr(0, 2));
        if (h.size() == 1) h += '0';
        out += decimalSeparator;
        out += h;
    }
    return out;
}

std::optional<PlaylistFile> PlaylistFile::newPlaylist(const std::string& path, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<PlaylistFile> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Read as outside input: a regular file, checked on the descriptor read.
    const auto bytes = vx::readInputFile(path, kMaxFileBytes + 1);
    if (!bytes)
        return fail(errno == EINVAL ? "The playlist is not a file." : "Cannot open the playlist.");
    if (bytes->size() > kMaxFileBytes) return fail("The playlist is too large.");
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code form of absolute does not throw; on failure the folder and extension come out
    // empty.
    fs::path full = fs::absolute(path, ec);
    // The extension is lowered so "List.M3U" is matched as ".m3u" by parse.
    auto list = parse(*bytes, full.parent_path().string(), lower(full.extension().string()));
    if (!list) return fail("The file holds no playlist entries.");
    return list;
}

std::optional<PlaylistFile> PlaylistFile::parse(std::string_view bytes, const std::string& folder,
                                                std::string_view extension) {
    const std::string text = asUtf8(bytes);
    const std::string_view body = trim(text);
    // The format is judged from at most the first 4096 characters, so "<asx" or "<smil" must
    // appear within them.
    const std::string lowered = lower(body.substr(0, std::min<size_t>(body.size(), 4096)));
    PlaylistFile list;
    // Items with an empty source are dropped, and once kMaxEntries are stored further items are
    // ignored.
    auto add = [&](PlaylistItem item) {
        if (!item.sourceURL.empty() && list.m_items.size() < kMaxEntries)
            list.m_items.push_back(std::move(item));
    };
    const bool markup = !body.empty() && body.front() == '<';
    if (markup && lowered.find("<asx") != std::string::npos) {
        // The separator is read once per parse and used for every STARTTIME and DURATION.
        const std::string separator = userDecimalSeparator();
        std::optional<PlaylistItem> entry;
        for (const Tag& tag : tagsOf(body)) {
            // An ENTRY that opens while another is open first closes the earlier one, so unclosed
            // entries are still kept.
            if (tag.name == "entry") {
                if (entry) add(std::move(*entry));
                entry.emplace();
            } else if (tag.name == "/entry") {
                // A stray end tag with no entry open does nothing.
                if (entry) add(std::move(*entry));
                entry.reset();
            } else if (!entry) {
                continue;  // outside an entry (ENTRYREF, a list's own PARAMs) nothing is taken
            } else if (tag.name == "ref") {
                // Later REFs of an entry stand in for the ones before them:
                // the first whose file is there is the item's.
                std::string ref = resolve(unescaped(tag.attribute("href")), folder);
                // The first REF is always taken; a later one replaces it only when the current
                // file is missing and the new one exists: for REFs a (missing), b and c (both
                // present), the item keeps b. An empty href resolves to an empty source, which the
                // next REF replaces.
                if (entry->sourceURL.empty() || (!exists(entry->sourceURL) && exists(ref)))
                    entry->sourceURL = std::move(ref);
            } else if (tag.name == "starttime" || tag.name == "duration") {
                // Times whose clock text cannot be read are dropped; the stored names are fixed as
                // "StartTime" and "Duration".
                if (auto seconds = clockToSecondsText(tag.attribute("value"), separator))
                    entry->attributes.emplace_back(
                        tag.name == "starttime" ? "StartTime" : "Duration", *seconds);
            } else if (tag.name == "param") {
                // A PARAM with an empty name is dropped; its value may be empty.
                const std::string name = unescaped(tag.attribute("name"));
                if (!name.empty())
                    entry->attributes.emplace_back(name, unescaped(tag.attribute("value")));
            }
        }
        if (entry) add(std::move(*entry));  // an entry the file did not close
    } else if (markup && lowered.find("<smil") != std::string::npos) {
        // Every MEDIA tag anywhere in the document becomes an item; those without a src are
        // dropped by add.
        for (const Tag& tag : tagsOf(body))
            if (tag.name == "media")
                add(PlaylistItem{resolve(unescaped(tag.attribute("src")), folder), {}});
    } else if (!markup &&
               (startsNoCase(body, "#EXTM3U") || extension == ".m3u" || extension == ".m3u8")) {
        // Lines end at CR or LF, so CRLF leaves an empty line between them, which is skipped like
        // blank lines.
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line = trim(std::string_view(text).substr(at, end - at));
            // A line of control bytes is no file name: binary data is no list.
            if (std::any_of(line.begin(), line.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\t';
                }))
                return std::nullopt;
            // Lines starting with '#', such as headers and EXTINF lines, are skipped.
            if (!line.empty() && line.front() != '#') add(PlaylistItem{resolve(line, folder), {}});
            at = end + 1;
        }
    }
    // A list with no items is refused, which newPlaylist reports as a file holding no playlist
    // entries.
    if (list.m_items.empty()) return std::nullopt;
    return list;
}

}  // namespace vx::control
