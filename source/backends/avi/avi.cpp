#include "avi.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "bayer.h"
#include "convert.h"
#include "decode.h"
#include "libav.h"
#include "mpeg4order.h"
#include "riff.h"

namespace vx::source {
namespace {

using avi::fourcc;
using avi::RiffFile;

constexpr size_t kCopyrightBytes = 298;  // the text part of a 299-byte buffer
// The bytes read of a chunk to find its picture header; the sequence headers
// before it are far shorter. Packed chunks are read whole.
constexpr size_t kPictureHeaderBytes = 512;
// Intra pictures further back that decoding starts from when the picture
// sought does not come out of a decoder started at the nearest one.
constexpr int kEarlierStarts = 1;

bool isUncompressed(const BITMAPINFOHEADER& h) {
    const bool depthOk =
        h.biBitCount == 8 || h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32;
    return depthOk &&
           (h.biCompression == BI_RGB || h.biCompression == fourcc("DIB ") ||
            (h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)));
}

class AviBackend final : public Backend {
public:
    explicit AviBackend(CVxVideoSource& source) : m_source(source), m_state(source.state()) {}

    HRESULT open();
    HRESULT openFailure(HRESULT hr, const std::string& why);
    HRESULT seekTo(LONG frame) override {
        const LONG clamped = std::clamp(frame, LONG(0), m_state.frameCount);
        m_state.currentFrame = clamped;
        return clamped == frame ? S_OK : E_FAIL;
    }
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) override;
    HRESULT getFileInfo(LONG infoKind, std::string& text) override;
    HRESULT frameInto(const PixelTarget& target) override;
    bool isOpen() const override { return m_file != nullptr; }
    bool streamRate(LONG& scale, LONG& rate) const override {
        const avi::StreamHeader& h = m_stream->header;
        if (h.dwScale == 0 || h.dwRate == 0 || h.dwScale > INT32_MAX || h.dwRate > INT32_MAX)
            return false;
        scale = LONG(h.dwScale);
        rate = LONG(h.dwRate);
        return true;
    }

private:
    // 8-bit frames handed to a caller: each index's pixel in the order asked,
    // made for this order and colour table (none: such frames go the general way).
    struct PaletteTable {
        std::vector<uint8_t> palette;
        int order = -1;
        std::vector<uint8_t> pixels;
        bool identity = false;  // grey values that stay as they are
    };

    bool decodeRaw(LONG frame);
    bool decodeBayer(LONG frame);
    const std::vector<uint8_t>& paletteFor(LONG chunk);
    bool decodeCompressed(LONG frame);
    bool buildPictureOrder(avi::Mpeg4Order::Codec codec);
    bool decodeInShowingOrder(LONG frame);
    bool decodeFrom(int32_t key, LONG target);
    bool takeShownPictures(LONG target, bool& got);
    void restartDecoder();
    bool sendPacket(LONG index);
    bool receiveUntil(LONG frame, bool& got);
    bool convert(const AVFrame& frame);
    LONG shownChunk(LONG frame) const;
    const PaletteTable& paletteTable(LONG chunk, int order);

    CVxVideoSource& m_source;
    SourceState& m_state;
    std::unique_ptr<RiffFile> m_file;
    const avi::Stream* m_stream = nullptr;
    BITMAPINFOHEADER m_format{};
    std::vector<uint8_t> m_palette;         // the stream's colour table (8 bits and fewer)
    std::vector<uint8_t> m_changedPalette;  // with the first m_changesApplied palette changes
    size_t m_changesApplied = 0;
    bool m_raw = false;
    bool m_bayer = false;  // raw camera frames (VXB8), handed out in colour

    // The frame handed out: a packed DIB (header, colour table, pixels).
    std::vector<uint8_t> m_dib;
    size_t m_pixelOffset = 0;
    LONG m_dibFrame = -1;  // the chunk whose picture m_dib holds
    std::vector<uint8_t> m_chunk;
    PaletteTable m_table;

