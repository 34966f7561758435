#include "ffmpeg.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>

#include "decode.h"
#include "libav.h"

namespace vx::source {
namespace {

constexpr size_t kMaxPackets = size_t(1) << 24;
constexpr LONG kStepWindow = 8;  // frames decoded onward instead of seeking
constexpr int kBackOffs = 4;     // earlier key frames tried when a seek lands late
constexpr size_t kRecentFrames = 16;  // decoded pictures kept for requests that come back

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

struct IndexedPacket {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    bool key = false;
};

enum class Flavour { kFrames6, kFrames8, kMovie };

class FfmpegBackend final : public Backend {
public:
    FfmpegBackend(CVxVideoSource& source, Flavour flavour) : m_source(source), m_state(source.state()), m_flavour(flavour) {}

    HRESULT open();
    HRESULT seekTo(LONG frame) override;
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) override;
    HRESULT getFileInfo(LONG infoKind, std::string& text) override;
    bool isOpen() const override { return m_format != nullptr; }
    bool aspect(LONG& x, LONG& y) const override;

private:
    HRESULT buildIndex();
    bool decodeFrame(LONG frame);
    bool seekToPacket(size_t packet);
    bool decodeUntil(int64_t target, bool& found);
    bool takeFrames(int64_t target, bool& found, bool& passed);
    bool convert(const AVFrame& frame);
    void remember(LONG frame, const AVFrame& picture);

    CVxVideoSource& m_source;
    SourceState& m_state;
    const Flavour m_flavour;
    FormatContext m_format;
    int m_streamIndex = -1;
    AVStream* m_stream = nullptr;
    libav::CodecContext m_codec;
    libav::Frame m_decoded;
    libav::Packet m_packet;
    libav::Scaler m_scaler;

    std::vector<IndexedPacket> m_packets;  // decode order
    std::vector<int64_t> m_framePts;       // presentation order: frame n's timestamp
    std::vector<size_t> m_framePacket;     // frame n's packet (decode order)

    bool m_decoderLive = false;  // the decoder continues from where it stopped
    LONG m_decodedFrame = -1;    // the frame the last picture decoded belongs to
    bool m_yuv = false;          // hand out YUY2 rather than 32 bits
    std::map<LONG, libav::Frame> m_recent;  // pictures decoded lately, by frame
    std::deque<LONG> m_recentOrder;         // oldest first
    std::vector<uint8_t> m_dib;  // the frame handed out
    LONG m_dibFrame = -1;
};

// Decoding troubles reach the caller as results and our log, not as library chatter.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

HRESULT FfmpegBackend::open() {
    quietLibraries();
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, m_state.fileName.c_str(), nullptr, nullptr) < 0) return VFW_E_INVALID_FILE_FORMAT;
    m_format.reset(f);
    // Streams that carry timestamps on some pictures only (MPEG program streams)
    // get the others generated, the same way at indexing and at decoding.
    f->flags |= AVFMT_FLAG_GENPTS;
    if (m_flavour == Flavour::kMovie && !std::strstr(f->iformat->name, "mov")) return VFW_E_INVALID_FILE_FORMAT;
    if (avformat_find_stream_info(f, nullptr) < 0) return VFW_E_INVALID_FILE_FORMAT;
    const AVCodec* codec = nullptr;
    m_streamIndex = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m_streamIndex < 0 || !codec) return VFW_E_UNSUPPORTED_STREAM;
    m_stream = f->streams[m_streamIndex];
    const AVCodecParameters* p = m_stream->codecpar;
    if (p->width <= 0 || p->height <= 0 || p->width > 32767 || p->height > 32767 ||
        int64_t(p->width) * p->height > picture::kMaxDecodedPixels)
        return VFW_E_UNSUPPORTED_STREAM;
    m_codec.reset(avcodec_alloc_context3(codec));
    m_decoded.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_codec || !m_decoded || !m_packet) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(m_codec.get(), p) < 0) return VFW_E_UNSUPPORTED_STREAM;
    m_codec->thread_count = 0;
    // Slice threads only: frame threads hold pictures back, which every seek pays for.
    m_codec->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
    if (HRESULT hr = buildIndex(); FAILED(hr)) return hr;

    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format));
    m_yuv = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) && d->nb_components >= 3 &&
            p->width % 2 == 0;
    const AVRational rate = av_guess_frame_rate(f, m_stream, nullptr);
    m_state.width = p->width;
    m_state.height = p->height;
    m_state.frameCount = LONG(m_framePts.size());
    m_state.frameRate = rate.num > 0 && rate.den > 0 ? float(double(rate.num) / rate.den) : 0.0f;
    if (m_state.frameDuration == 0 && m_state.frameRate > 0)
        m_state.frameDuration = int64_t(10000000.0 / m_state.frameRate);
    m_state.kind = m_flavour == Flavour::kFrames6 ? kDirectShow6 : m_flavour == Flavour::kFrames8 ? kDirectShow8 : kMovie;
    m_state.currentFrame = 0;
    return seekTo(0);
}

