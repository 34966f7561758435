#include "splitter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <span>

extern "C" {
#include <libavutil/crc.h>
}

#include "backends/avi/mpeg4order.h"
#include "backends/avi/riff.h"
#include "decode.h"
#include "ffmpeg.h"
#include "h264frames.h"
#include "pictureorder.h"
#include "vx/inputfile.h"

namespace vx::source {
namespace {

constexpr size_t kMaxPackets = size_t(1) << 24;
constexpr AVRational kHundredNs{1, 10000000};
// A decode time this far past the one before is a new clock, not a gap (100 ns).
constexpr int64_t kMaxTimestampLeap = int64_t(10) * 10000000;
// A decode time up to this many frames behind the one before, where the
// pictures' own numbering runs on, is a time that lies, not a new clock.
constexpr int64_t kMaxClockSlipFrames = 4;
// The packets after a picture within which a join found by the clock may lie
// (where a picture without a time of its own comes between).
constexpr size_t kJoinMarkReach = 2;
// A decode time this much later than the one before (in the usual steps
// between them) leaves a picture out: a repeated field makes one step half as
// long again, one picture lost twice as long.
constexpr int64_t kLostStepNumerator = 7, kLostStepDenominator = 4;
// Packets of the stream read after a seek without one the index knows.
constexpr int kMaxUnknownAfterSeek = 64;
// Decode-time steps a stream must have for gaps between them to be told.
constexpr size_t kStepsForGaps = 8;
// MPEG slices are numbered by their row from 1; beyond 2800 lines the row
// number continues in the slice itself, which is not looked into.
constexpr int kMaxSliceRow = 0xAF;
constexpr int kMaxPlainRowsHeight = 2800;
// The end of a picture whose last slice is looked for.
constexpr size_t kLastSliceSearch = 64 * 1024;

// The row of the last slice in a packet of MPEG-1/2 video, or 0 when none is
// found near its end.
int lastSliceRow(const uint8_t* data, size_t size) {
    if (!data || size < 4) return 0;
    const size_t stop = size > kLastSliceSearch ? size - kLastSliceSearch : 0;
    for (size_t i = size - 4 + 1; i-- > stop;) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int code = data[i + 3];
        if (code >= 1 && code <= kMaxSliceRow) return code;
    }
    return 0;
}

// Whether the slices of a packet of MPEG-1/2 video run back to an earlier
// row within one picture (a field's picture header starts the rows again),
// or, in MPEG-2, where every row starts a slice, leave a row out: the
// picture holds the rest of another one, joined on where a stream was cut
// and another one (or the same one further on) was put after it, or the
// slices of a picture whose header was lost. 'fromPicture': slices before
// the packet's first picture header (the rest of a picture cut off, which
// the clock tells in multiplexed streams) are not looked at.
bool slicesBroken(const uint8_t* data, size_t size, bool everyRow, bool fromPicture) {
    int row = 0;
    bool counting = !fromPicture;
    if (!data || size < 4) return false;
    // Start codes are found by their 1 byte, which the library finds fast.
    for (const uint8_t* p = data + 2; p < data + size - 1;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(data + size - 1 - p)));
        if (!p) break;
        if (p[-1] == 0 && p[-2] == 0) {
            const int code = p[1];
            if (code == 0) {
                row = 0;
                counting = true;
            } else if (code <= kMaxSliceRow && counting) {
                if (code < row || (everyRow && code > row + 1)) return true;
                row = code;
            }
        }
        ++p;
    }
    return false;
}

// Whether an MPEG-2 picture stops before its last row of macroblocks (a file
// cut or a stream broken off inside it): every row starts a slice there (an
// MPEG-1 slice may run on over several). Interlaced sequences count rows in
// pairs.
bool cutShort(const MpegPicture& picture, const uint8_t* data, size_t size, int height) {
    if (picture.type == 0 || height <= 0 || height > kMaxPlainRowsHeight) return false;
    const int last = lastSliceRow(data, size);
    const bool field = picture.structure == 1 || picture.structure == 2;
    const int rows =
        field ? (height + 31) / 32 : std::min((height + 15) / 16, 2 * ((height + 31) / 32));
    return last > 0 && last < rows;
}

// The MPEG-1/2 picture a packet holds: the one whose headers start it, or
// where it starts with the rest of a picture cut off (a stream joined on
// inside a pack, a seek into a pack), the first one behind that.
MpegPicture pictureInPacket(const uint8_t* data, size_t size) {
    const MpegPicture picture = mpegPictureOf(data, size);
    return picture.type != 0 ? picture : mpegPictureAfterSlices(data, size);
}

bool isMpegVideo(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

}  // namespace

HRESULT MediaSplitter::open(const std::string& fileName, bool movieOnly, std::string_view table) {
    libav::quietLibraries();
    m_failure.clear();
    m_formatKnown = false;
    if (!isRegularInput(fileName)) return fail(VFW_E_INVALID_FILE_FORMAT, "it is no regular file");
    AVFormatContext* f = nullptr;
    if (const int error = avformat_open_input(&f, fileName.c_str(), nullptr, nullptr); error < 0)
        return fail(VFW_E_INVALID_FILE_FORMAT,
                    error == AVERROR_INVALIDDATA ? "its format is not one the readers know"
                                                 : "it cannot be read: " + libav::errorText(error));
    m_format.reset(f);
    m_formatKnown = true;
    // Streams that carry timestamps on some pictures only (MPEG program streams)
    // get the others generated, the same way at indexing and at decoding.
    f->flags |= AVFMT_FLAG_GENPTS;
    if (movieOnly && !std::strstr(f->iformat->name, "mov")) {
        m_formatKnown = false;
        return fail(VFW_E_INVALID_FILE_FORMAT, "it is no QuickTime or MPEG-4 file");
    }
    if (avformat_find_stream_info(f, nullptr) < 0)
        return fail(VFW_E_INVALID_FILE_FORMAT,
                    std::string("its streams cannot be read (") + f->iformat->name + ")");
    m_streamIndex = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_streamIndex < 0) return fail(VFW_E_UNSUPPORTED_STREAM, "the file has no video stream");
    m_stream = f->streams[m_streamIndex];
    m_codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    m_mpegVideo = isMpegVideo(m_stream->codecpar->codec_id);
    const AVCodecParameters* p = m_stream->codecpar;
    const int height = p->height < 0 ? -p->height : p->height;
    if (p->width <= 0 || height <= 0 || p->width > 32767 || height > 32767 ||
        int64_t(p->width) * height > picture::kMaxDecodedPixels)
        return fail(VFW_E_UNSUPPORTED_STREAM, "its pictures' size " + std::to_string(p->width) +
                                                  " x " + std::to_string(height) +
                                                  " is not one the readers take");
    for (AVStream* other : std::span(f->streams, f->nb_streams))
        if (other != m_stream) other->discard = AVDISCARD_ALL;
    m_scratch.reset(av_packet_alloc());
    if (!m_scratch) return E_OUTOFMEMORY;
    // MPEG program and transport streams have no index of their own: their
    // timestamp seeks search the file (and land anywhere before the packet),
    // while the position we noted goes straight there.
    m_byteSeeks =
        !std::strcmp(f->iformat->name, "mpegts") || !std::strcmp(f->iformat->name, "mpeg");
    // MP4 and Matroska seek by presentation time: a key picture's decoding
    // time, earlier when pictures are reordered, lands on the key before it.
    m_seeksByPts =
        std::strstr(f->iformat->name, "mov") || std::strstr(f->iformat->name, "matroska");
    if (!table.empty()) return loadTable(fileName, table) ? finishIndex() : kTableRejected;
    const HRESULT hr = buildIndex(fileName);
    if (SUCCEEDED(hr)) readChunksDirectly(fileName);
    return hr;
}