    // libavcodec decoding: frames are decoded forward from the key frame at or
    // before the one asked for, or onward from the last one decoded.
    libav::CodecContext m_codec;
    libav::Frame m_decoded;
    libav::Packet m_packet;
    libav::Scaler m_scaler;
    bool m_intraOnly = false;
    // The chunk (MPEG-4: the picture) the decoder takes next; -1 after a flush.
    LONG m_nextToSend = 0;
    // Codecs that reorder pictures (B-frames): chunks come in decoding order
    // and a chunk's place on the timeline shows the picture the decoder hands
    // out in that place. Pictures are counted from the key picture decoding
    // started at (shown first in its group); -1 until it came out.
    LONG m_countKey = -1;
    LONG m_pictureRank = -1;             // of the decoder's next picture, counted from m_countKey
    std::vector<LONG> m_picturesBefore;  // chunk c: the chunks with data before it

    // MPEG-4 Part 2 and MPEG-1/2: frames in showing order, counted as the
    // decoder hands its pictures out (they carry no times of their own).
    std::unique_ptr<avi::Mpeg4Order> m_order;
    LONG m_nextShown = -1;     // the frame the decoder's next picture is
    int32_t m_startedAt = -1;  // the intra picture decoding started at
    int32_t m_dibPicture = -1;
};

HRESULT AviBackend::openFailure(HRESULT hr, const std::string& why) {
    m_source.NoteOpenFailure(why, true);
    return hr;
}

