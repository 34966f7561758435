// Lost reference pictures of an H.264 stream, told by the numbers its slice
// headers carry. Each reference picture's frame_num is one more than the one
// before it (modulo the sequence's range) and a non-reference picture carries
// the number the next reference picture will have, so a number that jumps
// shows reference pictures missing before it. Decoders make up the missing
// pictures from the last one they have and go on without a word; the
// pictures predicted from them are wrong until the next key picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libav.h"

namespace vx::source {

class H264FrameNumbers {
public:
    // A reader for the stream's codec: active for H.264 alone.
    explicit H264FrameNumbers(const AVCodecParameters& stream);

    bool active() const { return m_active; }
    // The next access unit in decoding order: whether reference pictures
    // before it were lost. Access units whose numbers cannot be read (no
    // slice, an unknown parameter set, a sequence that allows gaps) tell
    // nothing and change nothing.
    bool lostBefore(const uint8_t* data, size_t size);

private:
    struct Sequence {
        bool known = false;
        bool gapsAllowed = false;
        bool separatePlanes = false;
        uint8_t frameNumBits = 0;
    };
    static constexpr size_t kSequences = 32;
    static constexpr size_t kPictureSets = 256;

    void readParameterSets(const uint8_t* data, size_t size);
    // Each NAL unit of an access unit (Annex B start codes, or length
    // prefixes of 'm_lengthSize' bytes); false from 'visit' stops the walk.
    template <class Visit>
    void forEachUnit(const uint8_t* data, size_t size, bool annexB, Visit&& visit) const;
    // A sequence or picture parameter set (other units are left alone).
    void readParameterSet(std::span<const uint8_t> unit);
    void readSequence(const std::vector<uint8_t>& rbsp);
    void readPictureSet(const std::vector<uint8_t>& rbsp);

    bool m_active = false;
    size_t m_lengthSize = 0;  // 0: Annex B start codes
    std::array<Sequence, kSequences> m_sequences{};
    std::array<std::optional<uint8_t>, kPictureSets> m_pictureSets{};  // their sequence
    std::optional<uint32_t> m_lastReference;  // frame_num of the last reference picture
};

}  // namespace vx::source