// What indexing keeps of the stream while it reads the file through, for
// the steps that follow the reading.
struct MediaSplitter::Indexing {
    Indexing(const AVCodecParameters& stream, const char* container)
        : videoAlone(!std::strcmp(container, "mpegvideo")), frameNumbers(stream) {
        if (stream.codec_id == AV_CODEC_ID_MPEG4 && std::strstr(container, "avi")) {
            const size_t size = size_t(std::max(stream.extradata_size, 0));
            mpeg4Pictures.emplace();
            mpeg4Pictures->addHeaders(stream.extradata, size);
            packedMpeg4 = avi::isPackedMpeg4(stream.extradata, size);
        }
        // H.264 and HEVC alone carry no times at all: their pictures' order
        // counts tell the showing order.
        if (!std::strcmp(container, "h264") || !std::strcmp(container, "hevc"))
            orderCounts.emplace(stream);
    }

    // Video alone has no clock to tell where streams were joined: the slices do.
    const bool videoAlone;
    std::optional<PictureOrderCounts> orderCounts;  // H.264 and HEVC alone
    // H.264 pictures tell by their numbers where reference pictures were lost
    // (a file cut out of its middle, damage the demuxer passed over): those
    // after the loss are never decoded, up to the next key picture.
    H264FrameNumbers frameNumbers;
    // MPEG-4 Part 2 in AVI: the pictures' own headers give the showing order
    // of packed streams, whose timestamps the demuxer cannot guess.
    std::optional<avi::Mpeg4Order> mpeg4Pictures;
    bool packedMpeg4 = false;
    std::vector<size_t> corrupt;  // packets the demuxer found data of lost in
};

HRESULT MediaSplitter::buildIndex(const std::string& fileName) {
    const AVCodecParameters& stream = *m_stream->codecpar;
    Indexing indexing(stream, containerName());
    AVPacket* packet = m_scratch.get();
    while (av_read_frame(m_format.get(), packet) >= 0) {
        if (packet->stream_index == m_streamIndex) {
            notePalette(*packet);
            if (m_packets.size() < kMaxPackets) {
                const size_t at = addPacket(*packet, indexing.corrupt);
                if (m_mpegVideo) checkMpegPicture(*packet, at, indexing.videoAlone);
                if (indexing.orderCounts) indexing.orderCounts->add(*packet);
                checkFrameNumbers(*packet, at, indexing.frameNumbers);
                if (indexing.mpeg4Pictures) noteMpeg4Chunk(*packet, at, indexing);
            }
        }
        av_packet_unref(packet);
    }
    if (stream.codec_id == AV_CODEC_ID_MPEG2VIDEO) forgetDamagedPictureHeaders();
    const bool avi = std::strstr(containerName(), "avi") != nullptr;
    if (avi) anchorToChunks(fileName, indexing.mpeg4Pictures);
    if (m_packets.empty())
        return fail(VFW_E_UNSUPPORTED_STREAM, "its video stream holds no pictures");
    if (indexing.packedMpeg4 && indexing.mpeg4Pictures) restampPackedMpeg4(*indexing.mpeg4Pictures);
    if (avi) countPicturesOfAvi();
    if (m_format->iformat->flags & AVFMT_TS_DISCONT) joinDiscontinuities();
    // (Only transport and program streams mark what their parsers put
    // together; other demuxers mark a packet cut short, which the decoder
    // tells as well.)
    if (m_format->iformat->flags & AVFMT_TS_DISCONT) markLostData(indexing.corrupt);
    if (m_mpegVideo) dropUndecodablePictures();
    if (indexing.orderCounts) placeCountedPictures(*indexing.orderCounts);
    // Timestamps that are missing are taken from the decode timestamp, or counted on.
    int64_t last = -1;
    for (IndexedPacket& p : m_packets) {
        if (p.pts == AV_NOPTS_VALUE) p.pts = p.dts != AV_NOPTS_VALUE ? p.dts : last + 1;
        last = std::max(last, p.pts);
    }
    if (m_mpegVideo) placeMpegPictures();
    std::vector<size_t> order(m_packets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return m_packets[a].pts < m_packets[b].pts; });
    for (size_t i : order) {
        if (m_packets[i].discard) continue;
        // Two packets of one timestamp show one picture.
        if (!m_framePts.empty() && m_framePts.back() == m_packets[i].pts) continue;
        m_framePts.push_back(m_packets[i].pts);
        m_framePacket.push_back(i);
    }
    if (m_framePts.empty()) return VFW_E_UNSUPPORTED_STREAM;
    m_packets.front().key = true;  // decoding starts somewhere
    return finishIndex();
}

void MediaSplitter::notePalette(const AVPacket& packet) {
    size_t size = 0;
    const uint8_t* palette = av_packet_get_side_data(&packet, AV_PKT_DATA_PALETTE, &size);
    if (!palette || size < AVPALETTE_SIZE) return;
    m_palettes.emplace_back(packet.pos, std::array<uint8_t, AVPALETTE_SIZE>{});
    std::memcpy(m_palettes.back().second.data(), palette, AVPALETTE_SIZE);
}

size_t MediaSplitter::addPacket(const AVPacket& packet, std::vector<size_t>& corrupt) {
    m_packets.push_back({packet.pts, packet.dts, packet.pos, packet.size,
                         (packet.flags & AV_PKT_FLAG_KEY) != 0,
                         (packet.flags & AV_PKT_FLAG_DISCARD) != 0});
    const size_t at = m_packets.size() - 1;
    if (packet.flags & AV_PKT_FLAG_CORRUPT) corrupt.push_back(at);
    return at;
}

void MediaSplitter::checkMpegPicture(const AVPacket& packet, size_t at, bool videoAlone) {
    const AVCodecParameters& stream = *m_stream->codecpar;
    const bool mpeg2 = stream.codec_id == AV_CODEC_ID_MPEG2VIDEO;
    const size_t size = size_t(packet.size);
    IndexedPacket& p = m_packets[at];
    p.picture = pictureInPacket(packet.data, size);
    // A picture the stream lost the end of. (The transport demuxer's mark of
    // packets that did not follow on is taken once the joins are known: see
    // markLostData.)
    if (mpeg2 && cutShort(p.picture, packet.data, size, stream.height)) m_broken.push_back(at);
    // Slices that run back or leave a row out: a picture made of two (where a
    // picture's header was lost, its slices go with the picture before it; in
    // video alone, where a stream was joined on, which only the slices tell
    // there). (In multiplexed streams rows left out are not looked for: where
    // a stream was joined on inside a pack, the picture that took in the
    // other's first one leaves rows out, and the clock tells that join.)
    if (slicesBroken(packet.data, size, videoAlone && mpeg2 && stream.height <= kMaxPlainRowsHeight,
                     !videoAlone)) {
        m_broken.push_back(at);
        if (videoAlone) m_joins.push_back(at + 1);
    }
}

void MediaSplitter::checkFrameNumbers(const AVPacket& packet, size_t at,
                                      H264FrameNumbers& frameNumbers) {
    if (frameNumbers.active() && frameNumbers.lostBefore(packet.data, size_t(packet.size)))
        m_packets[at].damaged = true;
}

void MediaSplitter::noteMpeg4Chunk(const AVPacket& packet, size_t at, Indexing& indexing) {
    const size_t size = size_t(packet.size);
    if (at == 0 && avi::isPackedMpeg4(packet.data, size)) indexing.packedMpeg4 = true;
    indexing.mpeg4Pictures->addChunk(packet.data, size);
}

// AVI counts time in chunks, in decoding order. Where the codec shows
// pictures in another order (B-frames) and no picture headers were read
// (MPEG-4), the frames are the pictures as the decoder hands them out: each
// chunk keeps its tick, which the key pictures (shown first in their group)
// are found by, and the pictures after a key one are counted. (MPEG-1/2
// pictures are put into order by their types: see placeMpegPictures.)
void MediaSplitter::countPicturesOfAvi() {
    const AVCodecParameters& stream = *m_stream->codecpar;
    if (stream.codec_id == AV_CODEC_ID_MPEG4 || m_mpegVideo || stream.video_delay <= 0) return;
    if (!std::all_of(m_packets.begin(), m_packets.end(),
                     [](const IndexedPacket& p) { return p.dts != AV_NOPTS_VALUE; }))
        return;
    m_countsPictures = true;
    for (IndexedPacket& p : m_packets) p.pts = p.dts;
}