HRESULT AviBackend::open() {
    libav::quietLibraries();
    try {
        m_file = std::make_unique<RiffFile>(m_state.fileName);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const avi::NotAviFile& e) {
        m_source.NoteOpenFailure(e.what(), false);  // the other readers may know the file
        return AVIERR_FILEOPEN;
    } catch (const std::exception& e) {
        m_source.NoteOpenFailure(e.what(), true);
        return AVIERR_FILEOPEN;
    }
    for (const avi::Stream& s : m_file->streams())
        if (s.header.fccType == fourcc("vids")) {
            m_stream = &s;
            break;
        }
    if (!m_stream) return openFailure(AVIERR_NODATA, "the file has no video stream");
    if (m_stream->chunks.empty())
        return openFailure(AVIERR_NODATA, "its video stream holds no frames");
    if (m_stream->format.size() < 40)
        return openFailure(AVIERR_BADFORMAT, "its video format is cut short");
    std::memcpy(&m_format, m_stream->format.data(), 40);
    const avi::StreamHeader& h = m_stream->header;
    LONG width = h.right - h.left, height = h.bottom - h.top;
    if (width <= 0 || height <= 0) {
        width = m_format.biWidth;
        height = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        int64_t(width) * height > picture::kMaxDecodedPixels || m_format.biWidth <= 0 ||
        m_format.biWidth > 32767 || m_format.biHeight == 0 || m_format.biHeight < -32767 ||
        m_format.biHeight > 32767)
        return openFailure(AVIERR_BADFORMAT, "its frames' size " + std::to_string(width) + " x " +
                                                 std::to_string(height) +
                                                 " is not one the readers take");
    if (m_format.biBitCount <= 8) {
        const size_t colours = m_format.biClrUsed && m_format.biClrUsed <= 256
                                   ? m_format.biClrUsed
                                   : size_t(1) << m_format.biBitCount;
        m_palette.assign(colours * 4, 0);
        const size_t available = std::min(m_palette.size(), m_stream->format.size() - 40);
        std::memcpy(m_palette.data(), m_stream->format.data() + 40, available);
    }
    m_raw = isUncompressed(m_format);
    m_bayer = m_format.biCompression == FCC_VXB8 && m_format.biBitCount == 8;
    if (!m_raw && !m_bayer) {
        // The decompressor of the compression code (or of the stream's handler).
        const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
        AVCodecID id = av_codec_get_id(tags, m_format.biCompression);
        if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(tags, h.fccHandler);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!codec)
            return openFailure(
                VFW_E_NO_DECOMPRESSOR,
                "codec " + libav::fourccText(m_format.biCompression) + ": decoder not available");
        m_codec.reset(avcodec_alloc_context3(codec));
        m_decoded.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_codec || !m_decoded || !m_packet) return E_OUTOFMEMORY;
        AVCodecContext* c = m_codec.get();
        c->codec_tag = m_format.biCompression;
        c->width = m_format.biWidth;
        c->height = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
        c->bits_per_coded_sample = m_format.biBitCount;
        c->thread_count = libav::decoderThreads(c->codec_id, c->width, c->height);
        c->thread_type = FF_THREAD_SLICE;  // frame threads would delay every frame
        if (m_stream->format.size() > 40) {
            const size_t extra = m_stream->format.size() - 40;
            c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!c->extradata) return E_OUTOFMEMORY;
            std::memcpy(c->extradata, m_stream->format.data() + 40, extra);
            c->extradata_size = int(extra);
        }
        libav::failDamagedPictures(*c);
        if (avcodec_open2(c, codec, nullptr) < 0)
            return openFailure(VFW_E_NO_DECOMPRESSOR, std::string("codec ") + codec->name +
                                                          ": the decoder does not start");
        const AVCodecDescriptor* d = avcodec_descriptor_get(id);
        m_intraOnly = d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
        m_nextToSend = -1;
        m_picturesBefore.assign(m_stream->chunks.size() + 1, 0);
        for (size_t i = 0; i < m_stream->chunks.size(); ++i)
            m_picturesBefore[i + 1] = m_picturesBefore[i] + (m_stream->chunks[i].size > 0);
        if (id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MPEG1VIDEO ||
            id == AV_CODEC_ID_MPEG2VIDEO) {
            if (!buildPictureOrder(id == AV_CODEC_ID_MPEG4 ? avi::Mpeg4Order::Codec::kMpeg4
                                                           : avi::Mpeg4Order::Codec::kMpeg12))
                m_order.reset();
        }
    }
    m_state.width = width;
    m_state.height = height;
    const size_t frames = m_order ? m_order->frames().size() : m_stream->chunks.size();
    m_state.frameCount = LONG(std::min<size_t>(frames, size_t(INT32_MAX)));
    m_state.frameRate = h.dwScale ? float(h.dwRate) / float(h.dwScale) : 0.0f;
    m_state.kind = kVideoForWindows;
    return S_OK;
}

// A chunk without data repeats the picture before it.
LONG AviBackend::shownChunk(LONG frame) const {
    while (frame > 0 && m_stream->chunks[size_t(frame)].size == 0) --frame;
    return frame;
}

bool AviBackend::decodeRaw(LONG frame) {
    const LONG chunk = shownChunk(frame);
    if (!m_file->read(m_stream->chunks[size_t(chunk)], m_chunk)) return false;
    const LONG height = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
    const size_t image = gdi::dibStride(m_format.biWidth, m_format.biBitCount) * size_t(height);
    const size_t masks = m_format.biCompression == BI_BITFIELDS ? 12 : 0;
    const std::vector<uint8_t>& palette = paletteFor(chunk);
    m_pixelOffset = 40 + masks + palette.size();
    m_dib.assign(m_pixelOffset + image, 0);
    BITMAPINFOHEADER h = m_format;
    h.biSize = 40;
    if (h.biCompression == fourcc("DIB ")) h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(image);
    h.biClrUsed = DWORD(palette.size() / 4);
    std::memcpy(m_dib.data(), &h, 40);
    if (masks)
        std::memcpy(m_dib.data() + 40, m_stream->format.data() + 40,
                    std::min<size_t>(12, m_stream->format.size() - 40));
    if (!palette.empty()) std::memcpy(m_dib.data() + 40 + masks, palette.data(), palette.size());
    // A chunk shorter than its picture is not that picture: the frame cannot be shown.
    if (m_chunk.size() < image) return false;
    std::memcpy(m_dib.data() + m_pixelOffset, m_chunk.data(), image);
    return true;
}

