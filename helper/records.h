// The helper's reading of the records a host sends: every size and count is
// checked against the bytes that came before anything is used, so a record
// that lies about itself is refused instead of read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qrn/protocol.h"

namespace qrn::helper {

struct OpenAs {
    int slot;
    std::string path;
    int sourceType;
    int subFrame;  // the 16-bit field, sign-extended
};

struct Draw {
    int slot;
    uint32_t window;
    int frame;
    int left, top, width, height;
    // The region data as sent; empty when the area is all zero (no clipping).
    std::vector<uint8_t> region;
};

struct WriteOpen {
    std::string path;
    int width, height, scale, rate;
};

struct AppendFrame {
    AppendFrameHeader header;
    const uint8_t* pixels;  // into the record
    size_t bytes;           // exactly the rows the header describes
};

struct Channels {
    ChannelRecord head;
    std::vector<ChannelEntry> entries;  // at most kChannelCount
};

std::optional<OpenAs> readOpenAs(const void* data, size_t size);
std::optional<Draw> readDraw(const void* data, size_t size);
std::optional<WriteOpen> readWriteOpen(const void* data, size_t size);
// The header must describe a 32-bit uncompressed picture whose rows are
// exactly the bytes after it.
std::optional<AppendFrame> readAppendFrame(const void* data, size_t size);
// Entries beyond kChannelCount are left out.
std::optional<Channels> readChannels(const void* data, size_t size);

// A record's region area as region data; empty when the area is all zero.
std::vector<uint8_t> regionData(const uint8_t (&area)[kRegionArea]);

// The text in an area of a record, up to its NUL or the area's end.
std::string areaText(const char* area, size_t size);

}  // namespace qrn::helper
