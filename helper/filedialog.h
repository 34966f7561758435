// The file dialogs the helper shows for the host: what a request in the
// shared block asks for, the built-in list of media file filters, the
// results written back into the block, and the texts of dialog errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qrn/protocol.h"

namespace qrn::helper {

// Flags of a request, as the host's descriptor has them.
inline constexpr uint32_t kAllowMultiSelect = 0x200;
inline constexpr uint32_t kExplorer = 0x80000;
// Explorer style, enable sizing, enable hook: the flags a request with the
// information pages adds.
inline constexpr uint32_t kInfoPageFlags = 0x880020;

// Extended dialog errors the dialogs here can give.
inline constexpr uint32_t kNoDialogError = 0;
inline constexpr uint32_t kInitializationError = 2;
inline constexpr uint32_t kBufferTooSmall = 0x3003;

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.avi", "*.*"
};

// The filter list of a text area of name and pattern pairs ending with an
// extra NUL (patterns separated by ';'); never read past the area.
std::vector<FileFilter> filtersOf(const char* area, size_t size);
// The request's list: the built-in media filters for exactly "VXAVI" (in
// that letter case), else the host's own.
std::vector<FileFilter> requestFilters(const SharedDialogBlock& block);
// The built-in media filter text with its bars, as the host would see it
// written out.
const std::string& mediaFilterText();
// The host's custom filter (its name and the pattern kept from an earlier
// dialog), shown first in the list as filter index 0; none when the host
// keeps none or it names no pattern.
std::optional<FileFilter> customFilterOf(const SharedDialogBlock& block);
// A filter's patterns as one text, separated by ';'.
std::string patternText(const FileFilter& filter);

// What a request in the block asks the dialog to be, read from the block
// alone (no dialog is made): every text within its area, the shown filter
// within the list.
struct DialogRequest {
    bool save = false;
    bool withPages = false;   // the information pages beside the chooser
    uint32_t addedFlags = 0;  // the flags the dialog adds to the host's ...
    uint32_t flags = 0;       // ... and the host's with them
    std::string title;        // "Open" or "Save As" when the host gives none
    // The host's custom filter first (filter index 0) when it keeps one, then
    // its list (filter index 1 on).
    std::vector<FileFilter> filters;
    size_t firstIndex = 1;   // the filter index of filters[0]
    size_t shownFilter = 0;  // the filter shown first, within filters when there are any
    std::string initialDir;
    std::string initialFile;  // a path, or a bare name a save dialog proposes
    std::string defaultExt;
};
DialogRequest readRequest(const SharedDialogBlock& block);
// A saved path with the default extension when its name has none (and the
// extension is not empty).
std::string withDefaultExtension(const std::string& path, const std::string& extension);

// What a dialog chose: the paths (one, or several from one folder), the
// filter (1-based; 0 for the custom filter) and that filter's patterns.
struct DialogChoice {
    std::vector<std::string> paths;
    int32_t filterIndex = 1;
    std::string filterPattern;
};

// Writes a confirmed dialog's results into the block as the system's dialog
// leaves them (file area, title, offsets, filter index, flags with the ones
// the request added, the pattern of the filter in use as the second text of
// the host's custom filter when the host keeps one and its buffer holds
// both texts) and the selection into the file information (path, folder,
// name without extension). The extended error: kBufferTooSmall when
// the selection does not fit the host's file buffer (then the file area
// holds the size needed in its first two bytes, as the system's dialog
// does, and nothing else is written).
uint32_t writeBack(SharedDialogBlock& block, const DialogChoice& choice, uint32_t addedFlags);

// The folder of a path, as a multiple selection names it: without a closing
// '/' ("/" for the root); empty for a bare name.
std::string folderOf(const std::string& path);
// A selected path into the file information: the path (cut to its area),
// and the folder and the name without extension of what was kept, parted
// as QRN32_FileSplit parts it (the folder with its closing '/').
void describeFile(FileInfoRecord& info, const std::string& path);

// The text shown for an extended dialog error; empty for 0.
std::string dialogErrorText(uint32_t code);

}  // namespace qrn::helper