// The colour table in effect for a chunk: the stream's, with every palette
// change that comes before the chunk applied in file order. A change is a first
// entry, a count (0 for 256), two flag bytes, then red, green, blue and flags
// for each entry.
const std::vector<uint8_t>& AviBackend::paletteFor(LONG chunk) {
    const std::vector<avi::PaletteChange>& changes = m_stream->paletteChanges;
    if (changes.empty() || m_palette.empty()) return m_palette;
    size_t applied = 0;
    while (applied < changes.size() && changes[applied].firstChunk <= size_t(chunk)) ++applied;
    if (applied == m_changesApplied && !m_changedPalette.empty()) return m_changedPalette;
    m_changedPalette = m_palette;
    std::vector<uint8_t> change;
    for (size_t c = 0; c < applied; ++c) {
        if (!m_file->read(changes[c].chunk, change) || change.size() < 4) continue;
        const size_t first = change[0], count = change[1] ? change[1] : 256;
        for (size_t k = 0; k < count && 4 + 4 * k + 3 <= change.size(); ++k) {
            const size_t entry = (first + k) * 4;
            if (entry + 3 > m_changedPalette.size()) break;
            m_changedPalette[entry] = change[4 + 4 * k + 2];      // blue
            m_changedPalette[entry + 1] = change[4 + 4 * k + 1];  // green
            m_changedPalette[entry + 2] = change[4 + 4 * k];      // red
        }
    }
    m_changesApplied = applied;
    return m_changedPalette;
}

// A Bayer mosaic of 8-bit samples (rows padded to four bytes, bottom-up unless
// the height is negative) becomes a 24-bit colour DIB.
bool AviBackend::decodeBayer(LONG frame) {
    const LONG chunk = shownChunk(frame);
    if (!m_file->read(m_stream->chunks[size_t(chunk)], m_chunk)) return false;
    const LONG width = m_format.biWidth,
               height = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
    const size_t stride = gdi::dibStride(width, 24);
    m_pixelOffset = 40;
    m_dib.assign(40 + stride * size_t(height), 0);
    BITMAPINFOHEADER h{40, width, height, 1, 24, BI_RGB, DWORD(stride * size_t(height)),
                       0,  0,     0,      0};
    std::memcpy(m_dib.data(), &h, 40);
    // Written from the top row down into a bottom-up DIB; a chunk cut short is not shown.
    return demosaicDib(m_chunk.data(), m_chunk.size(), width, m_format.biHeight,
                       m_dib.data() + 40 + stride * size_t(height - 1), -ptrdiff_t(stride));
}

bool AviBackend::sendPacket(LONG index) {
    const avi::Chunk& chunk = m_stream->chunks[size_t(index)];
    if (!m_file->read(chunk, m_chunk)) return false;
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), int(m_chunk.size())) < 0) return false;
    std::memcpy(m_packet->data, m_chunk.data(), m_chunk.size());
    m_packet->pts = m_packet->dts = index;
    if (chunk.key) m_packet->flags |= AV_PKT_FLAG_KEY;
    if (const std::vector<uint8_t>& palette = paletteFor(index); !palette.empty()) {
        uint8_t* side =
            av_packet_new_side_data(m_packet.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side) {
            std::memset(side, 0, AVPALETTE_SIZE);
            for (size_t i = 0; i + 3 < palette.size() && i < AVPALETTE_SIZE; i += 4) {
                side[i] = palette[i];
                side[i + 1] = palette[i + 1];
                side[i + 2] = palette[i + 2];
                side[i + 3] = 0xFF;
            }
        }
    }
    const int r = avcodec_send_packet(m_codec.get(), m_packet.get());
    return r >= 0 || r == AVERROR(EAGAIN);
}

