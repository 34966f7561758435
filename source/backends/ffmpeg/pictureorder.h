// The showing order of pictures as the streams themselves tell it, for files
// whose timestamps cannot be trusted to: MPEG-1/2 pictures by their types in
// decoding order (containers' times may lie, AVI keeps none), H.264 and HEVC
// elementary streams by their picture order counts (they carry no times).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "libav.h"

namespace vx::source {

// MPEG-1/2 picture types in decoding order (1 I, 2 P, 3 B, 4 D) to the order
// they are shown in: a reference picture (I, P or D) is shown when the next
// one comes, a B-picture at once. The result lists decoding indexes in
// showing order; none when a picture's type is unknown.
std::optional<std::vector<size_t>> mpegShowingOrder(const std::vector<uint8_t>& types);

// What an MPEG-1/2 picture's headers say of its place.
struct MpegPlace {
    uint8_t type = 0;                // 1 I, 2 P, 3 B, 4 D; 0 unknown
    bool groupStart = false;         // a group of pictures starts with it
    uint16_t temporalReference = 0;  // its place in its group, in showing order
};
// The same for pictures whose groups say where each picture goes: a group's
// pictures are shown after those of the group before, in the order of their
// temporal references (which also holds where a picture of the group was
// lost, and the types alone would put a reference picture in its place). A
// group whose references repeat (or pictures before the first group) take
// the order their types give.
std::optional<std::vector<size_t>> mpegShowingOrder(const std::vector<MpegPlace>& pictures);

// The picture order counts of H.264 and HEVC access units, read by the
// codec's own parser (the pictures' slice headers).
class PictureOrderCounts {
public:
    // A reader for the stream's codec, or an empty one for other codecs.
    explicit PictureOrderCounts(const AVCodecParameters& stream);
    ~PictureOrderCounts();
    PictureOrderCounts(const PictureOrderCounts&) = delete;
    PictureOrderCounts& operator=(const PictureOrderCounts&) = delete;

    bool active() const { return m_parser != nullptr; }
    // The next access unit in decoding order.
    void add(const AVPacket& packet);
    // Decoding indexes in showing order: pictures are shown in rising count
    // from one key picture that starts the count again (an IDR picture) to
    // the next. None when the counts do not give one order (a picture the
    // parser could not read, two pictures of one count).
    std::optional<std::vector<size_t>> showingOrder() const;

private:
    AVCodecParserContext* m_parser = nullptr;
    libav::CodecContext m_context;
    std::vector<int> m_counts;
    std::vector<bool> m_keys;
    bool m_failed = false;
};

// Gives pictures (times in decoding order) the times they carry in the order
// they are shown: the same times, sorted, each later than the one before (a
// time carried twice becomes one step after the one before).
void placeTimes(std::vector<int64_t>& times, const std::vector<size_t>& showingOrder, int64_t step);

}  // namespace vx::source
