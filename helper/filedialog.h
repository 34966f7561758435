// The file dialogs the helper shows for the host: what a request in the
// shared block asks for, the built-in list of media file filters, the
// results written back into the block, and the texts of dialog errors.
#pragma once

#include <cstdint>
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

// What a dialog chose: the paths (one, or several from one folder) and the
// filter (1-based).
struct DialogChoice {
    std::vector<std::string> paths;
    int32_t filterIndex = 1;
};

// Writes a confirmed dialog's results into the block as the system's dialog
// leaves them (file area, title, offsets, filter index, flags with the ones
// the request added) and the selection into the file information (path,
// folder, name without extension). The extended error: kBufferTooSmall when
// the selection does not fit the host's file buffer (then the file area
// holds the size needed in its first two bytes, as the system's dialog
// does, and nothing else is written).
uint32_t writeBack(SharedDialogBlock& block, const DialogChoice& choice, uint32_t addedFlags);

// The path's folder and its name without extension, as the file
// information carries them.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The text shown for an extended dialog error; empty for 0.
std::string dialogErrorText(uint32_t code);

}  // namespace qrn::helper