// Takes the frames the decoder has ready; 'got' once the one of chunk 'frame' is converted.
bool AviBackend::receiveUntil(LONG frame, bool& got) {
    auto rank = [&](LONG chunk) {
        return m_picturesBefore[size_t(chunk)] - m_picturesBefore[size_t(m_countKey)];
    };
    for (;;) {
        const int r = avcodec_receive_frame(m_codec.get(), m_decoded.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // Each picture carries its own chunk's number.
        const int64_t chunk = m_decoded->pts;
        bool wanted = chunk == frame;
        if (m_codec->has_b_frames > 0) {
            // A key picture is known by its own chunk, the others by their place after it.
            if (chunk >= m_countKey && chunk < LONG(m_stream->chunks.size()) &&
                m_stream->chunks[size_t(chunk)].key)
                m_pictureRank = rank(LONG(chunk));
            wanted = m_pictureRank >= 0 && m_pictureRank == rank(frame);
            if (m_pictureRank >= 0) ++m_pictureRank;
        }
        if (wanted && libav::concealed(*m_decoded)) {
            av_frame_unref(m_decoded.get());
            return false;  // the frame's picture is damaged: it cannot be shown
        }
        if (wanted) {
            got = convert(*m_decoded);
            m_dibFrame = frame;
            av_frame_unref(m_decoded.get());
            return got;
        }
        av_frame_unref(m_decoded.get());
    }
}

bool AviBackend::decodeCompressed(LONG frame) {
    const LONG chunk = shownChunk(frame);
    // Where to start: onward from what the decoder has, or from the key frame before.
    LONG key = chunk;
    if (!m_intraOnly)
        while (key > 0 && !m_stream->chunks[size_t(key)].key) --key;
    LONG start = key;
    if (m_nextToSend >= 0 && m_nextToSend > key && m_nextToSend <= chunk) start = m_nextToSend;
    if (start != m_nextToSend) {
        avcodec_flush_buffers(m_codec.get());
        m_countKey = key;
        m_pictureRank = -1;
    }
    bool got = false;
    const LONG count = LONG(m_stream->chunks.size());
    for (LONG i = start; i < count && !got; ++i) {
        if (m_stream->chunks[size_t(i)].size == 0) continue;  // repeats: nothing to decode
        if (!sendPacket(i)) {
            m_nextToSend = -1;
            return false;
        }
        m_nextToSend = i + 1;
        if (!receiveUntil(chunk, got)) {
            m_nextToSend = -1;
            return false;
        }
    }
    if (!got) {
        // The decoder holds the frame back until the end of the stream: drain it.
        avcodec_send_packet(m_codec.get(), nullptr);
        receiveUntil(chunk, got);
        avcodec_flush_buffers(m_codec.get());
        m_nextToSend = -1;
    }
    return got;
}

// Reads the picture headers of every chunk (the whole chunk only for packed
// streams) and puts the pictures into showing order.
bool AviBackend::buildPictureOrder(avi::Mpeg4Order::Codec codec) {
    m_order = std::make_unique<avi::Mpeg4Order>(codec);
    const std::vector<uint8_t>& format = m_stream->format;
    m_order->addHeaders(format.data() + 40, format.size() - 40);
    const bool mpeg4 = codec == avi::Mpeg4Order::Codec::kMpeg4;
    bool packed = mpeg4 && avi::isPackedMpeg4(format.data(), format.size());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < m_stream->chunks.size(); ++i) {
        const avi::Chunk& chunk = m_stream->chunks[i];
        bool read = m_file->readPrefix(chunk, packed ? chunk.size : kPictureHeaderBytes, bytes);
        if (read && mpeg4 && i == 0 && !packed && avi::isPackedMpeg4(bytes.data(), bytes.size())) {
            packed = true;
            read = m_file->read(chunk, bytes);
        }
        if (read)
            m_order->addChunk(bytes.data(), bytes.size());
        else
            m_order->addMissingChunk();
    }
    m_order->finish();
    return m_order->valid() && !m_order->frames().empty();
}

