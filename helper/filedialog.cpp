/*
 * Translates between the shared dialog block and what a GTK dialog needs. readRequest reads the
 * title, the filter list and the filter to show: the list is either the built-in media list or the
 * host's own, with the host's custom filter placed in front. writeBack stores a confirmed choice
 * the other way: the file area, offsets, title, filter index and flags, then the file information
 * through describeFile. On kBufferTooSmall it stops after the size bytes.
 */
#include "filedialog.h"

#include <algorithm>
#include <cstring>

#include "records.h"
#include "vx/mediaformats.h"

namespace qrn::helper {

namespace {

// The name of the built-in filters' combined entry.
constexpr char kMediaFilterCombined[] = "All supported media files";
// memcmp over sizeof counts the closing NUL, so the block's filter must hold these five letters
// and then a NUL; a longer text that starts the same way does not match.
constexpr char kMediaFilterName[] = "VXAVI";
// The largest file area a dialog writes into, and its content with the
// closing pair of NULs of a multiple selection.
constexpr size_t kMaxMultiContent = kFileArea - 2;

void put(char* area, size_t size, const std::string& value) {
    copyText(area, size, value.c_str());
}

// The pattern in use as the second text of the host's custom filter, after
// the name the host gave it, when the host keeps one and its buffer holds
// name, pattern and their NULs; the area is left as it is otherwise.
void keepCustomPattern(SharedDialogBlock& block, const std::string& pattern) {
    char* area = block.customFilter;
    const size_t nameLength = textLength(area, sizeof block.customFilter);
    const size_t room = std::min<size_t>(std::max(block.maxCustomFilter, 0), kFilterArea);
    // Worked: the name "Mine" and the pattern "*.txt" need 4 + 5 + 2 = 11 bytes of room; with 10
    // the area is left unchanged. A negative maxCustomFilter counts as no room.
    if (nameLength == 0 || pattern.empty() || nameLength + pattern.size() + 2 > room) return;
    char* const second = area + nameLength + 1;
    // Clears everything after the name's NUL, so a longer pattern kept from an earlier dialog
    // leaves no tail behind the new one.
    std::memset(second, 0, kFilterArea - nameLength - 1);
    // The area after it was cleared above: the copy ends in its NULs.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(second, pattern.data(), pattern.size());
}

}  // namespace

const std::string& mediaFilterText() {
    static const std::string text = vx::mediaFilterText(kMediaFilterCombined);
    return text;
}

std::vector<FileFilter> filtersOf(const char* area, size_t size) {
    std::vector<FileFilter> out;
    size_t at = 0;
    // Takes the text up to its NUL or the area's end and steps past that NUL, never beyond 'size';
    // an area without a final NUL just ends the list.
    auto next = [&]() -> std::string {
        const size_t n = textLength(area + at, size - at);
        std::string t(area + at, n);
        at = std::min(size, at + n + 1);
        return t;
    };
    // An empty text, which is the extra NUL, or the area's end closes the list. Worked:
    // "Video\0*.avi;*.mov\0\0" gives one filter, Video, with two patterns.
    while (at < size && area[at] != 0) {
        FileFilter f;
        f.name = next();
        const std::string patterns = at < size ? next() : std::string();
        // Splits at ';' and drops empty pieces: "*.a;;*.b;" gives "*.a" and "*.b". Letting 'from'
        // reach size() takes the last piece; then end + 1 passes size() and the loop stops.
        for (size_t from = 0; from <= patterns.size();) {
            const size_t end = std::min(patterns.find(';', from), patterns.size());
            if (end > from) f.patterns.push_back(patterns.substr(from, end - from));
            from = end + 1;
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<FileFilter> requestFilters(const SharedDialogBlock& block) {
    if (std::memcmp(block.filter, kMediaFilterName, sizeof kMediaFilterName) == 0) {
        std::string list = mediaFilterText();
        // The bars become NULs and one more NUL is appended, giving the same double-NUL form the
        // host's list has.
        std::replace(list.begin(), list.end(), '|', '\0');
        list.push_back('\0');
        return filtersOf(list.data(), list.size());
    }
    return filtersOf(block.filter, sizeof block.filter);
}

std::optional<FileFilter> customFilterOf(const SharedDialogBlock& block) {
    std::vector<FileFilter> pair = filtersOf(block.customFilter, sizeof block.customFilter);
    // Only the first pair counts; a name without a pattern leaves the list without a custom entry.
    if (pair.empty() || pair.front().patterns.empty()) return std::nullopt;
    return std::move(pair.front());
}

DialogRequest readRequest(const SharedDialogBlock& block) {
    DialogRequest r;
    r.save = block.saveDialog != 0;
    r.withPages = block.infoFlag != 0;
    r.addedFlags = kExplorer | (r.withPages ? kInfoPageFlags : 0);
    r.flags = uint32_t(block.flags) | r.addedFlags;
    r.title = areaText(block.title, sizeof block.title);
    if (r.title.empty()) r.title = r.save ? "Save As" : "Open";
    r.filters = requestFilters(block);
    const std::optional<FileFilter> custom = customFilterOf(block);
    if (custom) r.filters.insert(r.filters.begin(), *custom);
    r.firstIndex = custom ? 0 : 1;
    // An index the list does not have shows the host's first filter.
    const size_t requested = size_t(std::max(block.filterIndex, 0));
    // Without a custom filter, index 3 shows filters[2]; with one, index 0 shows the custom filter
    // and index 3 shows filters[3]. A negative index counts as 0. On a miss the host's first
    // filter is chosen: position 1 after a custom one, else 0. Position 0 is also the answer for
    // an empty list.
    if (requested >= r.firstIndex && requested - r.firstIndex < r.filters.size())
        r.shownFilter = requested - r.firstIndex;
    else
        r.shownFilter = custom && r.filters.size() > 1 ? 1 : 0;
    r.initialDir = areaText(block.initialDir, sizeof block.initialDir);
    r.initialFile = areaText(block.file, sizeof block.file);
    r.defaultExt = areaText(block.defaultExt, sizeof block.defaultExt);
    return r;
}

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    if (extension.empty()) return path;
    // A dot before the last slash belongs to a folder: "/a.b/clip" with "avi" gives
    // "/a.b/clip.avi", while "/a/clip.mov" is left as it is.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "." + extension;
    return path;
}

std::string patternText(const FileFilter& filter) {
    std::string text;
    for (const std::string& p : filter.patterns) text += (text.empty() ? "" : ";") + p;
    return text;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

void describeFile(FileInfoRecord& info, const std::string& path) {
    put(info.path, sizeof info.path, path);
    // Folder and name are taken from the text as stored, after any cut, so the three fields agree
    // with each other.
    const std::string kept = areaText(info.path, sizeof info.path);
    const PathParts parts = splitPath(kept);
    put(info.directory, sizeof info.directory, kept.substr(0, parts.nameStart));
    put(info.name, sizeof info.name,
        kept.substr(parts.nameStart, parts.extensionStart - parts.nameStart));
}

uint32_t writeBack(SharedDialogBlock& block, const DialogChoice& choice, uint32_t addedFlags) {
    if (choice.paths.empty()) return kNoDialogError;
    const uint32_t flags = uint32_t(block.flags) | addedFlags;
    // One path is written whole even when multiple selection is allowed; only two or more take the
    // folder-and-names form.
    const bool multiple = (flags & kAllowMultiSelect) && choice.paths.size() > 1;
    // The file area's content: a path, or the folder and the names.
    std::string content;
    uint16_t fileOffset = 0;
    if (multiple) {
        const std::string folder = folderOf(choice.paths.front());
        content = folder;
        content.push_back('\0');
        // Worked: "/d/a.avi" and "/d/b.avi" give "/d", NUL, "a.avi", NUL, "b.avi", NUL, 15 bytes,
        // with fileOffset 3 pointing at the first name.
        fileOffset = uint16_t(std::min<size_t>(content.size(), UINT16_MAX));
        for (const std::string& p : choice.paths) {
            // Each name is cut after its own last slash, while the folder is the first path's
            // only.
            content += p.substr(p.rfind('/') + 1);
            content.push_back('\0');
        }
    } else {
        content = choice.paths.front();
        const size_t slash = content.rfind('/');
        fileOffset =
            uint16_t(slash == std::string::npos ? 0 : std::min<size_t>(slash + 1, UINT16_MAX));
    }
    // The host's buffer: the file area, no larger than the host said.
    const size_t room =
        std::min<size_t>(block.maxFile > 0 ? size_t(block.maxFile) : kFileArea, kFileArea);
    // (A path ends with its NUL; names end with theirs and one more.)
    const size_t needed = content.size() + 1;
    // The worked selection needs 16 bytes, its content plus the closing NUL.
    if (needed > room || (multiple && content.size() > kMaxMultiContent)) {
        const uint16_t size = uint16_t(std::min<size_t>(needed, UINT16_MAX));
        // The size goes into the first two bytes in the machine's byte order, capped at 65535;
        // flags, filter index and the rest stay as the host left them.
        std::memcpy(block.file, &size, sizeof size);
        return kBufferTooSmall;
    }
    // Zeroing the whole area first supplies the closing NUL of a path and the second NUL after a
    // multiple selection's names.
    std::memset(block.file, 0, sizeof block.file);
    std::memcpy(block.file, content.data(), content.size());
    block.fileOffset = fileOffset;
    block.fileExtension = 0;
    if (!multiple) {
        const std::string& path = choice.paths.front();
        const size_t dot = path.rfind('.');
        // "/d/a.avi" gives fileExtension 5, just past the dot. A dot inside the folder part is
        // ignored, and the value stays 0 for a name without a dot.
        if (dot != std::string::npos && dot + 1 > fileOffset)
            block.fileExtension = uint16_t(std::min<size_t>(dot + 1, UINT16_MAX));
        // The title is the name with its extension, bounded by the smaller of the host's
        // maxFileTitle and the path area.
        const size_t titleRoom = std::min<size_t>(
            block.maxFileTitle > 0 ? size_t(block.maxFileTitle) : kPathArea, kPathArea);
        put(block.fileTitle, titleRoom, path.substr(fileOffset));
    } else {
        put(block.fileTitle, sizeof block.fileTitle, "");
    }
    block.filterIndex = choice.filterIndex;
    keepCustomPattern(block, choice.filterPattern);
    block.flags = int32_t(flags);
    // The file information: the first text of the file area, its folder and name.
    describeFile(block.info, areaText(block.file, sizeof block.file));
    return kNoDialogError;
}

std::string dialogErrorText(uint32_t code) {
    struct Entry {
        uint32_t code;
        const char* text;
    };
    static const Entry kTexts[] = {
        {1, "Invalid structure size passed to CD"},
        {2, "Failure initializing CD.  Possibly\n\r do to insufficient memory."},
        {3, "Failure finding custom template for CD"},
        {4, "Instance handle not passed to CD"},
        {5, "Failure loading specified string"},
        {6, "Failure finding specified resource"},
        {7, "Failure loading specified resource"},
        {8, "Failure locking specified resource"},
        {9, "Failure allocating memory for internal CD structure"},
        {10, "Failure locking memory for internal CD structure"},
        {11, "No hook function passed to CD but ENABLEHOOK\n\r was passed as a flag"},
        {0x1001, "Failure setting up resources for CD"},
        {0x1002, "Failure parsing strings in [devices]\n\rsection of WIN.INI"},
        {0x1003,
         "PD_RETURNDEFAULT flag was set but either the \n\rhDevMode or hDevNames field "
         "was nonzero"},
        {0x1004, "Failure loading the printers device driver"},
        {0x1005, "The printer driver failed to initialize a DEVMODE data structure"},
        {0x1006, "Print CD failed during initialization"},
        {0x1007, "No printer device drivers were found"},
        {0x1008, "No default printer was found"},
        {0x1009, "Data in DEVMODE contradicts data in DEVNAMES"},
        {0x100A, "Failure creating an IC"},
        {0x100B, "Printer not found"},
        {0x2001, "No fonts exist"},
        {0x3001, "Failure subclassing during initialization of CD"},
        {0x3002, "Invalide filename passed to FileOpen or FileSave"},
        {0x3003, "Buffer passed to CD too small to accomodate string"},
        {0xFFFF, "Creation of CD failed on call to DialogBox()"},
    };
    // The table is searched in order; a code not in it gets the unknown-error text.
    if (code == kNoDialogError) return {};
    for (const Entry& e : kTexts)
        if (e.code == code) return e.text;
    return "Unknown error.";
}

}  // namespace qrn::helper
