// The helper's reading of the file-dialog block the bridge writes in shared
// memory, without a dialog: the request (filter lists, custom filter, shown
// filter, texts), then a choice such a dialog could come back with written
// into the block, as a confirmed dialog writes it.
//
// The block is as large as the real one and starts all zero; the input is a
// series of patches laid over it (offset and length, 16 bits each, then the
// bytes), so that small inputs reach every field of the 31360 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "filedialog.h"

namespace {

using namespace qrn;
using namespace qrn::helper;

constexpr size_t kPatchHeader = 4;
// Names picked from the filters for a multiple selection.
constexpr size_t kMaxChosen = 4;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Whether an area holds its text and the NUL that ends it.
bool terminated(const char* area, size_t size) {
    return textLength(area, size) < size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A block of its own allocation: a reader or writer that leaves it is caught.
    auto block = std::make_unique<SharedDialogBlock>();
    std::memset(block.get(), 0, sizeof *block);
    auto* bytes = reinterpret_cast<uint8_t*>(block.get());
    for (size_t at = 0; at + kPatchHeader <= size;) {
        const size_t offset = le16(data + at) % kSharedBlockSize;
        const size_t length = std::min<size_t>(
            {le16(data + at + 2), size - at - kPatchHeader, kSharedBlockSize - offset});
        std::memcpy(bytes + offset, data + at + kPatchHeader, length);
        at += kPatchHeader + length;
    }

    const DialogRequest request = readRequest(*block);
    check(request.filters.empty() || request.shownFilter < request.filters.size());
    check(request.firstIndex <= 1 && request.title.size() <= kTitleArea &&
          request.initialDir.size() <= kPathArea && request.initialFile.size() <= kFileArea &&
          request.defaultExt.size() <= kDefaultExtArea);

    // The initial file (in the initial folder when it is a bare name), and
    // for a multiple selection names of the filters beside it.
    DialogChoice choice;
    std::string first = request.initialFile.find('/') != std::string::npos
                            ? request.initialFile
                            : request.initialDir + "/" + request.initialFile;
    if (request.save) first = withDefaultExtension(first, request.defaultExt);
    choice.paths.push_back(first);
    if (!request.save && (request.flags & kAllowMultiSelect)) {
        const std::string folder = folderOf(first);
        for (size_t i = 0; i < request.filters.size() && i < kMaxChosen; ++i)
            choice.paths.push_back(folder + "/" + request.filters[i].name);
        std::sort(choice.paths.begin(), choice.paths.end());
    }
    if (!request.filters.empty()) {
        choice.filterIndex = int32_t(request.shownFilter + request.firstIndex);
        choice.filterPattern = patternText(request.filters[request.shownFilter]);
    }
    const uint32_t error = writeBack(*block, choice, request.addedFlags);
    check(error == kNoDialogError || error == kBufferTooSmall);
    check(!dialogErrorText(error).empty() || error == kNoDialogError);
    if (error == kNoDialogError) {
        check(terminated(block->file, sizeof block->file) &&
              terminated(block->fileTitle, sizeof block->fileTitle) &&
              terminated(block->info.path, sizeof block->info.path) &&
              terminated(block->info.directory, sizeof block->info.directory) &&
              terminated(block->info.name, sizeof block->info.name));
        check(block->fileOffset <= textLength(block->file, sizeof block->file) + 1);
        check((uint32_t(block->flags) & request.addedFlags) == request.addedFlags);
    }
    return 0;
}
