/*
 * Bounded C-string copy and length, and where a path's file name and extension begin.
 */
#include "qrn/protocol.h"

#include <cstring>

namespace qrn {

void copyText(char* area, size_t size, const char* text) {
    if (size == 0) return;
    // At most size - 1 bytes are copied, so the terminator always fits; null text gives an empty
    // string.
    const size_t n = text ? textLength(text, size - 1) : 0;
    if (n) std::memcpy(area, text, n);
    area[n] = 0;
}

size_t textLength(const char* area, size_t size) {
    const void* end = std::memchr(area, 0, size);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - area) : size;
}

PathParts splitPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    PathParts parts;
    parts.nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    parts.extensionStart =
        dot == std::string_view::npos || dot < parts.nameStart ? path.size() : dot;
    return parts;
}

}  // namespace qrn
