// The showing order of an MPEG-4 Part 2 stream in an AVI file. AVI keeps no
// presentation times: chunks come in decoding order, a reference picture (I,
// P or S) is shown after the B-pictures that follow it, and "packed" streams
// put a reference and a B-picture into one chunk and leave a placeholder (a
// VOP that is not coded) in the chunk that follows. The picture types come
// from the VOP headers themselves, so the order needs no decoding; each
// picture is then decoded from its own part of its chunk, as a stream that
// keeps one picture per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace vx::source::avi {

struct Mpeg4Picture {
    size_t chunk = 0;        // the chunk that carries it,
    uint32_t offset = 0;     // where its data starts in the chunk (with the headers before it)
    uint32_t size = 0;       // and how long it is (0: to the end of the chunk)
    char type = 'P';         // 'I', 'P', 'B' or 'S'
    int32_t reference = -1;  // B-pictures: the picture shown before them that they refer to
};

// Whether user data in these bytes marks a packed stream (DivX and XviD end
// it in 'p').
bool isPackedMpeg4(const uint8_t* data, size_t size);

class Mpeg4Order {
public:
    // MPEG-1/2 video keeps the same order (a reference picture shown after
    // the B-pictures that follow it), with its own picture headers, no
    // packing and no pictures left uncoded.
    enum class Codec { kMpeg4, kMpeg12 };
    explicit Mpeg4Order(Codec codec = Codec::kMpeg4) : m_codec(codec) {}

    // Header bytes that come before the first chunk (the stream format's extra data).
    void addHeaders(const uint8_t* data, size_t size);
    // The next chunk, or its first bytes when it is known to hold one picture.
    void addChunk(const uint8_t* data, size_t size);
    // A chunk whose data cannot be read: its frame cannot be shown. In a
    // stream with B-pictures it may have been a reference picture shown
    // before the one held back, so the place of that one becomes unknown.
    void addMissingChunk();
    // Called once after the last chunk.
    void finish();

    // Whether every chunk's pictures could be read (a VOL header came first).
    bool valid() const { return m_valid; }
    const std::vector<Mpeg4Picture>& pictures() const { return m_pictures; }
    // Frame n shows this picture (-1: nothing to show). A chunk without data
    // and a VOP that is not coded outside a packed pair repeat the frame before.
    const std::vector<int32_t>& frames() const { return m_frames; }
    // The first frame that shows a picture.
    int32_t frameOf(int32_t picture) const { return m_firstFrame[size_t(picture)]; }
    // The picture a decoder makes of each chunk when it is given the chunks
    // as they are (-1: none): the first of the chunk's pictures; for the
    // placeholder after a packed chunk the packed chunk's second picture.
    const std::vector<int32_t>& chunkPictures() const { return m_chunkPicture; }
    // Whether a picture is known to be shown at its frame (a lost chunk
    // before it can leave the place of a reference picture unknown).
    bool placeKnown(int32_t picture) const { return !m_unplaced.count(picture); }

private:
    void readVol(const uint8_t* data, size_t size);
    void showPending();
    void addMpeg12Chunk(const uint8_t* data, size_t size);
    // A picture of the chunk, of its type, starting at 'offset' in it.
    void addPicture(size_t chunk, uint32_t offset, char type);

    Codec m_codec;

    std::vector<Mpeg4Picture> m_pictures;
    std::vector<int32_t> m_frames;
    std::vector<int32_t> m_firstFrame;
    std::vector<int32_t> m_chunkPicture;
    std::set<int32_t> m_unplaced;  // pictures whose frame is not known for sure
    std::vector<int32_t>
        m_packedSeconds;       // second pictures of packed chunks, for their placeholders
    int m_timeBits = 0;        // bits of vop_time_increment; 0 before a VOL header
    int32_t m_pending = -1;    // the reference picture not shown yet
    int32_t m_lastShown = -1;  // the reference picture shown last
    size_t m_owed = 0;         // placeholders still to come for packed pairs
    size_t m_chunks = 0;
    bool m_seenB = false;  // a B-picture came before
    bool m_valid = true;
};

}  // namespace vx::source::avi
