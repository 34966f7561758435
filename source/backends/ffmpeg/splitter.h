// The splitter of the libav back-ends: the demuxer of one video stream with an
// index of every packet, built at open by reading the file once (no decoding).
// Frame n is the n-th picture in presentation order; its times are in 100-ns
// units counted from the first picture.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libav.h"
#include "mpegpicture.h"
#include "vx/com.h"
#include "vx/unique.h"

namespace vx::source {

class H264FrameNumbers;
class PictureOrderCounts;

namespace avi {
class Mpeg4Order;
class RiffFile;
}  // namespace avi

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

// The result of an open whose index table belongs to another file, or is damaged.
constexpr HRESULT kTableRejected = hresult(0x8004020B);  // our own; the back-end answers it

// A flag the reading thread sets and the caller's thread reads; it goes
// with the splitter when that is moved (while no thread reads it).
class SharedFlag {
public:
    SharedFlag() = default;
    SharedFlag(SharedFlag&& other) noexcept : m_set(other.m_set.load()) {}
    SharedFlag& operator=(SharedFlag&& other) noexcept {
        m_set = other.m_set.load();
        return *this;
    }
    void set() { m_set = true; }
    bool isSet() const { return m_set.load(); }

private:
    std::atomic<bool> m_set{false};
};

class MediaSplitter {
public:
    // Opens the file and indexes its best video stream; 'movieOnly' accepts
    // QuickTime and MPEG-4 containers only. With a table (indexTable of an
    // earlier open of the same file) the file is not read through:
    // kTableRejected when the table is not this file's as it is now.
    [[nodiscard]] HRESULT open(const std::string& fileName, bool movieOnly,
                               std::string_view table = {});
    // The index as bytes, to be kept and given to a later open of the file.
    std::string indexTable(const std::string& fileName) const;

    struct IndexedPacket {
        int64_t pts = AV_NOPTS_VALUE;
        int64_t dts = AV_NOPTS_VALUE;
        int64_t pos = -1;
        int size = 0;
        bool key = false;
        bool discard = false;   // decoded for the pictures after it, never shown
        bool damaged = false;   // its data cannot be read whole: never decoded
        bool hidden = false;    // decoded for the pictures after it, its frame never shown
        MpegPicture picture{};  // MPEG-1/2 video only
    };
    // What a table must say of the file it indexes.
    struct TableFacts {
        uint64_t mediaSize = 0;
        uint32_t fingerprint = 0;  // CRC-32 of the file's first and last 64 KiB
        uint32_t streamIndex = 0, codecId = 0, width = 0, height = 0;
    };
    struct Table {
        std::vector<IndexedPacket> packets;
        std::vector<size_t> framePacket;
        std::vector<int64_t> framePts;
        bool countsPictures = false;
    };
    // The largest table the file can need: every packet takes some bytes of
    // it (a table claiming more is refused unread).
    static uint64_t maxTableBytes(const std::string& fileName);
    // A table read and checked: of that file, counts that match its bytes,
    // packets inside the file, frames of distinct packets in rising time.
    static std::optional<Table> parseTable(std::string_view bytes, const TableFacts& facts);

    // Why the last open failed, in words a user reads, and whether the file's
    // format was known (the failure lies in what the file holds).
    const std::string& failure() const { return m_failure; }
    bool formatKnown() const { return m_formatKnown; }

    AVFormatContext* format() const { return m_format.get(); }
    AVStream* stream() const { return m_stream; }
    const char* containerName() const { return m_format->iformat->name; }
    // The decoder of the stream, or none (for codes libavcodec has no decoder for).
    const AVCodec* codec() const { return m_codec; }
    // Whether the stream is MPEG-1/2 video (whose pictures' headers are read).
    bool mpegVideo() const { return m_mpegVideo; }

    LONG frameCount() const { return LONG(m_framePts.size()); }
    int64_t frameStart(LONG frame) const;  // 100 ns
    int64_t frameStop(LONG frame) const;
    int64_t duration() const { return m_framePts.empty() ? 0 : frameStop(frameCount() - 1); }
    // 10^7 ÷ frames per second, rounded: the stream's average frame time.
    int64_t averageFrameTime() const { return m_averageFrameTime; }
    // The frame shown at 'time' (100 ns): the last one starting at or before it.
    LONG frameAt(int64_t time) const;
    // The frame whose picture has this timestamp, or -1.
    LONG frameOfPts(int64_t pts) const;
    int64_t framePts(LONG frame) const { return m_framePts[size_t(frame)]; }
    // The packet that holds the frame's picture.
    size_t framePacket(LONG frame) const { return m_framePacket[size_t(frame)]; }
    // The frame whose picture the packet holds, or -1 (a picture never shown).
    LONG frameOfPacket(size_t packet) const {
        const LONG f = frameOfPts(m_packets[packet].pts);
        return f >= 0 && m_framePacket[size_t(f)] == packet ? f : -1;
    }
    // Whether the frame's picture comes from a key packet.
    bool keyFrame(LONG frame) const { return m_packets[m_framePacket[size_t(frame)]].key; }
    // Whether the frame's picture is known never to come: reading passes its
    // packet over (it lost data, or a picture it is predicted from did).
    bool frameLost(LONG frame) const {
        return frame >= 0 && frame < frameCount() && m_passedOver[m_framePacket[size_t(frame)]];
    }
    // Pictures are known by the order the decoder hands them out in: each
    // one after a key picture is the frame after the one before (AVI files,
    // which keep no presentation times, of codecs that reorder pictures).
    bool countsPictures() const { return m_countsPictures; }
    // Whether frames are read from the file by their chunks' places (uncompressed AVI).
    bool readsChunks() const { return bool(m_chunkFile); }