HRESULT MediaSplitter::finishIndex() {
    auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (size_t i = 0; i < m_packets.size(); ++i) {
        if (m_packets[i].pos >= 0) m_byPosition.emplace_back(m_packets[i].pos, i);
    }
    std::stable_sort(m_byPosition.begin(), m_byPosition.end(), byKey);
    // From here on packets are read after seeks, where generated timestamps can
    // differ from those of a reading from the start: they take the index's.
    m_format->flags &= ~AVFMT_FLAG_GENPTS;

    const AVRational rate = av_guess_frame_rate(m_format.get(), m_stream, nullptr);
    if (rate.num > 0 && rate.den > 0) m_averageFrameTime = av_rescale(10000000, rate.den, rate.num);
    if (m_averageFrameTime <= 0 && frameCount() > 1)
        m_averageFrameTime = frameStart(frameCount() - 1) / (frameCount() - 1);
    if (m_averageFrameTime <= 0) m_averageFrameTime = 400000;
    notePassedOver();
    return S_OK;
}

// Decoding for a frame starts at a key packet before it, where the rules'
// state starts afresh in both: reading the index through in order passes
// over what any such reading does (what a table disagreeing with the file
// or a decoder refusing a packet adds is learnt as it comes).
void MediaSplitter::notePassedOver() {
    m_passedOver.assign(m_packets.size(), false);
    for (size_t i = 0; i < m_packets.size(); ++i) {
        const IndexedPacket& e = m_packets[i];
        m_passedOver[i] = m_mpegVideo ? passesOver(e, e.picture, true) : passesOver(e);
    }
    m_spoilt = m_leadingSpoilt = false;
    m_leadingBefore = AV_NOPTS_VALUE;
    m_lastType = 0;
}

namespace {

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
}

