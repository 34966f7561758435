/*
 * Works out the order in which pictures are shown from the order they are decoded in; every result
 * is a list of decoding-order indices. MPEG-1/2 pictures are ordered by their temporal references
 * within each group, or otherwise by their picture types. For H.264 and HEVC, PictureOrderCounts
 * passes each packet through libavcodec's parser, collects the picture count and key flag, and
 * sorts on them. placeTimes then hands out a stream's timestamps so they rise along a showing
 * order. A nullopt result means the order could not be told.
 */
#include "pictureorder.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "mpegpicture.h"

namespace vx::source {
namespace {

constexpr uint8_t kMpegB = MpegPicture::kTypeB;
constexpr uint8_t kMpegLastType = MpegPicture::kTypeD;  // D-pictures (MPEG-1, intra only)

}  // namespace

// A B-picture is shown at once, while each reference picture waits until the next reference
// arrives. For example, the types I P B B P give the order 0 2 3 1 4.
std::optional<std::vector<size_t>> mpegShowingOrder(const std::vector<uint8_t>& types) {
    std::vector<size_t> order;
    order.reserve(types.size());
    std::optional<size_t> pending;  // the reference picture not shown yet
    for (size_t i = 0; i < types.size(); ++i) {
        // A zero type or one beyond D is unknown, so no order is given.
        if (types[i] == 0 || types[i] > kMpegLastType) return std::nullopt;
        if (types[i] == kMpegB) {
            order.push_back(i);
            continue;
        }
        if (pending) order.push_back(*pending);
        pending = i;
    }
    if (pending) order.push_back(*pending);
    return order;
}

std::optional<std::vector<size_t>> mpegShowingOrder(const std::vector<MpegPlace>& pictures) {
    std::vector<size_t> order;
    order.reserve(pictures.size());
    for (size_t first = 0; first < pictures.size();) {
        size_t end = first + 1;
        while (end < pictures.size() && !pictures[end].groupStart) ++end;
        std::vector<size_t> group(end - first);
        std::iota(group.begin(), group.end(), first);
        std::set<uint16_t> references;
        for (size_t i : group) references.insert(pictures[i].temporalReference);
        // Sorting by temporal reference is used only for a group that starts at a group header and
        // has distinct references. For example, references 2 0 1 give first+1, first+2, first. A
        // leading partial group or a repeated reference falls back to the picture types.
        if (pictures[first].groupStart && references.size() == group.size()) {
            std::sort(group.begin(), group.end(), [&](size_t a, size_t b) {
                return pictures[a].temporalReference < pictures[b].temporalReference;
            });
        } else {
            std::vector<uint8_t> types;
            for (size_t i : group) types.push_back(pictures[i].type);
            const auto byType = mpegShowingOrder(types);
            if (!byType) return std::nullopt;
            // The order computed from the types is relative to the group, so each index is offset
            // by first.
            for (size_t k = 0; k < byType->size(); ++k) group[k] = first + (*byType)[k];
        }
        order.insert(order.end(), group.begin(), group.end());
        first = end;
    }
    return order;
}

PictureOrderCounts::PictureOrderCounts(const AVCodecParameters& stream) {
    // For any other codec the parser stays null, so add does nothing and showingOrder returns
    // nullopt.
    if (stream.codec_id != AV_CODEC_ID_H264 && stream.codec_id != AV_CODEC_ID_HEVC) return;
    m_context.reset(avcodec_alloc_context3(nullptr));
    if (!m_context || avcodec_parameters_to_context(m_context.get(), &stream) < 0) return;
    m_parser = av_parser_init(stream.codec_id);
    // Each packet the demuxer gives is one access unit: the parser reads it at
    // once instead of waiting for the start of the next.
    if (m_parser) m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

PictureOrderCounts::~PictureOrderCounts() {
    if (m_parser) av_parser_close(m_parser);
}

void PictureOrderCounts::add(const AVPacket& packet) {
    if (!m_parser || m_failed) return;
    uint8_t* out = nullptr;
    int outSize = 0;
    // A count left over from the picture before tells a picture not read.
    m_parser->output_picture_number = INT32_MIN;
    m_parser->key_frame = 0;
    av_parser_parse2(m_parser, m_context.get(), &out, &outSize, packet.data, packet.size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    if (m_parser->output_picture_number == INT32_MIN) {
        m_failed = true;
        return;
    }
    m_counts.push_back(m_parser->output_picture_number);
    m_keys.push_back(m_parser->key_frame == 1);
}

std::optional<std::vector<size_t>> PictureOrderCounts::showingOrder() const {
    if (!m_parser || m_failed || m_counts.empty()) return std::nullopt;
    // Every picture decoded before a key picture that starts the count again
    // is shown before it; a key picture whose count goes on from the ones
    // before (an HEVC CRA picture) starts nothing.
    std::vector<std::pair<size_t, int>> keyOf(m_counts.size());  // (stretch, count)
    size_t stretch = 0;
    int highest = 0;
    std::set<int> seen;
    for (size_t i = 0; i < m_counts.size(); ++i) {
        // A key picture whose count is not above the highest in its stretch opens a new stretch.
        // For example, counts 0 4 2 0 4 2 with keys at 0 and 3 give the order 0 2 1 3 5 4. A
        // repeated count within one stretch gives nullopt.
        if (i > 0 && m_keys[i] && m_counts[i] <= highest) {
            ++stretch;
            seen.clear();
        }
        if (!seen.insert(m_counts[i]).second) return std::nullopt;
        highest = *seen.rbegin();
        keyOf[i] = {stretch, m_counts[i]};
    }
    std::vector<size_t> order(m_counts.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keyOf[a] < keyOf[b]; });
    return order;
}

// The listed times are sorted and then given out in showing order, with each kept strictly above
// the one before by at least step (at least 1). For example, times 0 80 40 with order 0 2 1 stay 0
// 80 40, while 0 0 40 with step 40 become 0 80 40. Indices missing from the order keep their
// times.
void placeTimes(std::vector<int64_t>& times, const std::vector<size_t>& showingOrder,
                int64_t step) {
    std::vector<int64_t> sorted;
    sorted.reserve(showingOrder.size());
    for (size_t i : showingOrder) sorted.push_back(times[i]);
    std::sort(sorted.begin(), sorted.end());
    step = std::max<int64_t>(step, 1);
    for (size_t k = 0; k < showingOrder.size(); ++k) {
        if (k > 0 && sorted[k] <= sorted[k - 1]) sorted[k] = sorted[k - 1] + step;
        times[showingOrder[k]] = sorted[k];
    }
}

}  // namespace vx::source