    // The latest key packet that comes before the frame both in decoding and in
    // showing order, and the key packet before a given one.
    size_t keyPacketFor(LONG frame) const;
    size_t keyPacketBefore(size_t packet) const;

    // Positions the demuxer on a packet; the next packets read follow it.
    [[nodiscard]] bool seekToPacket(size_t packet);
    // The next packet of the video stream, stamped with the timestamps the
    // index gave it (after a seek a demuxer may guess them differently);
    // packets the index does not know are passed over. False at the end.
    [[nodiscard]] bool read(AVPacket* packet);
    // The decoder could not take the packet read last: the pictures predicted
    // from its picture (where its type is not known, any up to the next key
    // picture) are never decoded either.
    void notDecoded();
    // Whether a packet read through a table was not the picture the table
    // said lies there (a table that lies, or a file changed in its middle):
    // such packets are never decoded, so their frames are reported missing.
    bool tableDisagreed() const { return m_tableDisagreed.isSet(); }

private:
    HRESULT fail(HRESULT hr, std::string why) {
        m_failure = std::move(why);
        return hr;
    }
    struct Indexing;
    // Reads the file through once, taking each packet of the stream into the
    // index, then puts the pictures in their showing order.
    HRESULT buildIndex(const std::string& fileName);
    // The steps indexing takes for each packet of the stream read:
    // keeps the palette that comes with it (8-bit streams);
    void notePalette(const AVPacket& packet);
    // adds it to the index (noting it in 'corrupt' when the demuxer found
    // data of it lost), giving its place there;
    size_t addPacket(const AVPacket& packet, std::vector<size_t>& corrupt);
    // MPEG-1/2 video: reads its picture's headers and notes a picture cut
    // short or made of two (and, in video alone, the join that made it);
    void checkMpegPicture(const AVPacket& packet, size_t at, bool videoAlone);
    // H.264: marks it damaged when its frame number tells of reference
    // pictures lost before it;
    void checkFrameNumbers(const AVPacket& packet, size_t at, H264FrameNumbers& frameNumbers);
    // MPEG-4 Part 2 in AVI: reads its pictures' headers for their showing order.
    void noteMpeg4Chunk(const AVPacket& packet, size_t at, Indexing& indexing);
    // AVI files of codecs that reorder pictures, without picture headers
    // read: the frames are counted in the order the decoder hands them out.
    void countPicturesOfAvi();
    // The packets' places in the file, the seeking mode and the frame time.
    HRESULT finishIndex();
    // The packets reading passes over whatever it is asked for: its rules
    // applied to the index alone.
    void notePassedOver();
    // Uncompressed AVI frames whose chunks are the packets: they are read
    // from the file by their place, into buffers of a pool (readChunk).
    void readChunksDirectly(const std::string& fileName);
    bool readChunk(AVPacket* packet);
    // The packets and frames of a table, checked against the file and each other.
    bool loadTable(const std::string& fileName, std::string_view table);
    // Streams whose clock starts again or wraps round get timestamps that go on.
    void joinDiscontinuities();
    // MPEG-2 pictures whose headers were damaged are taken as pictures whose
    // headers were lost.
    void forgetDamagedPictureHeaders();
    // MPEG-1/2 B-pictures whose reference before them is missing are no frames.
    void dropUndecodablePictures();
    // MPEG-1/2 pictures are shown in the order their types give, with the
    // times they carry put in that order.
    void placeMpegPictures();
    // Pictures after one their group lost (by its temporal references) are
    // never decoded ('members': the MPEG pictures, in decoding order).
    void markPicturesAfterLostOnes(const std::vector<size_t>& members);
    // H.264 and HEVC alone (no times): the pictures' order counts give the order.
    void placeCountedPictures(const PictureOrderCounts& counts);
    // The stream's frame time in its own time base (at least 1).
    int64_t frameStep() const;
    // Whether an MPEG picture starts a group of pictures, and whether the
    // group starting at 'first' is whole: its temporal references, in
    // showing order, run 0, 1, 2, ...
    bool groupStarts(size_t at) const;
    bool groupIsWhole(size_t first) const;
    // Whether the pictures' own numbering runs on at packet 'at': the group
    // it lies in is whole, or, at a group's start, that one and the one before.
    bool groupRunsOn(size_t at) const;
    // AVI files: the packets read are checked against the file's own chunks.
    // Where the demuxer lost a chunk, cut one short or made packets of what
    // is not a chunk (damaged sizes), the index is made of the chunks, and
    // frames whose data is damaged keep their place and are never decoded.
    void anchorToChunks(const std::string& fileName, std::optional<avi::Mpeg4Order>& pictures);
    // The showing places of the anchored packets whose pictures the demuxer
    // lost ('lost': their indexes), from MPEG-4 headers or from the gaps.
    bool placeMpeg4Pictures(avi::RiffFile& riff, const std::vector<size_t>& lost, int64_t base,
                            std::optional<avi::Mpeg4Order>& pictures);
    void placeLostPictures(const std::vector<size_t>& lost, std::set<int64_t>& shown, int64_t base);
    void restampPackedMpeg4(avi::Mpeg4Order& pictures);
    // The index of a packet read: by a file position only one packet has, or
    // by counting on from such a packet; -1 when unknown. A packet that holds
    // more than its picture is cut to it.
    ptrdiff_t identify(AVPacket& packet);
    // Whether the MPEG picture read ('got': its headers) is the one the table
    // gave its packet: its type, structure, temporal reference and the flags
    // of its group and coding (always where the index was made from the file
    // itself). A picture that is not is never decoded, and the table is
    // known to lie.
    bool agreesWithTable(const MpegPicture& got, size_t index);
    // Whether an MPEG picture read is passed over instead of decoded: it is
    // damaged, not what the table says, or predicted from a picture passed
    // over (which the reading notes as it goes).
    bool passesOver(const IndexedPacket& packet, const MpegPicture& got, bool agrees);
    // The same for pictures of other codecs, whose types are not read.
    bool passesOver(const IndexedPacket& packet);
    // Pictures that lost data are damaged: those the demuxer marked for it
    // ('corrupt': their indexes), but where the mark comes from streams
    // joined, and those after a picture lost whole.
    void markLostData(const std::vector<size_t>& corrupt);
    // The usual step between decode times (0 when too few tell it).
    int64_t usualDecodeStep() const;
    // Gives the first packet after a seek the palette in effect where it lies.
    void attachPalette(AVPacket& packet);