// Every packet of the stream, read once: the frames in presentation order.
HRESULT FfmpegBackend::buildIndex() {
    AVPacket* pkt = m_packet.get();
    while (av_read_frame(m_format.get(), pkt) >= 0) {
        if (pkt->stream_index == m_streamIndex && m_packets.size() < kMaxPackets)
            m_packets.push_back({pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    if (m_packets.empty()) return VFW_E_UNSUPPORTED_STREAM;
    // Timestamps that are missing are taken from the decode timestamp, or counted on.
    int64_t last = -1;
    for (IndexedPacket& p : m_packets) {
        if (p.pts == AV_NOPTS_VALUE) p.pts = p.dts != AV_NOPTS_VALUE ? p.dts : last + 1;
        last = std::max(last, p.pts);
    }
    std::vector<size_t> order(m_packets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_packets[a].pts < m_packets[b].pts; });
    for (size_t i : order) {
        // Two packets of one timestamp show one picture.
        if (!m_framePts.empty() && m_framePts.back() == m_packets[i].pts) continue;
        m_framePts.push_back(m_packets[i].pts);
        m_framePacket.push_back(i);
    }
    if (!m_packets.front().key) m_packets.front().key = true;  // decoding starts somewhere
    m_decoderLive = false;
    return S_OK;
}

bool FfmpegBackend::seekToPacket(size_t packet) {
    avcodec_flush_buffers(m_codec.get());
    m_decoderLive = false;
    const IndexedPacket& p = m_packets[packet];
    const int64_t ts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
    if (av_seek_frame(m_format.get(), m_streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(m_format.get(), m_streamIndex, INT64_MIN, ts, ts, 0) < 0 &&
        av_seek_frame(m_format.get(), m_streamIndex, 0, AVSEEK_FLAG_BYTE) < 0)
        return false;
    m_decoderLive = true;
    return true;
}

// Takes the pictures the decoder has ready. 'found' once the one of 'target' is
// converted, 'passed' when a later one came first (the target will not come).
bool FfmpegBackend::takeFrames(int64_t target, bool& found, bool& passed) {
    for (;;) {
        const int r = avcodec_receive_frame(m_codec.get(), m_decoded.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        const int64_t pts = m_decoded->best_effort_timestamp != AV_NOPTS_VALUE ? m_decoded->best_effort_timestamp
                                                                                : m_decoded->pts;
        auto it = std::lower_bound(m_framePts.begin(), m_framePts.end(), pts);
        if (it != m_framePts.end() && *it == pts) {
            m_decodedFrame = LONG(it - m_framePts.begin());
            remember(m_decodedFrame, *m_decoded);
        }
        if (pts == target) {
            found = convert(*m_decoded);
            av_frame_unref(m_decoded.get());
            return found;
        }
        if (pts > target) passed = true;
        av_frame_unref(m_decoded.get());
        if (passed) return true;
    }
}

bool FfmpegBackend::decodeUntil(int64_t target, bool& found) {
    bool passed = false;
    AVPacket* pkt = m_packet.get();
    while (!found && !passed) {
        const int r = av_read_frame(m_format.get(), pkt);
        if (r < 0) {
            // The end: what the decoder still holds comes out now.
            avcodec_send_packet(m_codec.get(), nullptr);
            takeFrames(target, found, passed);
            m_decoderLive = false;
            return found;
        }
        if (pkt->stream_index != m_streamIndex) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
        const int sent = avcodec_send_packet(m_codec.get(), pkt);
        av_packet_unref(pkt);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
            m_decoderLive = false;
            return false;
        }
        if (!takeFrames(target, found, passed)) {
            // A damaged packet: the decoder goes on with the next one.
            continue;
        }
    }
    return found;
}

// Pictures decoded on the way to a frame are kept (as references to the
// decoder's buffers, not copies), so that a later request for one of them
// costs a conversion instead of another decoding run from the key frame.
void FfmpegBackend::remember(LONG frame, const AVFrame& picture) {
    if (m_recent.count(frame)) return;
    AVFrame* copy = av_frame_clone(&picture);
    if (!copy) return;
    m_recent.emplace(frame, libav::Frame(copy));
    m_recentOrder.push_back(frame);
    while (m_recentOrder.size() > kRecentFrames) {
        m_recent.erase(m_recentOrder.front());
        m_recentOrder.pop_front();
    }
}

bool FfmpegBackend::decodeFrame(LONG frame) {
    if (auto it = m_recent.find(frame); it != m_recent.end()) return convert(*it->second);
    const int64_t target = m_framePts[size_t(frame)];
    bool found = false;
    // A few frames ahead of the last one decoded: decode onward.
    if (m_decoderLive && m_decodedFrame >= 0 && frame > m_decodedFrame && frame - m_decodedFrame <= kStepWindow) {
        if (decodeUntil(target, found)) return true;
    }
    // Otherwise from the latest key frame that comes before the frame both in
    // decoding and in showing; each failure backs off to the key frame before.
    const size_t packet = m_framePacket[size_t(frame)];
    size_t key = packet;
    while (key > 0 && !(m_packets[key].key && m_packets[key].pts <= target)) --key;
    for (int attempt = 0; attempt < kBackOffs; ++attempt) {
        if (!seekToPacket(key)) return false;
        found = false;
        if (decodeUntil(target, found)) return true;
        if (key == 0) break;
        do --key;
        while (key > 0 && !m_packets[key].key);
    }
    return false;
}

HRESULT FfmpegBackend::seekTo(LONG frame) {
    // DirectShow-like sources clamp without complaint.
    const LONG clamped = std::clamp(frame, LONG(0), std::max<LONG>(m_state.frameCount - 1, 0));
    m_state.currentFrame = clamped;
    m_state.missing = false;
    if (clamped == m_dibFrame) return S_OK;
    if (decodeFrame(clamped)) {
        m_dibFrame = clamped;
        return S_OK;
    }
    if (m_flavour == Flavour::kFrames6 && !m_dib.empty()) {
        // The picture cannot be shown: the one shown last stays, reported missing.
        m_state.missing = true;
        return S_OK;
    }
    m_dibFrame = -1;
    return E_FAIL;
}

// YUV sources are handed out as packed YUY2, others as 32 bits.
bool FfmpegBackend::convert(const AVFrame& frame) { return libav::toDib(frame, m_scaler, m_yuv, m_dib); }

HRESULT FfmpegBackend::getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    if (m_dib.empty() || (m_dibFrame < 0 && !m_state.missing)) return E_FAIL;
    *header = reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
    *pixels = m_dib.data() + 40;
    return S_OK;
}

// The display aspect ratio: the frame size times the sample aspect ratio (square
// samples when the stream does not say), reduced.
bool FfmpegBackend::aspect(LONG& x, LONG& y) const {
    AVRational sample = av_guess_sample_aspect_ratio(m_format.get(), m_stream, nullptr);
    if (sample.num <= 0 || sample.den <= 0) sample = AVRational{1, 1};
    int num = 0, den = 0;
    // Inexact only beyond 65536 in either term, where the nearest ratio serves as well.
    av_reduce(&num, &den, int64_t(m_state.width) * sample.num, int64_t(m_state.height) * sample.den, 1 << 16);
    if (num <= 0 || den <= 0) return false;
    x = num;
    y = den;
    return true;
}

HRESULT FfmpegBackend::getFileInfo(LONG infoKind, std::string& text) {
    text.clear();
    const AVCodecParameters* p = m_stream->codecpar;
    if (infoKind == kFileInfoFcc) {
        if (m_flavour == Flavour::kMovie) {
            text = "qtm";
            return S_OK;
        }
        if (p->codec_id == AV_CODEC_ID_MPEG1VIDEO) text = "mpg1";
        else if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO) text = "mpg2";
        else if (p->codec_id == AV_CODEC_ID_DVVIDEO && std::strstr(m_format->iformat->name, "avi")) text = "iavs:dvsd";
        else {
            std::string code;
            for (int i = 0; i < 4 && p->codec_tag; ++i) {
                const char c = char((p->codec_tag >> (8 * i)) & 0xFF);
                if (c) code += c;
            }
            text = "vids:" + (code.empty() ? std::string(avcodec_get_name(p->codec_id)) : code);
        }
        return S_OK;
    }
    if (infoKind == kFileInfoCopyright) {
        if (const AVDictionaryEntry* e = av_dict_get(m_format->metadata, "copyright", nullptr, 0)) text = e->value;
        return S_OK;
    }
    return S_OK;
}

template <Flavour F>
HRESULT openFlavour(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    auto backend = std::make_unique<FfmpegBackend>(source, F);
    HRESULT hr = backend->open();
    out = std::move(backend);
    return hr;
}

}  // namespace

HRESULT openFfmpeg6(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openFlavour<Flavour::kFrames6>(source, out);
}
HRESULT openFfmpeg8(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openFlavour<Flavour::kFrames8>(source, out);
}
HRESULT openMovie(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openFlavour<Flavour::kMovie>(source, out);
}

}  // namespace vx::source
