/*
 * Turns the raw bytes of a host's records into typed values. Each reader first copies a fixed-size
 * record out of the bytes with fixed, which refuses null data or too few bytes. It then takes text
 * through areaText and region bytes through regionData. The frame reader and the channel reader
 * also check the variable part that follows the header against the size given.
 */
#include "records.h"

#include <algorithm>
#include <cstring>

namespace qrn::helper {

namespace {

// The record is copied out with memcpy, so the bytes need no particular alignment; any bytes past
// sizeof(Record) are ignored here.
template <typename Record>
std::optional<Record> fixed(const void* data, size_t size) {
    if (!data || size < sizeof(Record)) return std::nullopt;
    Record r;
    std::memcpy(&r, data, sizeof r);
    return r;
}

}  // namespace

std::vector<uint8_t> regionData(const uint8_t (&area)[kRegionArea]) {
    // An area of all zeros gives an empty vector, which Draw takes as no clipping. A single
    // nonzero byte keeps the whole area, trailing zeros included.
    if (std::all_of(std::begin(area), std::end(area), [](uint8_t b) { return b == 0; })) return {};
    return std::vector<uint8_t>(std::begin(area), std::end(area));
}

std::string areaText(const char* area, size_t size) {
    return std::string(area, textLength(area, size));
}

std::optional<OpenAs> readOpenAs(const void* data, size_t size) {
    auto r = fixed<OpenAsRecord>(data, size);
    if (!r) return std::nullopt;
    return OpenAs{r->slot, areaText(r->path, sizeof r->path), r->sourceType, r->subFrame};
}

std::optional<Draw> readDraw(const void* data, size_t size) {
    auto r = fixed<DrawRecord>(data, size);
    if (!r) return std::nullopt;
    return Draw{r->slot, r->window, r->frame,  r->left,
                r->top,  r->width,  r->height, regionData(r->region)};
}

std::optional<WriteOpen> readWriteOpen(const void* data, size_t size) {
    auto r = fixed<WriteOpenRecord>(data, size);
    if (!r) return std::nullopt;
    return WriteOpen{areaText(r->path, sizeof r->path), r->width, r->height, r->scale, r->rate};
}

std::optional<AppendFrame> readAppendFrame(const void* data, size_t size) {
    auto h = fixed<AppendFrameHeader>(data, size);
    // A negative biHeight gives top-down rows. Either sign counts as that many rows.
    if (!h || h->biSize != kAppendFrameHeaderSize || h->biPlanes != 1 || h->biBitCount != 32 ||
        h->biCompression != 0 || h->biWidth <= 0 || h->biHeight == 0)
        return std::nullopt;
    // 32-bit rows need no padding: width × 4 bytes each.
    const uint64_t rows = h->biHeight < 0 ? uint64_t(-int64_t(h->biHeight)) : uint64_t(h->biHeight);
    // For width 3 and height -2 this is 3 * 4 * 2 = 24, so size must be exactly the header plus 24
    // bytes.
    const uint64_t bytes = uint64_t(h->biWidth) * 4 * rows;
    if (bytes != size - kAppendFrameHeaderSize) return std::nullopt;
    // pixels points into the caller's bytes, so the result is only usable while that data lives.
    return AppendFrame{*h, static_cast<const uint8_t*>(data) + kAppendFrameHeaderSize,
                       size_t(bytes)};
}

std::optional<Channels> readChannels(const void* data, size_t size) {
    auto head = fixed<ChannelRecord>(data, size);
    if (!head) return std::nullopt;
    Channels out{*head, {}};
    // Only whole entries count. With two and a half entries' worth of bytes after the head, count
    // is 2.
    const size_t count =
        std::min<size_t>((size - kChannelRecordSize) / kChannelEntrySize, kChannelCount);
    out.entries.resize(count);
    if (count)
        std::memcpy(out.entries.data(), static_cast<const uint8_t*>(data) + kChannelRecordSize,
                    count * kChannelEntrySize);
    return out;
}

}  // namespace qrn::helper