    FormatContext m_format;
    std::string m_failure;
    bool m_formatKnown = false;
    AVStream* m_stream = nullptr;
    int m_streamIndex = -1;
    const AVCodec* m_codec = nullptr;
    libav::Packet m_scratch;
    bool m_byteSeeks = false;   // MPEG streams: seek to the packet's file position
    bool m_seeksByPts = false;  // the demuxer's seeks go by presentation time
    bool m_anchored = false;    // packets are known by file position and size alone
    bool m_countsPictures = false;
    bool m_chunksArePackets = false;  // AVI: every packet is one chunk's data, by place and size
    UniqueFd m_chunkFile;             // open when frames are read by their chunks' places
    libav::BufferPool m_chunkPool;
    bool m_mpegVideo = false;  // MPEG-1/2 video: its pictures' headers are read
    bool m_fromTable = false;
    SharedFlag m_tableDisagreed;
    int64_t m_averageFrameTime = 0;
    std::vector<IndexedPacket> m_packets;  // decoding order
    std::vector<int64_t> m_framePts;       // presentation order: frame n's timestamp
    std::vector<size_t> m_framePacket;     // frame n's packet
    std::vector<bool> m_passedOver;        // by packet: never decoded (see notePassedOver)
    // While indexing: packets where a clock starts again or pictures were
    // lost, and the packets of pictures with parts lost.
    std::vector<size_t> m_joins;
    std::vector<size_t> m_broken;
    std::vector<std::pair<int64_t, size_t>> m_byPosition;  // (file position, packet), sorted
    size_t m_expected = 0;                                 // the packet the next read should give
    bool m_synced = false;        // a packet since the last seek was known for sure
    bool m_fragmentSeen = false;  // the packet read last was the fragment before m_expected
    // Since the last seek: a reference picture was passed over, and no
    // I-picture (other codecs: key picture) has been read since (m_spoilt);
    // or one has, whose open group's leading B-pictures refer to the one
    // passed over (m_leadingSpoilt).
    bool m_spoilt = false;
    bool m_leadingSpoilt = false;
    uint8_t m_lastType = 0;  // the MPEG picture type of the packet read last
    // Other codecs: the time of the key picture that ended the pictures passed
    // over; those shown before it are passed over too.
    int64_t m_leadingBefore = AV_NOPTS_VALUE;
    // Palettes of 8-bit streams come with the packet the demuxer reads after
    // them (the first one, and one after each change). Indexing reads them all,
    // so they are kept, by that packet's file position, and the one in effect
    // goes with the first packet after every seek.
    std::vector<std::pair<int64_t, std::array<uint8_t, AVPALETTE_SIZE>>> m_palettes;
    bool m_paletteDue = false;
};

}  // namespace vx::source