void AviBackend::restartDecoder() {
    avcodec_flush_buffers(m_codec.get());
    m_nextToSend = -1;
    m_nextShown = -1;
}

// Takes the pictures the decoder has ready: each one is the frame after the
// one before (frames that repeat a picture are passed over); its type must be
// the one its header gave, or the count has gone wrong and nothing is shown.
bool AviBackend::takeShownPictures(LONG target, bool& got) {
    static const std::map<char, AVPictureType> kTypes = {{'I', AV_PICTURE_TYPE_I},
                                                         {'P', AV_PICTURE_TYPE_P},
                                                         {'B', AV_PICTURE_TYPE_B},
                                                         {'S', AV_PICTURE_TYPE_S}};
    const std::vector<int32_t>& frames = m_order->frames();
    for (;;) {
        const int r = avcodec_receive_frame(m_codec.get(), m_decoded.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        const LONG shown = m_nextShown;
        const int32_t picture =
            shown >= 0 && size_t(shown) < frames.size() ? frames[size_t(shown)] : -1;
        const bool expected =
            picture >= 0 &&
            m_decoded->pict_type == kTypes.at(m_order->pictures()[size_t(picture)].type);
        if (expected && shown == target && !libav::concealed(*m_decoded)) {
            got = convert(*m_decoded);
            m_dibPicture = got ? picture : -1;
        }
        av_frame_unref(m_decoded.get());
        if (!expected) return false;
        LONG next = shown + 1;
        while (size_t(next) < frames.size() &&
               (frames[size_t(next)] < 0 || m_order->frameOf(frames[size_t(next)]) != next))
            ++next;
        m_nextShown = next;
        if (got) return true;
    }
}

bool AviBackend::decodeInShowingOrder(LONG frame) {
    const std::vector<int32_t>& frames = m_order->frames();
    const std::vector<avi::Mpeg4Picture>& pictures = m_order->pictures();
    const int32_t picture = frames[size_t(frame)];
    if (picture < 0 || !m_order->placeKnown(picture)) return false;
    if (picture == m_dibPicture) return true;  // a frame that repeats the one held
    const LONG target = m_order->frameOf(picture);
    // Decoding starts at the intra picture before the picture itself or, for
    // a B-picture, before the picture it refers to in the past.
    const avi::Mpeg4Picture& p = pictures[size_t(picture)];
    int32_t key = p.type == 'B' && p.reference >= 0 ? p.reference : picture;
    while (key > 0 && pictures[size_t(key)].type != 'I') --key;
    const bool onward =
        m_nextToSend >= 0 && m_nextShown >= 0 && m_nextShown <= target && key <= m_nextToSend;
    if (onward && decodeFrom(-1, target)) return true;
    // Where the picture does not come from the nearest intra picture (its
    // data there cannot be decoded), one more start at the intra picture
    // before may give it.
    for (int earlier = 0; earlier <= kEarlierStarts; ++earlier) {
        if (decodeFrom(key, target)) return true;
        if (key == 0) break;
        do --key;
        while (key > 0 && pictures[size_t(key)].type != 'I');
    }
    return false;
}

// Decodes on from where the decoder stands, or afresh from picture 'key',
// until the picture of frame 'target' comes out.
bool AviBackend::decodeFrom(int32_t key, LONG target) {
    const std::vector<avi::Mpeg4Picture>& pictures = m_order->pictures();
    if (key >= 0) {
        restartDecoder();
        m_nextToSend = m_startedAt = key;
        m_nextShown = m_order->frameOf(key);
    }
    const LONG count = LONG(pictures.size());
    bool got = false;
    int stalls = 0;
    for (;;) {
        if (!takeShownPictures(target, got)) {
            restartDecoder();
            return false;
        }
        if (got) return true;
        if (m_nextToSend >= count) {
            // The last reference picture comes out when the decoder is drained.
            avcodec_send_packet(m_codec.get(), nullptr);
            const bool ok = takeShownPictures(target, got);
            restartDecoder();
            return ok && got;
        }
        // Each picture goes to the decoder on its own, also the two of a packed chunk.
        const avi::Mpeg4Picture& next = pictures[size_t(m_nextToSend)];
        // A B-picture that refers to a picture before the one decoding started
        // at (one leading an open group) cannot be made, and giving it to the
        // decoder would upset how it times the B-pictures after it (interlaced
        // MPEG-4 then drops them): it is passed over. It is shown before the
        // intra picture, so no frame asked for waits for it.
        if (next.type == 'B' && next.reference < m_startedAt) {
            ++m_nextToSend;
            continue;
        }
        if (!m_file->read(m_stream->chunks[next.chunk], m_chunk) || next.offset > m_chunk.size()) {
            restartDecoder();
            return false;
        }
        const size_t available = m_chunk.size() - next.offset;
        const size_t size = next.size ? std::min<size_t>(next.size, available) : available;
        if (av_new_packet(m_packet.get(), int(size)) < 0) {
            restartDecoder();
            return false;
        }
        std::memcpy(m_packet->data, m_chunk.data() + next.offset, size);
        const int r = avcodec_send_packet(m_codec.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (r == AVERROR(EAGAIN) && ++stalls < 2) continue;  // take its pictures first
        if (r < 0) {
            // A picture the decoder refuses: the ones after it can no longer be counted.
            restartDecoder();
            return false;
        }
        stalls = 0;
        ++m_nextToSend;
    }
}

bool AviBackend::convert(const AVFrame& frame) {
    m_pixelOffset = 40;
    return libav::toDib(frame, m_scaler, libav::DibFormat::kRgb32, m_dib);
}

HRESULT AviBackend::getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    const LONG frame = m_state.currentFrame;
    if (frame < 0 || frame >= m_state.frameCount) return E_FAIL;
    if (frame != m_dibFrame) {
        const bool ok = m_raw     ? decodeRaw(frame)
                        : m_bayer ? decodeBayer(frame)
                        : m_order ? decodeInShowingOrder(frame)
                                  : decodeCompressed(frame);
        if (!ok) {
            m_dibFrame = -1;
            return E_FAIL;
        }
        m_dibFrame = frame;
    }
    *header = reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
    *pixels = m_dib.data() + m_pixelOffset;
    return S_OK;
}

// The pixel of each colour index in an order, as the general way gives it:
// the 8-bit pixels widened to 32 bits, then read out in the order.
const AviBackend::PaletteTable& AviBackend::paletteTable(LONG chunk, int order) {
    const std::vector<uint8_t>& palette = paletteFor(chunk);
    if (order == m_table.order && palette == m_table.palette) return m_table;
    m_table.palette = palette;
    m_table.order = order;
    m_table.pixels.clear();
    m_table.identity = false;
    constexpr LONG kIndices = 256;
    // A shorter colour table leaves some indices without a colour: such
    // frames go the general way.
    if (palette.size() != size_t(kIndices) * 4) return m_table;
    std::vector<uint8_t> dib(40 + kIndices * 4 + kIndices, 0);
    const BITMAPINFOHEADER h{40, kIndices, 1, 1, 8, BI_RGB, DWORD(kIndices), 0, 0, kIndices, 0};
    std::memcpy(dib.data(), &h, 40);
    std::memcpy(dib.data() + 40, palette.data(), palette.size());
    uint8_t* indices = dib.data() + 40 + kIndices * 4;
    for (LONG i = 0; i < kIndices; ++i) indices[i] = uint8_t(i);
    picture::CVxBitmap narrow, wide;
    if (!narrow.Attach(*reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), indices)) return m_table;
    wide.CreateUncleared(kIndices, 1, 32);
    picture::convertInto(narrow, wide);
    m_table.pixels.resize(size_t(kIndices) * size_t(PixelOrderBytes(order)));
    PixelRowFrom32(wide.line(0), kIndices, order, m_table.pixels.data());
    m_table.identity = order == kPixelGrey;
    for (LONG i = 0; i < kIndices && m_table.identity; ++i)
        m_table.identity = m_table.pixels[size_t(i)] == i;
    return m_table;
}