// Reads little-endian numbers from a table, refusing to run past its end.
class TableReader {
public:
    explicit TableReader(std::string_view bytes) : m_bytes(bytes) {}
    uint64_t number(int bytes) {
        if (m_at + size_t(bytes) > m_bytes.size()) {
            m_failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(m_bytes[m_at + size_t(i)]);
        m_at += size_t(bytes);
        return v;
    }
    size_t left() const { return m_bytes.size() - m_at; }
    bool ok() const { return !m_failed; }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_failed = false;
};

constexpr size_t kPacketRecord = 8 + 8 + 8 + 4 + 1 + 1 + 1 + 1 + 2;
constexpr size_t kFrameRecord = 4;
constexpr size_t kTableFacts = 8 + 4 + 4 + 4 + 4 + 4 + 1 + 4 + 4;
// The fewest bytes a packet of video takes in a file: a start code and a
// picture header (MPEG-1/2 pictures take more, transport streams 188 at least).
constexpr uint64_t kMinPacketBytes = 8;

uint64_t fileSize(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A CRC-32 of the file's first and last 64 KiB: a file of the same size put in
// the place of the one indexed is told apart by its contents.
uint32_t fileFingerprint(const std::string& fileName) {
    constexpr size_t kPart = 65536;
    UniqueFd fd = openInputFile(fileName);
    if (!fd) return 0;
    const uint64_t size = fileSize(fileName);
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    uint32_t crc = ~0u;
    std::vector<uint8_t> buffer(kPart);
    for (uint64_t at : {uint64_t(0), size > kPart ? size - kPart : uint64_t(0)}) {
        const ssize_t n = ::pread(fd.get(), buffer.data(), kPart, off_t(at));
        if (n > 0) crc = av_crc(table, crc, buffer.data(), size_t(n));
    }
    return ~crc;
}

// The packets of a stream are read in the order they lie in the file.
bool inFileOrder(const std::vector<MediaSplitter::IndexedPacket>& packets) {
    int64_t last = -1;
    for (const MediaSplitter::IndexedPacket& e : packets) {
        if (e.pos < 0) continue;  // a picture of a pack whose first picture has its place
        if (e.pos < last) return false;
        last = e.pos;
    }
    return true;
}

// The frames of the packets: those shown, in the order of their times, one of each time.
std::vector<size_t> framesOf(const std::vector<MediaSplitter::IndexedPacket>& packets) {
    std::vector<size_t> order(packets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
    std::vector<size_t> frames;
    for (size_t i : order) {
        if (packets[i].discard) continue;
        if (!frames.empty() && packets[frames.back()].pts == packets[i].pts) continue;
        frames.push_back(i);
    }
    return frames;
}

// Whether the MPEG-1/2 pictures of a table are placed as their headers place
// them: every picture that is shown comes in the order its type and temporal
// reference give; only a key picture starts decoding; and only what comes
// before the first I-picture, or the B-pictures leading a group whose link to
// the one before is broken, are no frames. The reader checks each picture's
// headers against these when it reads it.
bool mpegPicturesConsistent(const std::vector<MediaSplitter::IndexedPacket>& packets) {
    constexpr uint8_t kI = MpegPicture::kTypeI, kB = MpegPicture::kTypeB;
    constexpr uint8_t kFrameStructure = 3;
    std::vector<size_t> members;
    std::vector<MpegPlace> places;
    size_t firstIntra = packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
        const MediaSplitter::IndexedPacket& e = packets[i];
        const MpegPicture& p = e.picture;
        if (p.type > MpegPicture::kTypeD || p.structure > kFrameStructure) return false;
        // A piece without a picture header of its own is never decoded as a picture.
        if (p.type == 0 && !e.discard && !e.damaged) return false;
        if (e.key && i > 0 && p.type != 0 && p.type != kI) return false;
        if (p.type == kI && firstIntra == packets.size()) firstIntra = i;
        if (p.type == 0) continue;
        members.push_back(i);
        places.push_back({p.type, (p.flags & MpegPicture::kGroupStart) != 0, p.temporalReference});
    }
    if (members.empty()) return true;
    const auto order = mpegShowingOrder(places);
    if (!order) return false;
    for (size_t k = 1; k < order->size(); ++k)
        if (packets[members[(*order)[k]]].pts <= packets[members[(*order)[k - 1]]].pts)
            return false;
    // The group (its first I-picture or its group header) each picture lies in.
    size_t head = firstIntra;
    for (size_t i = firstIntra; i < packets.size(); ++i) {
        const MediaSplitter::IndexedPacket& e = packets[i];
        if (e.picture.flags & MpegPicture::kGroupStart) head = i;
        if (!e.discard) continue;
        const MpegPicture& group = packets[head].picture;
        const bool dropped = (group.flags & MpegPicture::kBrokenLink) ||
                             (head == firstIntra && !(group.flags & MpegPicture::kClosedGroup));
        if (e.picture.type != kB || !dropped || e.pts >= packets[head].pts) return false;
    }
    return true;
}

}  // namespace

std::string MediaSplitter::indexTable(const std::string& fileName) const {
    std::string t;
    const AVCodecParameters* p = m_stream->codecpar;
    putLe(t, fileSize(fileName), 8);
    putLe(t, fileFingerprint(fileName), 4);
    putLe(t, uint32_t(m_streamIndex), 4);
    putLe(t, uint32_t(p->codec_id), 4);
    putLe(t, uint32_t(p->width), 4);
    putLe(t, uint32_t(p->height), 4);
    putLe(t, m_countsPictures ? 1 : 0, 1);
    putLe(t, m_packets.size(), 4);
    putLe(t, m_framePacket.size(), 4);
    t.reserve(t.size() + m_packets.size() * kPacketRecord + m_framePacket.size() * kFrameRecord);
    for (const IndexedPacket& e : m_packets) {
        putLe(t, uint64_t(e.pts), 8);
        putLe(t, uint64_t(e.dts), 8);
        putLe(t, uint64_t(e.pos), 8);
        putLe(t, uint32_t(e.size), 4);
        putLe(t, (e.key ? 1 : 0) | (e.discard ? 2 : 0) | (e.damaged ? 4 : 0) | (e.hidden ? 8 : 0),
              1);
        putLe(t, e.picture.type, 1);
        putLe(t, e.picture.structure, 1);
        putLe(t, e.picture.flags, 1);
        putLe(t, e.picture.temporalReference, 2);
    }
    for (size_t packet : m_framePacket) putLe(t, uint32_t(packet), 4);
    return t;
}

uint64_t MediaSplitter::maxTableBytes(const std::string& fileName) {
    const uint64_t packets =
        std::min<uint64_t>(fileSize(fileName) / kMinPacketBytes + 1, kMaxPackets);
    return kTableFacts + packets * (kPacketRecord + kFrameRecord);
}

std::optional<MediaSplitter::Table> MediaSplitter::parseTable(std::string_view bytes,
                                                              const TableFacts& facts) {
    TableReader r(bytes);
    const uint64_t mediaSize = r.number(8);
    // The table must be of this file as it is now, read the way it is read now.
    if (mediaSize != facts.mediaSize || r.number(4) != facts.fingerprint ||
        r.number(4) != facts.streamIndex || r.number(4) != facts.codecId ||
        r.number(4) != facts.width || r.number(4) != facts.height)
        return std::nullopt;
    Table t;
    t.countsPictures = r.number(1) != 0;
    const uint64_t packets = r.number(4), frames = r.number(4);
    // The counts must match the bytes there are: nothing is made for what is not there.
    if (!r.ok() || packets == 0 || frames == 0 || packets > kMaxPackets || frames > packets ||
        r.left() != packets * kPacketRecord + frames * kFrameRecord)
        return std::nullopt;
    t.packets.resize(packets);
    for (IndexedPacket& e : t.packets) {
        e.pts = int64_t(r.number(8));
        e.dts = int64_t(r.number(8));
        e.pos = int64_t(r.number(8));
        e.size = int(int32_t(r.number(4)));
        const auto flags = uint8_t(r.number(1));
        e.key = flags & 1;
        e.discard = flags & 2;
        e.damaged = flags & 4;
        e.hidden = flags & 8;
        e.picture.type = uint8_t(r.number(1));
        e.picture.structure = uint8_t(r.number(1));
        e.picture.flags = uint8_t(r.number(1));
        e.picture.temporalReference = uint16_t(r.number(2));
        // Every packet has a timestamp and, where its place is known, lies
        // inside the file.
        if (e.pts == AV_NOPTS_VALUE || e.pos < -1 || e.size < 0 ||
            (e.pos >= 0 && uint64_t(e.pos) + uint64_t(e.size) > mediaSize))
            return std::nullopt;
    }
    t.framePacket.resize(frames);
    t.framePts.resize(frames);
    std::vector<bool> used(packets, false);
    for (size_t n = 0; n < frames; ++n) {
        const uint64_t packet = r.number(4);
        if (packet >= packets || used[packet] || t.packets[packet].discard) return std::nullopt;
        used[packet] = true;
        t.framePacket[n] = size_t(packet);
        t.framePts[n] = t.packets[packet].pts;
        // Frames in showing order: their timestamps rise.
        if (n > 0 && t.framePts[n] <= t.framePts[n - 1]) return std::nullopt;
    }
    if (!r.ok() || !t.packets.front().key) return std::nullopt;
    // What the table says must be what indexing would have made of it: the
    // packets in the order of the file, every picture that is shown a frame,
    // and MPEG pictures in the order their own headers give.
    if (!inFileOrder(t.packets) || framesOf(t.packets) != t.framePacket) return std::nullopt;
    if (isMpegVideo(AVCodecID(facts.codecId)) && !mpegPicturesConsistent(t.packets))
        return std::nullopt;
    return t;
}

bool MediaSplitter::loadTable(const std::string& fileName, std::string_view table) {
    const AVCodecParameters* p = m_stream->codecpar;
    auto t =
        parseTable(table, {fileSize(fileName), fileFingerprint(fileName), uint32_t(m_streamIndex),
                           uint32_t(p->codec_id), uint32_t(p->width), uint32_t(p->height)});
    if (!t) return false;
    m_packets = std::move(t->packets);
    m_framePacket = std::move(t->framePacket);
    m_framePts = std::move(t->framePts);
    m_countsPictures = t->countsPictures;
    m_fromTable = true;
    return true;
}

void MediaSplitter::markLostData(const std::vector<size_t>& corrupt) {
    auto nearJoin = [&](size_t i) {
        return std::any_of(m_joins.begin(), m_joins.end(), [&](size_t j) {
            return j + kJoinMarkReach >= i && j <= i + kJoinMarkReach;
        });
    };
    // A transport stream that lost packets of the video (sync lost, a
    // counter that skips) marks the picture the demuxer put together from
    // what was left: the stream's parser hands the mark on with the picture
    // after that one, so both are taken. The picture is never decoded, nor
    // (as the reading sees to) the pictures predicted from it. The counter
    // also skips where two streams were joined (a whole picture on either
    // side gets the mark): none is taken there.
    std::vector<size_t> damaged;
    for (size_t c : corrupt) {
        if (nearJoin(c)) continue;
        if (c > 0) damaged.push_back(c - 1);
        damaged.push_back(c);
    }
    // A picture lost whole leaves its decode time out; the pictures after
    // it up to the next key picture may be predicted from it. That holds
    // where the gap was taken for a join as well (a stream cut and joined on
    // after a key picture, or damage the demuxer passed over): only a key
    // picture starts afresh. (MPEG-1/2 pictures tell their losses by their
    // own numbering instead.)
    const int64_t usual = m_mpegVideo ? 0 : usualDecodeStep();
    if (usual > 0) {
        int64_t last = AV_NOPTS_VALUE;
        bool lost = false;
        for (size_t i = 0; i < m_packets.size(); ++i) {
            const int64_t dts = m_packets[i].dts;
            if (m_packets[i].key) lost = false;
            if (dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE &&
                (dts - last) * kLostStepDenominator >= usual * kLostStepNumerator)
                lost = !m_packets[i].key;
            if (lost) damaged.push_back(i);
            if (dts != AV_NOPTS_VALUE) last = dts;
        }
    }
    // MPEG-1/2 pictures go with those that lost parts otherwise, whose
    // followers the index marks as well.
    for (size_t d : damaged) {
        if (m_mpegVideo)
            m_broken.push_back(d);
        else
            m_packets[d].damaged = true;
    }
}

void MediaSplitter::forgetDamagedPictureHeaders() {
    // Every MPEG-2 picture header is followed by its coding extension. In a
    // stream that has them, a header without one, or of a type MPEG-2 does
    // not know, was damaged: its type and number tell nothing, and taking
    // them would put the pictures around it out of their order. It is a
    // picture whose header was lost. (A stream labelled MPEG-2 that holds
    // MPEG-1 pictures has no extensions at all.)
    const bool extensions = std::any_of(
        m_packets.begin(), m_packets.end(),
        [](const IndexedPacket& p) { return p.picture.type != 0 && p.picture.structure != 0; });
    if (!extensions) return;
    // (A group's header before it is whole: the group still starts there.)
    constexpr uint8_t kGroupFlags =
        MpegPicture::kGroupStart | MpegPicture::kClosedGroup | MpegPicture::kBrokenLink;
    for (IndexedPacket& p : m_packets) {
        MpegPicture& picture = p.picture;
        if (picture.type != 0 && (picture.structure == 0 || picture.type > MpegPicture::kTypeB))
            picture = {.flags = uint8_t(picture.flags & kGroupFlags)};
    }
}

void MediaSplitter::dropUndecodablePictures() {
    // The B-pictures that lead a group of pictures (shown before its I-picture)
    // are predicted from the group before. Where there is none, as in the
    // first open group of a cut file, or where the group says its link to the
    // one before is broken (edited), they cannot be made: no decoder shows
    // them rightly, so they are no frames. A file cut anywhere starts with
    // pictures (or pieces of them) before its first I-picture, which nothing
    // can be decoded from: no frames either.
    //
    // Where streams were joined, the pictures after the join up to its first
    // I-picture, and the B-pictures leading that one's group, refer to
    // pictures of the other stream: decoders show something for them, so
    // they keep their frames, but they are never decoded and are reported
    // missing instead of shown wrongly.
    //
    // A picture with parts lost is never decoded either; when others are
    // predicted from it, they are damaged as after a join.
    const bool anyIntra = std::any_of(m_packets.begin(), m_packets.end(),
                                      [](const IndexedPacket& p) { return p.picture.type == 1; });
    if (!anyIntra) return;
    for (size_t b : m_broken) {
        m_packets[b].damaged = true;
        const uint8_t type = m_packets[b].picture.type;
        if ((type == 1 || type == 2) && b + 1 < m_packets.size()) m_joins.push_back(b + 1);
    }
    std::sort(m_joins.begin(), m_joins.end());
    m_joins.erase(std::unique(m_joins.begin(), m_joins.end()), m_joins.end());
    enum class Before { nothing, start, join } before = Before::start;
    bool leadingDropped = false, leadingDamaged = false;
    int64_t groupPts = AV_NOPTS_VALUE;
    auto join = m_joins.begin();
    for (size_t i = 0; i < m_packets.size(); ++i) {
        IndexedPacket& p = m_packets[i];
        const MpegPicture& pic = p.picture;
        if (join != m_joins.end() && *join == i) {
            // (A clock that jumps before the first I-picture changes nothing there.)
            if (before != Before::start) before = Before::join;
            ++join;
        }
        if (before != Before::nothing) {
            if (pic.type != 1) {
                (before == Before::start ? p.discard : p.damaged) = true;
                continue;
            }
            const bool open = !(pic.flags & MpegPicture::kClosedGroup);
            leadingDropped = before == Before::start && open;
            leadingDamaged = before == Before::join && open;
            before = Before::nothing;
            groupPts = p.pts;
            continue;
        }
        if (pic.flags & MpegPicture::kGroupStart) {
            leadingDropped = (pic.flags & MpegPicture::kBrokenLink) != 0;
            leadingDamaged = false;
            groupPts = p.pts;
        } else if (pic.type == 1 || pic.type == 2) {
            leadingDropped = leadingDamaged = false;
        } else if (pic.type == 3 && p.pts != AV_NOPTS_VALUE && groupPts != AV_NOPTS_VALUE &&
                   p.pts < groupPts) {
            if (leadingDropped) p.discard = true;
            if (leadingDamaged) p.damaged = true;
        }
    }
}

void MediaSplitter::markPicturesAfterLostOnes(const std::vector<size_t>& members) {
    // A group of pictures can tell that it lost a picture (damage the demuxer
    // passed over, a picture whose header was destroyed): its temporal
    // references leave a number out, or a B-picture comes later in showing
    // order than every reference picture decoded before it, so the one it is
    // predicted from in the future was lost. A lost picture may have been a
    // reference picture: the pictures shown after it in its group (but an
    // I-picture), and the B-pictures leading the next group when that one is
    // open, are never decoded and are reported missing.
    constexpr uint8_t kI = MpegPicture::kTypeI, kB = MpegPicture::kTypeB;
    auto starts = [&](size_t k) { return groupStarts(members[k]); };
    auto picture = [&](size_t k) -> const MpegPicture& { return m_packets[members[k]].picture; };
    bool previousLost = false;
    for (size_t first = 0; first < members.size();) {
        size_t end = first + 1;
        while (end < members.size() && !starts(end)) ++end;
        if (!starts(first)) {
            first = end;
            continue;
        }
        const MpegPicture& head = picture(first);
        std::set<uint16_t> references;
        for (size_t k = first; k < end; ++k) references.insert(picture(k).temporalReference);
        if (references.size() != end - first) {  // numbers that repeat tell nothing
            previousLost = false;
            first = end;
            continue;
        }
        // The first number left out below the highest one.
        std::optional<uint16_t> lostAt;
        uint16_t expected = *references.begin();
        for (uint16_t r : references) {
            if (r != expected) {
                lostAt = expected;
                break;
            }
            ++expected;
        }
        int lastReference = -1;
        for (size_t k = first; k < end; ++k) {
            const MpegPicture& p = picture(k);
            const bool leading = p.type == kB && p.temporalReference < head.temporalReference;
            if (p.type != kB)
                lastReference = p.temporalReference;
            else if (int(p.temporalReference) > lastReference &&
                     (!lostAt || p.temporalReference < *lostAt))
                lostAt = p.temporalReference;
            const bool afterLost = lostAt && p.type != kI && p.temporalReference >= *lostAt;
            const bool leadingAfterLost =
                leading && previousLost && !(head.flags & MpegPicture::kClosedGroup);
            if (afterLost || leadingAfterLost) m_packets[members[k]].damaged = true;
        }
        previousLost = lostAt.has_value();
        first = end;
    }
}

bool MediaSplitter::groupStarts(size_t at) const {
    return (m_packets[at].picture.flags & MpegPicture::kGroupStart) != 0;
}

bool MediaSplitter::groupIsWhole(size_t first) const {
    size_t end = first + 1;
    while (end < m_packets.size() && !groupStarts(end)) ++end;
    std::vector<uint8_t> types;
    for (size_t i = first; i < end; ++i) types.push_back(m_packets[i].picture.type);
    const auto order = mpegShowingOrder(types);
    if (!order) return false;
    // Shown in order, the group's pictures are numbered 0, 1, 2, ...
    for (size_t k = 0; k < order->size(); ++k)
        if (m_packets[first + (*order)[k]].picture.temporalReference != k) return false;
    return true;
}

bool MediaSplitter::groupRunsOn(size_t at) const {
    size_t first = at;
    while (first > 0 && !groupStarts(first)) --first;
    if (!groupStarts(first)) return false;
    if (first < at) return groupIsWhole(first);
    // At a group's start: the group before it and this one.
    if (at == 0) return false;
    size_t before = at - 1;
    while (before > 0 && !groupStarts(before)) --before;
    return groupStarts(before) && groupIsWhole(before) && groupIsWhole(at);
}

int64_t MediaSplitter::frameStep() const {
    const AVRational rate = av_guess_frame_rate(m_format.get(), m_stream, nullptr);
    const int64_t step = rate.num > 0 && rate.den > 0
                             ? av_rescale_q(1, AVRational{rate.den, rate.num}, m_stream->time_base)
                             : 1;
    return std::max<int64_t>(step, 1);
}

void MediaSplitter::placeMpegPictures() {
    // The pictures' times are only a hint: where a stream's times put
    // pictures in another order than their types do (a B-picture carrying
    // its reference's time, two pictures of one time), or carry none that
    // tell the order (AVI), every picture keeps its place all the same.
    std::vector<size_t> members;
    std::vector<MpegPlace> places;
    bool groupStart = false;  // a group started at a picture whose header was lost
    for (size_t i = 0; i < m_packets.size(); ++i) {
        const MpegPicture& picture = m_packets[i].picture;
        groupStart = groupStart || (picture.flags & MpegPicture::kGroupStart) != 0;
        if (picture.type == 0) {
            // A piece of a picture before the first whole one is no frame;
            // a picture whose header was lost (damage) keeps its time and
            // is never decoded: its slices would go into another picture.
            if (!m_packets[i].discard) m_packets[i].damaged = true;
            continue;
        }
        members.push_back(i);
        places.push_back({picture.type, groupStart, picture.temporalReference});
        groupStart = false;
    }
    const auto order = mpegShowingOrder(places);
    if (!order) return;  // a picture whose type is not known: its time is all there is
    markPicturesAfterLostOnes(members);
    std::vector<int64_t> times(members.size());
    for (size_t k = 0; k < members.size(); ++k) times[k] = m_packets[members[k]].pts;
    placeTimes(times, *order, frameStep());
    for (size_t k = 0; k < members.size(); ++k) m_packets[members[k]].pts = times[k];
}

void MediaSplitter::placeCountedPictures(const PictureOrderCounts& counts) {
    const bool untimed = std::all_of(
        m_packets.begin(), m_packets.end(),
        [](const IndexedPacket& p) { return p.pts == AV_NOPTS_VALUE && p.dts == AV_NOPTS_VALUE; });
    if (!untimed) return;
    const auto order = counts.showingOrder();
    if (!order || order->size() != m_packets.size()) return;  // shown as decoded
    // Frames one frame time apart, in the order the counts give.
    const int64_t step = frameStep();
    for (size_t k = 0; k < order->size(); ++k) m_packets[(*order)[k]].pts = int64_t(k) * step;
}

int64_t MediaSplitter::usualDecodeStep() const {
    std::vector<int64_t> steps;
    for (size_t i = 1; i < m_packets.size(); ++i)
        if (m_packets[i].dts != AV_NOPTS_VALUE && m_packets[i - 1].dts != AV_NOPTS_VALUE &&
            m_packets[i].dts > m_packets[i - 1].dts)
            steps.push_back(m_packets[i].dts - m_packets[i - 1].dts);
    if (steps.size() < kStepsForGaps) return 0;
    std::nth_element(steps.begin(), steps.begin() + ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

void MediaSplitter::joinDiscontinuities() {
    // MPEG streams may start their clock again (streams cut and joined, a
    // PCR discontinuity) or wrap it round after 2^33 ticks. Decoding order is
    // the truth there: where a decode time runs backwards or leaps ahead, the
    // timestamps from there on are moved to follow the ones before.
    const int64_t leap = av_rescale_q(kMaxTimestampLeap, kHundredNs, m_stream->time_base);
    const int64_t step = frameStep();
    const int64_t slip = kMaxClockSlipFrames * step;
    // A stream broken off and going on later (a piece cut out, damage the
    // demuxer passed over) keeps its clock, but its decode times leap further
    // than the pictures between would take: the pictures after the gap until
    // the next I-picture refer to pictures that are not there. The usual
    // step between decode times is the stream's own (a repeated field makes
    // one half as long again).
    const int64_t usual = usualDecodeStep();
    int64_t offset = 0, last = AV_NOPTS_VALUE, shown = AV_NOPTS_VALUE;
    size_t lastAt = 0;     // the packet of the last decode time
    size_t lastTimed = 0;  // the last packet with a time of its own
    // Pictures without a time of their own between the last one with a time
    // and the one that tells the join (a picture whose header went with what
    // came before) lie after it: the join is placed before them.
    auto joinAfter = [this](size_t at) {
        if (m_joins.empty() || m_joins.back() < at) m_joins.push_back(at);
    };
    for (size_t i = 0; i < m_packets.size(); ++i) {
        IndexedPacket& p = m_packets[i];
        // A picture is decoded after the one before it and shown no earlier
        // than it is decoded: a decode time (or, without one, a presentation
        // time) before the last decode time, or far past it, is a new clock.
        // Presentation times of reordered pictures run back and forth above
        // that. The new clock starts after every picture shown before it, so
        // that no two pictures share a time.
        const int64_t own = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
        if (own != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
            const int64_t moved = own + offset;
            const bool back = moved < last;
            const bool far = moved > last + leap;
            const bool gap = !back && !far && usual > 0 && p.dts != AV_NOPTS_VALUE &&
                             moved - last > int64_t(i - lastAt) * usual * 3 / 2 + usual / 2;
            // Where the pictures' own numbering runs on, nothing was lost or
            // joined inside a group, whatever the times say: a time a little
            // behind is a time that lies (the pictures are put in order by
            // their types later), one far off a clock that started again.
            // Between two whole groups a time a little behind lies as well;
            // a clock far off or a gap there is a join or a cut (of whole
            // groups), which only the times tell.
            const bool vouched = (back || far || gap) && groupRunsOn(i);
            const bool between = groupStarts(i);
            if (back && vouched && moved >= last - slip) {
                // A time that lies: the stream goes on.
            } else if (back || far) {
                offset += std::max(last, shown) + step - moved;
                // A stream cut inside a pack and another put after it: the
                // rest of the cut pack takes in the other's first pictures,
                // which then carry the time of the pack. The group's first
                // I-picture right before the new clock is the other's.
                const MpegPicture& before = m_packets[i - 1].picture;
                if (!vouched || between)
                    joinAfter(before.type == 1 && (before.flags & MpegPicture::kGroupStart)
                                  ? i - 1
                                  : lastTimed + 1);
            } else if (gap && (!vouched || between)) {
                // (The picture before the gap may itself end in what follows it.)
                joinAfter(lastTimed + 1);
            }
        }
        if (own != AV_NOPTS_VALUE) lastTimed = i;
        if (p.dts != AV_NOPTS_VALUE) {
            p.dts += offset;
            last = p.dts;
            lastAt = i;
        }
        if (p.pts != AV_NOPTS_VALUE) {
            p.pts += offset;
            shown = shown == AV_NOPTS_VALUE ? p.pts : std::max(shown, p.pts);
        }
    }
}

void MediaSplitter::anchorToChunks(const std::string& fileName,
                                   std::optional<avi::Mpeg4Order>& pictures) {
    std::unique_ptr<avi::RiffFile> riff;
    try {
        riff = std::make_unique<avi::RiffFile>(fileName);
    } catch (const std::exception&) {
        return;  // the demuxer's reading is all there is
    }
    // The demuxer makes one stream of each stream list, in order (a DV file
    // whose one stream carries sound too is left to it).
    const std::vector<avi::Stream>& streams = riff->streams();
    if (streams.size() != m_format->nb_streams || size_t(m_streamIndex) >= streams.size()) return;
    const avi::Stream& video = streams[size_t(m_streamIndex)];
    if (video.header.fccType != avi::fourcc("vids") || video.header.dwSampleSize != 0) return;

    // The demuxer's position of a packet is that of its chunk's data.
    std::map<int64_t, size_t> byPosition;
    for (size_t i = 0; i < m_packets.size(); ++i) byPosition.emplace(m_packets[i].pos, i);
    auto packetOf = [&](const avi::Chunk& c) -> ptrdiff_t {
        auto it = byPosition.find(int64_t(c.offset));
        return !c.damaged && it != byPosition.end() && m_packets[it->second].size == int64_t(c.size)
                   ? ptrdiff_t(it->second)
                   : -1;
    };
    size_t matched = 0, expected = 0;
    ptrdiff_t firstChunk = -1, firstPacket = -1;
    for (size_t c = 0; c < video.chunks.size(); ++c) {
        const ptrdiff_t p = packetOf(video.chunks[c]);
        if (p >= 0) {
            ++matched;
            if (firstPacket < 0) {
                firstChunk = ptrdiff_t(c);
                firstPacket = p;
            }
        }
        if (video.chunks[c].size > 0 || p >= 0) ++expected;
    }
    // As it should be: every packet a chunk and every chunk a packet.
    if (matched == m_packets.size() && matched == expected) {
        m_chunksArePackets = true;
        return;
    }
    if (firstPacket < 0 || m_packets[size_t(firstPacket)].dts == AV_NOPTS_VALUE) return;

    // AVI counts time in chunks: chunk c is decoded at tick base + c.
    const int64_t base = m_packets[size_t(firstPacket)].dts - firstChunk;
    std::vector<IndexedPacket> anchored;
    anchored.reserve(expected);
    bool spoilt = false;       // a damaged packet came since the last key packet
    std::set<int64_t> shown;   // the timestamps of the pictures read whole
    std::vector<size_t> lost;  // the packets the demuxer did not make
    for (size_t c = 0; c < video.chunks.size(); ++c) {
        const avi::Chunk& chunk = video.chunks[c];
        const ptrdiff_t p = packetOf(chunk);
        if (chunk.size == 0 && p < 0) continue;  // a dropped frame
        const int64_t tick = base + int64_t(c);
        IndexedPacket e{tick, tick, int64_t(chunk.offset), int(chunk.size), chunk.key};
        if (p >= 0) {
            e = m_packets[size_t(p)];
            // Pictures shown later than decoded keep their distance.
            if (e.pts != AV_NOPTS_VALUE && e.dts != AV_NOPTS_VALUE)
                e.pts += tick - e.dts;
            else
                e.pts = tick;
            e.dts = tick;
            shown.insert(e.pts);
        } else {
            e.damaged = true;
            lost.push_back(anchored.size());
        }
        // The pictures after a damaged one refer to it, up to the next key picture.
        if (e.key && !e.damaged) spoilt = false;
        e.damaged = e.damaged || spoilt;
        spoilt = e.damaged;
        anchored.push_back(e);
    }
    m_packets = std::move(anchored);
    m_anchored = m_chunksArePackets = true;
    if (!pictures || !placeMpeg4Pictures(*riff, lost, base, pictures))
        placeLostPictures(lost, shown, base);
}

// MPEG-4: the showing order follows from the pictures' own headers; a lost
// chunk is shown where it comes, as the AVI reader ("V") shows it.
bool MediaSplitter::placeMpeg4Pictures(avi::RiffFile& riff, const std::vector<size_t>& lost,
                                       int64_t base, std::optional<avi::Mpeg4Order>& pictures) {
    const AVCodecParameters* par = m_stream->codecpar;
    pictures.emplace();
    pictures->addHeaders(par->extradata, size_t(std::max(par->extradata_size, 0)));
    std::vector<int32_t> lostFrame(m_packets.size(), -1);
    std::vector<uint8_t> data;
    size_t next = 0;  // in 'lost'
    for (size_t i = 0; i < m_packets.size(); ++i) {
        const IndexedPacket& e = m_packets[i];
        const bool isLost = next < lost.size() && lost[next] == i;
        next += isLost;
        if (!isLost && riff.read({uint64_t(e.pos), uint32_t(e.size), e.key}, data)) {
            pictures->addChunk(data.data(), data.size());
        } else {
            pictures->addMissingChunk();
            lostFrame[i] = int32_t(pictures->frames().size()) - 1;
        }
    }
    pictures->finish();
    const std::vector<int32_t>& made = pictures->chunkPictures();
    if (!pictures->valid() || made.size() != m_packets.size()) return false;
    // A B-picture that refers to a picture of a damaged chunk is damaged too
    // (it may come after the next key picture, where the damage ended).
    const std::vector<avi::Mpeg4Picture>& all = pictures->pictures();
    for (size_t i = 0; i < m_packets.size(); ++i) {
        if (made[i] < 0) continue;
        const int32_t reference = all[size_t(made[i])].reference;
        if (reference >= 0 && all[size_t(reference)].chunk < m_packets.size() &&
            m_packets[all[size_t(reference)].chunk].damaged)
            m_packets[i].damaged = true;
    }
    for (size_t i = 0; i < m_packets.size(); ++i) {
        IndexedPacket& e = m_packets[i];
        if (lostFrame[i] >= 0) {
            e.pts = base + lostFrame[i];
        } else if (made[i] >= 0 && pictures->frameOf(made[i]) >= 0) {
            e.pts = base + pictures->frameOf(made[i]);
            // A reference picture whose place a lost chunk before it left
            // unknown is decoded for the pictures after it, never shown.
            e.hidden = !pictures->placeKnown(made[i]);
        } else {
            e.discard = true;
        }
    }
    pictures.reset();  // done: the packed-stream stamps are these
    return true;
}

// Other codecs: a lost picture is shown at its tick unless another is (a
// picture shown later than decoded); it then takes the first place no other
// picture has.
void MediaSplitter::placeLostPictures(const std::vector<size_t>& lost, std::set<int64_t>& shown,
                                      int64_t base) {
    int64_t hole = shown.empty() ? base : *shown.begin();
    for (size_t i : lost) {
        IndexedPacket& e = m_packets[i];
        if (shown.insert(e.pts).second) continue;
        while (shown.count(hole)) ++hole;
        e.pts = hole;
        shown.insert(hole);
    }
}

// A decoder given a packed stream chunk by chunk makes one picture of each
// chunk: the first of a packed pair from its chunk, the second from the
// placeholder after it. Each chunk's timestamp becomes its picture's frame
// (AVI counts time in frames); chunks that make none are never shown.
void MediaSplitter::restampPackedMpeg4(avi::Mpeg4Order& pictures) {
    pictures.finish();
    const std::vector<int32_t>& made = pictures.chunkPictures();
    if (!pictures.valid() || made.size() != m_packets.size()) return;
    const int64_t first = m_packets.front().dts != AV_NOPTS_VALUE ? m_packets.front().dts : 0;
    for (size_t i = 0; i < m_packets.size(); ++i) {
        if (made[i] < 0)
            m_packets[i].discard = true;
        else
            m_packets[i].pts = first + pictures.frameOf(made[i]);
    }
}

int64_t MediaSplitter::frameStart(LONG frame) const {
    return av_rescale_q(m_framePts[size_t(frame)] - m_framePts.front(), m_stream->time_base,
                        kHundredNs);
}

int64_t MediaSplitter::frameStop(LONG frame) const {
    if (frame + 1 < frameCount()) return frameStart(frame + 1);
    return frameStart(frame) + m_averageFrameTime;
}

LONG MediaSplitter::frameAt(int64_t time) const {
    if (m_framePts.empty()) return -1;
    // Rounded down: in a time base of one tick per frame (AVI) the middle of
    // frame a would round up to frame a + 1.
    const int64_t pts =
        m_framePts.front() + av_rescale_q_rnd(std::max<int64_t>(time, 0), kHundredNs,
                                              m_stream->time_base, AV_ROUND_DOWN);
    auto it = std::upper_bound(m_framePts.begin(), m_framePts.end(), pts);
    return it == m_framePts.begin() ? 0 : LONG(it - m_framePts.begin() - 1);
}

LONG MediaSplitter::frameOfPts(int64_t pts) const {
    auto it = std::lower_bound(m_framePts.begin(), m_framePts.end(), pts);
    return it != m_framePts.end() && *it == pts ? LONG(it - m_framePts.begin()) : -1;
}

size_t MediaSplitter::keyPacketFor(LONG frame) const {
    const int64_t target = m_framePts[size_t(frame)];
    size_t key = m_framePacket[size_t(frame)];
    while (key > 0 && !(m_packets[key].key && m_packets[key].pts <= target)) --key;
    return key;
}

size_t MediaSplitter::keyPacketBefore(size_t packet) const {
    if (packet == 0) return 0;
    do --packet;
    while (packet > 0 && !m_packets[packet].key);
    return packet;
}

ptrdiff_t MediaSplitter::identify(AVPacket& packet) {
    if (m_anchored) {
        auto it = std::lower_bound(
            m_byPosition.begin(), m_byPosition.end(), packet.pos,
            [](const std::pair<int64_t, size_t>& e, int64_t key) { return e.first < key; });
        if (it == m_byPosition.end() || it->first != packet.pos) return -1;
        const IndexedPacket& p = m_packets[it->second];
        return p.size == packet.size && !p.damaged ? ptrdiff_t(it->second) : -1;
    }
    if (packet.pos >= 0) {
        // In MPEG streams several pictures share the position of their pack;
        // only the first carries it, the others come without one.
        auto it = std::lower_bound(
            m_byPosition.begin(), m_byPosition.end(), packet.pos,
            [](const std::pair<int64_t, size_t>& e, int64_t key) { return e.first < key; });
        if (it != m_byPosition.end() && it->first == packet.pos &&
            (it + 1 == m_byPosition.end() || (it + 1)->first != packet.pos)) {
            const int size = m_packets[it->second].size;
            if (m_synced || size == packet.size) return ptrdiff_t(it->second);
            // Right after a seek a parser hands out what lies between the
            // seek point and the next picture either as a packet of its own,
            // with the position of the packet that follows (which then comes
            // without one), or joined to the front of that packet: only the
            // sizes tell them apart. A joined packet is cut to its picture,
            // which begins with a start code.
            if (packet.size > size && size >= 3) {
                uint8_t* tail = packet.data + (packet.size - size);
                if (tail[0] == 0 && tail[1] == 0 && tail[2] == 1) {
                    packet.data = tail;
                    packet.size = size;
                    return ptrdiff_t(it->second);
                }
            }
            m_expected = it->second;
            m_fragmentSeen = true;
            return -1;
        }
    }
    if (m_fragmentSeen) {
        m_fragmentSeen = false;
        if (m_packets[m_expected].size == packet.size) return ptrdiff_t(m_expected);
    }
    // Without positions at all the seek itself is trusted.
    return m_synced || m_byPosition.empty() ? ptrdiff_t(m_expected) : -1;
}

bool MediaSplitter::seekToPacket(size_t packet) {
    m_synced = m_fragmentSeen = false;
    m_spoilt = m_leadingSpoilt = false;  // decoding starts afresh from a key picture
    m_leadingBefore = AV_NOPTS_VALUE;
    m_paletteDue = !m_palettes.empty();
    if (m_chunkFile) {
        m_expected = packet;
        return true;
    }
    AVFormatContext* f = m_format.get();
    if (m_byteSeeks) {
        // The pack where the packet's data starts: the last packet at or before
        // it that carries a position.
        size_t start = packet;
        while (start > 0 && m_packets[start].pos < 0) --start;
        m_expected = start;
        if (m_packets[start].pos >= 0 &&
            av_seek_frame(f, m_streamIndex, m_packets[start].pos, AVSEEK_FLAG_BYTE) >= 0)
            return true;
    }
    m_expected = packet;
    const IndexedPacket& p = m_packets[packet];
    const int64_t ts =
        (m_seeksByPts && p.pts != AV_NOPTS_VALUE) || p.dts == AV_NOPTS_VALUE ? p.pts : p.dts;
    return av_seek_frame(f, m_streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
           avformat_seek_file(f, m_streamIndex, INT64_MIN, ts, ts, 0) >= 0 ||
           av_seek_frame(f, m_streamIndex, 0, AVSEEK_FLAG_BYTE) >= 0;
}

void MediaSplitter::attachPalette(AVPacket& packet) {
    m_paletteDue = false;
    size_t size = 0;
    if (av_packet_get_side_data(&packet, AV_PKT_DATA_PALETTE, &size)) return;  // its own
    // The last palette that came before the packet; the first one for a packet
    // the file gives no position.
    auto inEffect = m_palettes.begin();
    for (auto it = m_palettes.begin(); it != m_palettes.end(); ++it)
        if (packet.pos >= 0 && it->first <= packet.pos) inEffect = it;
    if (uint8_t* data = av_packet_new_side_data(&packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE))
        std::memcpy(data, inEffect->second.data(), AVPALETTE_SIZE);
}

bool MediaSplitter::agreesWithTable(const MpegPicture& got, size_t index) {
    const MpegPicture& want = m_packets[index].picture;
    // A packet right after a seek may hold only what is left of the picture
    // before it: without a picture header nothing is told. (A packet the
    // table calls a piece is never shown: it is not looked at.)
    if (!m_fromTable || want.type == 0 || got.type == 0) return true;
    if (got.type == want.type && got.structure == want.structure &&
        got.temporalReference == want.temporalReference && got.flags == want.flags)
        return true;
    m_tableDisagreed.set();
    return false;
}

bool MediaSplitter::passesOver(const IndexedPacket& e) {
    // Without the pictures' types any picture after one passed over may be
    // predicted from it, up to the next key picture; and those decoded after
    // that one but shown before it may be too.
    if (e.damaged || (m_spoilt && !e.key)) {
        m_spoilt = true;
        return true;
    }
    if (m_leadingBefore != AV_NOPTS_VALUE && e.pts < m_leadingBefore) return true;
    if (e.key) {
        m_leadingBefore = m_spoilt ? e.pts : AV_NOPTS_VALUE;
        m_spoilt = false;
    }
    return false;
}

bool MediaSplitter::passesOver(const IndexedPacket& e, const MpegPicture& got, bool agrees) {
    constexpr uint8_t kI = MpegPicture::kTypeI, kP = MpegPicture::kTypeP, kB = MpegPicture::kTypeB;
    // What the picture is: its own headers where the packet holds them.
    const MpegPicture& picture = got.type != 0 ? got : e.picture;
    // (A picture whose header was lost may have been a reference picture.)
    const bool reference = picture.type == kI || picture.type == kP || picture.type == 0;
    m_lastType = picture.type;
    const bool passed = e.damaged || !agrees || (m_spoilt && picture.type != kI) ||
                        (m_leadingSpoilt && picture.type == kB);
    if (passed) {
        // The pictures predicted from one not decoded would be made of
        // another: up to the next I-picture none is decoded, nor the
        // B-pictures that lead its group when that group is open.
        if (reference) m_spoilt = true;
    } else if (picture.type == kI) {
        m_leadingSpoilt = m_spoilt && !(picture.flags & MpegPicture::kClosedGroup);
        m_spoilt = false;
    } else if (picture.type == kP) {
        m_leadingSpoilt = false;
    }
    return passed;
}

void MediaSplitter::notDecoded() {
    if (!m_mpegVideo || m_lastType == MpegPicture::kTypeI || m_lastType == MpegPicture::kTypeP)
        m_spoilt = true;
}

namespace {

// Reads all of [offset, offset + size) of the file; false when it cannot.
bool readAt(int fd, uint8_t* out, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

// The demuxer would make a new buffer for every frame, which the system
// hands out as fresh pages to fault in: for uncompressed frames that costs
// as much as reading them. Buffers of a pool come back when the pictures
// made of them (the decoder keeps the packet's bytes as its picture) go.
void MediaSplitter::readChunksDirectly(const std::string& fileName) {
    if (!m_chunksArePackets || m_stream->codecpar->codec_id != AV_CODEC_ID_RAWVIDEO) return;
    int largest = 0;
    for (const IndexedPacket& e : m_packets) {
        if (e.pos < 0 || e.size <= 0) return;
        largest = std::max(largest, e.size);
    }
    UniqueFd file = openInputFile(fileName);
    if (!file) return;
    m_chunkPool.reset(av_buffer_pool_init(size_t(largest) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
    if (!m_chunkPool) return;
    m_chunkFile = std::move(file);
}

bool MediaSplitter::readChunk(AVPacket* packet) {
    while (m_expected < m_packets.size()) {
        const IndexedPacket& e = m_packets[m_expected++];
        if (passesOver(e)) continue;
        AVBufferRef* buffer = av_buffer_pool_get(m_chunkPool.get());
        // (A file cut short since it was indexed ends here, as the demuxer would.)
        if (!buffer || !readAt(m_chunkFile.get(), buffer->data, size_t(e.size), e.pos)) {
            av_buffer_unref(&buffer);
            return false;
        }
        std::memset(buffer->data + e.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_unref(packet);
        packet->buf = buffer;
        packet->data = buffer->data;
        packet->size = e.size;
        packet->stream_index = m_streamIndex;
        packet->pos = e.pos;
        packet->pts = e.pts;
        packet->dts = e.dts;
        packet->flags = (e.key ? AV_PKT_FLAG_KEY : 0) | (e.hidden ? AV_PKT_FLAG_DISCARD : 0);
        // Each frame carries the colour table in effect where it lies.
        if (!m_palettes.empty()) attachPalette(*packet);
        return true;
    }
    return false;
}

bool MediaSplitter::read(AVPacket* packet) {
    if (m_chunkFile) return readChunk(packet);
    // After a seek the packet sought comes within a few: where none the index
    // knows comes at all, the file is not the one indexed, and reading on to
    // its end would find none either.
    int unknown = 0;
    for (;;) {
        if (av_read_frame(m_format.get(), packet) < 0) return false;
        if (packet->stream_index == m_streamIndex) {
            const ptrdiff_t i = identify(*packet);
            if (i < 0 && !m_synced && ++unknown > kMaxUnknownAfterSeek) {
                av_packet_unref(packet);
                return false;
            }
            if (i >= 0 && size_t(i) < m_packets.size()) {
                m_expected = size_t(i) + 1;
                m_synced = true;
                const IndexedPacket& e = m_packets[size_t(i)];
                // A picture that cannot be made rightly is not decoded: its
                // frame is reported missing. So is one that is not the
                // picture the table says lies there, and every picture
                // predicted from such a one.
                bool passed = false;
                if (m_mpegVideo) {
                    const MpegPicture got = pictureInPacket(packet->data, size_t(packet->size));
                    passed = passesOver(e, got, agreesWithTable(got, size_t(i)));
                } else {
                    passed = passesOver(e);
                }
                if (passed) {
                    av_packet_unref(packet);
                    continue;
                }
                packet->pts = e.pts;
                packet->dts = e.dts;
                // The parser may not know a picture's type right after a seek.
                if (e.key) packet->flags |= AV_PKT_FLAG_KEY;
                // The decoder marks the picture of such a packet as not to be shown.
                if (e.hidden) packet->flags |= AV_PKT_FLAG_DISCARD;
                if (m_paletteDue) attachPalette(*packet);
                return true;
            }
        }
        av_packet_unref(packet);
    }
}

}  // namespace vx::source