// Uncompressed frames go from the file to the caller's memory in one pass:
// read straight into place where the file's rows are the caller's (24 bits
// to blue-green-red, 32 bits to blue-green-red-fourth, grey 8 bits to grey),
// else read once and converted row by row on the way.
HRESULT AviBackend::frameInto(const PixelTarget& target) {
    const LONG frame = m_state.currentFrame;
    if (frame < 0 || frame >= m_state.frameCount) return E_FAIL;
    // Decoded frames, and one the general way has made already, go that way.
    const int bits = m_format.biBitCount;
    const bool rgb = m_format.biCompression == BI_RGB || m_format.biCompression == fourcc("DIB ");
    if (!m_raw || frame == m_dibFrame || !rgb || (bits != 8 && bits != 24 && bits != 32))
        return E_NOTIMPL;
    const LONG width = m_format.biWidth;
    const LONG height = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
    if (!target.fits(width, height)) return E_INVALIDARG;
    const bool topDown = m_format.biHeight < 0;
    const LONG chunk = shownChunk(frame);
    const avi::Chunk& data = m_stream->chunks[size_t(chunk)];
    const size_t stride = gdi::dibStride(width, bits);
    // The caller's row of the file's row r.
    auto rowOf = [&](size_t r) {
        return target.row(topDown ? int(r) : int(size_t(height) - 1 - r));
    };
    const PaletteTable* table = bits == 8 ? &paletteTable(chunk, target.order) : nullptr;
    if (table && table->pixels.empty()) return E_NOTIMPL;
    if ((bits == 24 && target.order == kPixelBgr) || (bits == 32 && target.order == kPixelBgra) ||
        (table && table->identity))
        return m_file->readRows(data, stride, target.rowBytes(), size_t(height), rowOf) ? S_OK
                                                                                        : E_FAIL;
    // A chunk shorter than its picture is not that picture: the frame cannot be shown.
    if (!m_file->read(data, m_chunk) || m_chunk.size() < stride * size_t(height)) return E_FAIL;
    const size_t pixel = size_t(PixelOrderBytes(target.order));
    for (size_t r = 0; r < size_t(height); ++r) {
        const uint8_t* in = m_chunk.data() + stride * r;
        uint8_t* out = rowOf(r);
        if (bits == 32) {
            PixelRowFrom32(in, width, target.order, out);
        } else if (bits == 24) {
            PixelRowFrom24(in, width, target.order, out);
        } else {
            for (LONG x = 0; x < width; ++x, out += pixel)
                std::memcpy(out, table->pixels.data() + pixel * in[x], pixel);
        }
    }
    return S_OK;
}

HRESULT AviBackend::getFileInfo(LONG infoKind, std::string& text) {
    text.clear();
    if (infoKind == kFileInfoFcc) {
        const uint32_t handler = m_stream->header.fccHandler;
        for (int i = 0; i < 4; ++i) {
            const char c = char((handler >> (8 * i)) & 0xFF);
            if (!c) break;
            text += c;
        }
        return S_OK;
    }
    if (infoKind == kFileInfoCopyright) {
        auto it = m_file->info().find(fourcc("ICOP"));
        if (it == m_file->info().end()) return AVIERR_NODATA;
        text = it->second.substr(0, kCopyrightBytes);
        return S_OK;
    }
    return m_state.lastResult;
}

}  // namespace

HRESULT openAvi(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openBackend<AviBackend>(out, source);
}

}  // namespace vx::source
