#include "samplegrabber.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>
#include <utility>

#include "bayer.h"
#include "decode.h"
#include "ffmpeg.h"

namespace vx::source {
namespace {

constexpr LONG kStepWindow = 8;       // frames decoded onward instead of repositioning
constexpr int kBackOffs = 4;          // earlier key frames tried when the decoder lands late
constexpr int kRecoveryStarts = 8;    // key frames tried where they are only recovery points
constexpr size_t kRecentFrames = 16;  // decoded pictures kept for requests that come back
// Uncompressed frames read from the file by their place are read again at the
// cost of a copy: the held one and the one read ahead are all that is kept
// (fewer large buffers in flight, which the pool and the caches reuse).
constexpr size_t kRecentRawFrames = 2;
constexpr int kRefusals = 3;      // sends a packet is refused before it is given up
constexpr int kDrainErrors = 16;  // damaged pictures passed over while draining

class LibavDecoder final : public FrameDecoder {
public:
    explicit LibavDecoder(libav::CodecContext codec) : m_codec(std::move(codec)) {}
    int send(const AVPacket* packet) override { return avcodec_send_packet(m_codec.get(), packet); }
    int receive(AVFrame* frame) override { return avcodec_receive_frame(m_codec.get(), frame); }
    void flush() override { avcodec_flush_buffers(m_codec.get()); }
    void skipUnreferenced(bool skip) override {
        m_codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    }
    int reorderDepth() const override { return m_codec->has_b_frames; }

private:
    libav::CodecContext m_codec;
};

// Raw Bayer frames: an 8-bit DIB (rows of a multiple of four bytes, bottom-up
// unless the height is negative) in, colour pictures of blue, green and red out.
class BayerConverter final : public FrameDecoder {
public:
    BayerConverter(int width, int dibHeight)
        : m_width(width),
          m_height(dibHeight < 0 ? -dibHeight : dibHeight),
          m_dibHeight(dibHeight) {}

    int send(const AVPacket* packet) override {
        if (!packet) {
            m_draining = true;
            return 0;
        }
        if (m_ready) return AVERROR(EAGAIN);
        libav::Frame frame(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        frame->format = AV_PIX_FMT_BGR24;
        frame->width = m_width;
        frame->height = m_height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return AVERROR(ENOMEM);
        if (!demosaicDib(packet->data, size_t(packet->size), m_width, m_dibHeight, frame->data[0],
                         frame->linesize[0]))
            return AVERROR_INVALIDDATA;  // cut short: not shown
        frame->pts = frame->best_effort_timestamp = packet->pts;
        m_pending = std::move(frame);
        m_ready = true;
        return 0;
    }
    int receive(AVFrame* frame) override {
        if (!m_ready) return m_draining ? AVERROR_EOF : AVERROR(EAGAIN);
        av_frame_move_ref(frame, m_pending.get());
        m_ready = false;
        return 0;
    }
    void flush() override { m_ready = m_draining = false; }

private:
    int m_width, m_height, m_dibHeight;
    libav::Frame m_pending;
    bool m_ready = false, m_draining = false;
};

// Whether two decoded pictures have the same pixels.
bool samePicture(const AVFrame& a, const AVFrame& b) {
    if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
    const auto format = AVPixelFormat(a.format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int bytes = av_image_get_linesize(format, a.width, plane);
        const bool chroma = plane == 1 || plane == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(a.height, d->log2_chroma_h) : a.height;
        if (bytes <= 0) return false;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a.data[plane] + ptrdiff_t(y) * a.linesize[plane],
                            b.data[plane] + ptrdiff_t(y) * b.linesize[plane], size_t(bytes)) != 0)
                return false;
    }
    return true;
}

}  // namespace

void setRateFromDuration(StreamDescription& description, int64_t frameDuration) {
    const int64_t g = std::gcd(int64_t(10000000), frameDuration);
    description.rate = LONG(10000000 / g);
    description.scale = LONG(frameDuration / g);
}

std::unique_ptr<FrameDecoder> makeDecoder(const MediaSplitter& splitter) {
    const AVCodecParameters* p = splitter.stream()->codecpar;
    if (p->codec_tag == FCC_VXB8 && (!splitter.codec() || p->codec_id == AV_CODEC_ID_RAWVIDEO))
        return std::make_unique<BayerConverter>(p->width, p->height);
    const AVCodec* codec = splitter.codec();
    if (!codec) return nullptr;
    libav::CodecContext c(avcodec_alloc_context3(codec));
    if (!c || avcodec_parameters_to_context(c.get(), p) < 0) return nullptr;
    c->thread_count = libav::decoderThreads(c->codec_id, c->width, c->height);
    c->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    libav::failDamagedPictures(*c);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return std::make_unique<LibavDecoder>(std::move(c));
}

void CVxFlagGrabber::Transform(const AVPacket& packet, bool firstAfterSeek) {
    if (firstAfterSeek || (packet.flags & AV_PKT_FLAG_CORRUPT)) discontinuitySeen = true;
    if (packet.flags & AV_PKT_FLAG_DISCARD) prerollSeen = true;
    if (packet.flags & AV_PKT_FLAG_KEY) syncPointSeen = true;
}

HRESULT CVxSampleGrabber::connect(bool yuy2) {
    if (!m_decoder) return VFW_E_UNSUPPORTED_STREAM;
    m_packet.reset(av_packet_alloc());
    m_decoded.reset(av_frame_alloc());
    m_heldPicture.reset(av_frame_alloc());
    if (!m_packet || !m_decoded || !m_heldPicture) return E_OUTOFMEMORY;
    const AVCodecParameters* p = m_splitter.stream()->codecpar;
    const bool bayer = p->codec_tag == FCC_VXB8;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format));
    const bool yuv = !bayer && d && !(d->flags & AV_PIX_FMT_FLAG_RGB) &&
                     !(d->flags & AV_PIX_FMT_FLAG_PAL) && d->nb_components >= 3;
    m_yuy2 = yuy2 && yuv && p->width % 2 == 0;
    m_description.width = p->width;
    m_description.height = p->height < 0 ? -p->height : p->height;
    m_description.pixelFormat = m_yuy2 ? kPixelYuy2 : kPixelRgb32;
    const int64_t average = m_splitter.averageFrameTime();
    if (average > 0 && average <= INT32_MAX) setRateFromDuration(m_description, average);
    m_description.interlaced = p->field_order == AV_FIELD_TT || p->field_order == AV_FIELD_BB ||
                               p->field_order == AV_FIELD_TB || p->field_order == AV_FIELD_BT;
    return S_OK;
}

// Pictures decoded on the way to a frame are kept as references to the
// decoder's buffers, so a later request for one of them costs a conversion
// instead of another decoding run from the key frame.
void CVxSampleGrabber::remember(LONG frame, const AVFrame& picture) {
    if (m_recent.count(frame)) return;
    AVFrame* copy = av_frame_clone(&picture);
    if (!copy) return;
    m_recent.emplace(frame, libav::Frame(copy));
    m_recentOrder.push_back(frame);
    if (!m_runTrusted) m_unconfirmed.insert(frame);
    const size_t kept = m_splitter.readsChunks() ? kRecentRawFrames : kRecentFrames;
    while (m_recentOrder.size() > kept) {
        m_recent.erase(m_recentOrder.front());
        m_recentOrder.pop_front();
    }
}

// Takes the pictures the decoder has ready until one of 'frame' or later comes.
bool CVxSampleGrabber::takePictures(LONG frame, LONG& got) {
    auto firstReady = [&](const Pictures& ready) {
        for (const auto& [f, picture] : ready) {
            if (f >= frame && m_recent.count(f)) {
                got = f;
                return true;
            }
        }
        return false;
    };
    for (;;) {
        const int r = m_decoder->receive(m_decoded.get());
        m_received = r;
        // Drained: the pictures held back are all there is.
        if (r == AVERROR_EOF && !m_splitter.mpegVideo()) return firstReady(releasePictures(0));
        if (r < 0) return false;  // wants more, drained, or a damaged picture
        // Counted pictures carry their own packet's stamp (in decoding
        // order, which a guessed best-effort timestamp would replace).
        const int64_t pts =
            m_decoded->best_effort_timestamp != AV_NOPTS_VALUE && !m_splitter.countsPictures()
                ? m_decoded->best_effort_timestamp
                : m_decoded->pts;
        LONG index = m_splitter.frameOfPts(pts);
        // The frame after the one that came out last, if any.
        const LONG following = m_lastDecoded >= 0 && m_lastDecoded + 1 < m_splitter.frameCount()
                                   ? m_lastDecoded + 1
                                   : -1;
        if (m_splitter.countsPictures()) {
            // A key picture is known by its own stamp, the others by their
            // place after it; nothing is known before the first key picture.
            if (index < 0 || !m_splitter.keyFrame(index)) index = following;
        } else if (index < 0) {
            // A picture whose timestamp the demuxer guessed otherwise than at
            // indexing (the last pictures of a program stream) follows the one before.
            index = following;
        }
        if (index >= 0 && m_firstDecoded < 0) m_firstDecoded = index;
        // The key picture itself came out: decoding started where nothing
        // before is needed, so every picture of the run is right.
        if (index >= 0 && !m_runTrusted && m_splitter.framePacket(index) == m_startPacket) {
            m_runTrusted = true;
            m_unconfirmed.clear();
        }
        Pictures ready;  // the frames this picture makes ready, in showing order
        if (index >= 0 && !(m_decoded->flags & AV_FRAME_FLAG_DISCARD)) {
            // A picture the decoder had to patch up (damaged data, a lost
            // reference) is not handed out as the frame: it counts as missing.
            const bool whole = !libav::concealed(*m_decoded) && !m_refused.count(pts);
            // Pictures come out in showing order: one that does not is a sign
            // of damage the decoder did not report.
            const bool outOfOrder = m_lastDecoded >= 0 && index <= m_lastDecoded;
            m_decoderSpoilt = m_decoderSpoilt || !whole || outOfOrder;
            ready = m_splitter.mpegVideo() ? placeMpegPicture(index, whole)
                                           : placePicture(index, whole);
            m_lastDecoded = index;
        }
        av_frame_unref(m_decoded.get());
        if (firstReady(ready)) return true;
    }
}

// Other codecs: the pictures a picture is made from are not known, so none
// decoded after one that is not whole, up to the next key picture, is whole.
// A picture is held back until every one decoded before it has come out:
// the decoder hands them out at most its reordering depth later.
CVxSampleGrabber::Pictures CVxSampleGrabber::placePicture(LONG frame, bool whole) {
    const size_t packet = m_splitter.framePacket(frame);
    if (!whole) m_notWhole.insert(packet);
    m_comingOut.push_back({frame, packet, whole ? copyOfDecoded() : libav::Frame()});
    return releasePictures(size_t(std::max(m_decoder->reorderDepth(), 0)));
}

CVxSampleGrabber::Pictures CVxSampleGrabber::releasePictures(size_t keep) {
    Pictures ready;
    while (m_comingOut.size() > keep) {
        HeldBack& h = m_comingOut.front();
        const size_t key = m_splitter.keyPacketBefore(h.packet + 1);
        const auto spoilt = m_notWhole.lower_bound(key);
        if (h.picture && (spoilt == m_notWhole.end() || *spoilt >= h.packet))
            ready.emplace(h.frame, std::move(h.picture));
        else
            notWhole(h.frame);
        m_comingOut.pop_front();
    }
    for (const auto& [f, picture] : ready) remember(f, *picture);
    return ready;
}

// The run decoded the frame's own key picture and the one before (all that
// a request for the frame would try): any run gives the frame alike. Runs
// that began at a recovery point are not known to be right.
void CVxSampleGrabber::notWhole(LONG frame) {
    const size_t key = m_splitter.keyPacketFor(frame);
    if (m_runTrusted && (m_startPacket < key || (key == 0 && m_startPacket == 0)))
        m_neverComing.insert(frame);
}

bool CVxSampleGrabber::knownMissing(LONG frame) {
    settle();  // decoding ahead notes frames too
    return m_splitter.frameLost(frame) || m_neverComing.count(frame);
}

libav::Frame CVxSampleGrabber::copyOfDecoded() const {
    return libav::Frame(av_frame_clone(m_decoded.get()));
}

// MPEG-1/2: a picture the decoder made from a reference picture it patched
// up (or never had) is not whole either. A P-picture is made from the
// reference picture that came out before it, a B-picture from that one and
// the one that comes out after it: B-pictures wait for that one.
CVxSampleGrabber::Pictures CVxSampleGrabber::placeMpegPicture(LONG frame, bool whole) {
    if (m_decoded->pict_type == AV_PICTURE_TYPE_B) {
        if (whole && !m_referenceSpoilt)
            m_waiting.emplace(frame, copyOfDecoded());
        else
            notWhole(frame);
        return {};
    }
    whole = whole && (m_decoded->pict_type == AV_PICTURE_TYPE_I || !m_referenceSpoilt);
    m_referenceSpoilt = !whole;
    Pictures ready;
    if (whole) {
        ready = std::move(m_waiting);
        ready.emplace(frame, copyOfDecoded());
    } else {
        notWhole(frame);
        for (const auto& [f, picture] : m_waiting) notWhole(f);
    }
    m_waiting.clear();
    // (A copy that could not be made is left out: out of memory.)
    std::erase_if(ready, [](const auto& e) { return !e.second; });
    for (const auto& [f, picture] : ready) remember(f, *picture);
    return ready;
}

// Takes the pictures a draining decoder still holds until one of 'frame' or
// later comes. A damaged picture among them does not end the draining: with
// frame threads its error can come before pictures decoded earlier.
bool CVxSampleGrabber::drainPictures(LONG frame, LONG& got) {
    for (int errors = 0; errors < kDrainErrors; ++errors) {
        if (takePictures(frame, got)) return true;
        if (m_received == AVERROR_EOF || m_received == AVERROR(EAGAIN)) return false;
    }
    return false;
}

// Decodes from where the decoder stands until a picture of 'frame' or later
// comes out; the packets passed on are noted in 'flags' (when there are any).
bool CVxSampleGrabber::decodeOnward(LONG frame, LONG& got, CVxFlagGrabber* flags) {
    AVPacket* pkt = m_packet.get();
    int refusals = 0;
    while (m_decoderLive) {
        if (takePictures(frame, got)) return true;
        if (!m_packetPending) {
            if (!m_splitter.read(pkt)) {
                // The end: what the decoder still holds comes out now (once
                // it has handed out what it has ready).
                for (int i = 0; i < kRefusals && m_decoder->send(nullptr) == AVERROR(EAGAIN); ++i)
                    if (takePictures(frame, got)) return true;
                const bool found = drainPictures(frame, got);
                // The pictures after it are kept too, since the decoder is
                // done (none comes as late as the frame count: all are taken).
                LONG rest = -1;
                (void)drainPictures(m_splitter.frameCount(), rest);
                m_decoderLive = false;
                return found && m_recent.count(got);
            }
            // A seek may land on packets before the key packet (byte seeks go to
            // the start of its pack): they refer to pictures never decoded here.
            if (m_awaitingKey && !(pkt->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(pkt);
                continue;
            }
            m_awaitingKey = false;
            if (flags) flags->Transform(*pkt, m_afterSeek);
            m_afterSeek = false;
            m_packetPending = true;
        }
        // A picture shown before the one sought that no other picture refers
        // to (most B-pictures) is passed over: nothing needs it.
        // (Where pictures are counted, every one must come out.)
        m_decoder->skipUnreferenced(!m_splitter.countsPictures() && pkt->pts != AV_NOPTS_VALUE &&
                                    pkt->pts < m_splitter.framePts(frame));
        // A decoder that is full takes the packet once its pictures are taken:
        // it stays pending until then (a decoder that refuses it although it
        // has nothing to hand out would never take it).
        const int sent = m_decoder->send(pkt);
        if (sent == AVERROR(EAGAIN) && ++refusals < kRefusals) continue;
        refusals = 0;
        m_packetPending = false;
        // Damaged packets are passed over: the decoder goes on with the next
        // one, but none predicted from a picture it never made is decoded.
        // (What it began of a picture it then gave up may still come out.)
        if (sent < 0) {
            m_decoderSpoilt = true;
            m_splitter.notDecoded();
            if (pkt->pts != AV_NOPTS_VALUE) m_refused.insert(pkt->pts);
            if (const LONG f = m_splitter.frameOfPts(pkt->pts); f >= 0)
                m_notWhole.insert(m_splitter.framePacket(f));
        }
        av_packet_unref(pkt);
    }
    return false;
}

void CVxSampleGrabber::forgetUnconfirmed() {
    for (const LONG f : m_unconfirmed) {
        m_recent.erase(f);
        std::erase(m_recentOrder, f);
    }
    m_unconfirmed.clear();
}

// The decoder starts afresh from a key packet.
void CVxSampleGrabber::reposition(size_t keyPacket) {
    forgetUnconfirmed();
    m_startPacket = keyPacket;
    // A key picture that is never shown (before the start of an edit list)
    // cannot be seen to come out: the decoder is taken at its word there.
    m_runTrusted = m_splitter.frameOfPacket(keyPacket) < 0;
    if (std::exchange(m_decoderSpoilt, false)) {
        if (auto fresh = makeDecoder(m_splitter)) m_decoder = std::move(fresh);
    }
    m_decoder->flush();
    av_packet_unref(m_packet.get());
    m_packetPending = false;
    m_decoderLive = m_splitter.seekToPacket(keyPacket);
    m_afterSeek = m_awaitingKey = true;
    m_lastDecoded = m_firstDecoded = -1;
    m_refused.clear();
    m_waiting.clear();
    m_comingOut.clear();
    m_notWhole.clear();
    m_referenceSpoilt = true;  // nothing is made from what came before the key picture
}

// Whether decoding on from the picture shown as `from` reaches `to` without
// passing a key picture that decoding could start from instead: then going on
// is never slower than starting again at the target's key picture, which lies
// at or before the decoder's position, and it gives the same pictures.
bool CVxSampleGrabber::noKeyBetween(LONG from, LONG to) const {
    return m_splitter.keyPacketFor(to) <= m_splitter.keyPacketFor(from);
}

LONG CVxSampleGrabber::settledThrough() const {
    LONG settled = m_lastDecoded;
    for (const HeldBack& h : m_comingOut) settled = std::min(settled, h.frame - 1);
    if (!m_waiting.empty()) settled = std::min(settled, m_waiting.begin()->first - 1);
    return settled;
}

bool CVxSampleGrabber::goesOnTo(LONG frame) const {
    const LONG settled = settledThrough();
    return m_decoderLive && m_lastDecoded >= 0 && frame > settled &&
           (frame - settled <= kStepWindow || noKeyBetween(std::max<LONG>(settled, 0), frame));
}

// The first picture that can be shown of 'frame' or a later one.
bool CVxSampleGrabber::fetch(LONG frame, LONG& got) {
    // The packets decoding ahead passed on count for this request where it
    // would have passed them on itself: it asks for the frame decoded ahead,
    // or goes on decoding from there.
    const LONG ahead = std::exchange(m_aheadFrame, -1);
    if (ahead >= 0 && m_flagGrabber &&
        (frame == ahead || (goesOnTo(frame) && !m_recent.count(frame)))) {
        m_flagGrabber->discontinuitySeen |= m_aheadFlags.discontinuitySeen;
        m_flagGrabber->prerollSeen |= m_aheadFlags.prerollSeen;
        m_flagGrabber->syncPointSeen |= m_aheadFlags.syncPointSeen;
    }
    m_aheadFlags.clear();
    if (m_recent.count(frame)) {
        got = frame;
        return true;
    }
    LONG best = -1;
    if (knownMissing(frame)) {
        // Nothing is decoded to look for a picture known never to come: the
        // first frame after it that may come is shown.
        const LONG count = m_splitter.frameCount();
        best = frame + 1;
        while (best < count && knownMissing(best)) ++best;
        if (best >= count) return false;
        return showFirstFrom(best, got);
    }
    if (m_runTrusted && goesOnTo(frame) && decodeOnward(frame, got, m_flagGrabber) && got == frame)
        return true;
    // From the key frame before; when a later picture comes first, back off to
    // the key frame before that one (seeks in some containers land late).
    libav::Frame candidate;
    bool recoveryPoints = false;
    size_t key = m_splitter.keyPacketFor(frame);
    for (int attempt = 0; attempt < (recoveryPoints ? kRecoveryStarts : kBackOffs); ++attempt) {
        LONG found = -1;
        const Run run = decodeFrom(key, frame, found, candidate);
        if (run == Run::kFound) {
            got = frame;
            return true;
        }
        if (run == Run::kLater && (best < 0 || found < best)) best = found;
        recoveryPoints = recoveryPoints || !m_runTrusted;
        // Decoding began at or before the frame and it did not come: a key
        // picture that is only a recovery point (open GOPs) may need the one
        // before it, which is tried once; beyond that, starting earlier would
        // not change anything. (Pictures not known to be right do not count.)
        if (m_runTrusted && m_firstDecoded >= 0 && m_firstDecoded <= frame && attempt > 0) break;
        if (key == 0) break;
        key = m_splitter.keyPacketBefore(key);
    }
    if (best < 0) return false;
    // The frame cannot be shown; the first one after it can.
    return showFirstFrom(best, got);
}

bool CVxSampleGrabber::showFirstFrom(LONG frame, LONG& got) {
    // The decoder goes on where that reaches the frame (a damaged stretch
    // read in order is decoded once).
    if (!m_recent.count(frame) && m_runTrusted && goesOnTo(frame) &&
        decodeOnward(frame, got, m_flagGrabber) && m_recent.count(got))
        return true;
    if (!m_recent.count(frame)) {
        libav::Frame none;
        LONG again = -1;
        const Run run = decodeFrom(m_splitter.keyPacketFor(frame), frame, again, none);
        if (run != Run::kFound && run != Run::kLater) return false;
        frame = again;
    }
    got = frame;
    return true;
}

// Where the key packet is only a recovery point (periodic intra refresh),
// the decoder hands out what it takes for recovered, which can still differ
// from the pictures decoded from the start: such a run's picture of the
// frame is taken only when a run from an earlier key packet gives the same
// pixels (decoders started apart that agree have both recovered), and its
// other pictures are not kept. From there on the run is right.
CVxSampleGrabber::Run CVxSampleGrabber::decodeFrom(size_t keyPacket, LONG frame, LONG& found,
                                                   libav::Frame& candidate) {
    reposition(keyPacket);
    found = -1;
    if (!decodeOnward(frame, found, m_flagGrabber)) {
        forgetUnconfirmed();
        return Run::kNothing;
    }
    if (m_runTrusted) return found == frame ? Run::kFound : Run::kLater;
    Run run = Run::kUnconfirmed;
    if (auto it = m_recent.find(frame); found == frame && it != m_recent.end()) {
        if (candidate && samePicture(*candidate, *it->second)) {
            m_unconfirmed.erase(frame);
            m_runTrusted = true;
            run = Run::kFound;
        } else {
            candidate.reset(av_frame_clone(it->second.get()));
        }
    }
    forgetUnconfirmed();
    return run;
}

void CVxSampleGrabber::hold(LONG frame, bool seek) {
    const int64_t previousStop = m_stop;
    m_held = frame;
    // The picture is kept apart from the recent ones, which decoding ahead changes.
    av_frame_unref(m_heldPicture.get());
    if (auto it = m_recent.find(frame); it != m_recent.end())
        (void)av_frame_ref(m_heldPicture.get(), it->second.get());  // none when out of memory
    m_start = m_splitter.frameStart(frame) - m_segmentStart;
    m_stop = m_splitter.frameStop(frame) - m_segmentStart;
    // After a seek the first sample always starts a new stretch; while stepping
    // a sample is a discontinuity when it does not start where the last one stopped.
    m_discontinuity = seek || m_start != previousStop;
}

// While frames are asked for in order, the decoder goes on to the frame after
// the held one on the worker, while the caller converts and uses the held one.
// The flags of the packets it passes on wait for the next request.
void CVxSampleGrabber::decodeAhead() {
    const LONG next = m_held + 1;
    if (!m_sequential || !m_decoderLive || !m_runTrusted || next >= m_splitter.frameCount() ||
        m_lastDecoded < 0 || settledThrough() >= next || m_recent.count(next))
        return;
    CVxFlagGrabber* flags = m_flagGrabber ? &m_aheadFlags : nullptr;
    if (m_ahead.start([this, next, flags] {
            // Nothing may leave the worker. Its work is only ahead of time:
            // the next request starts afresh from a key frame on the caller's
            // thread, where a lasting fault shows as that request's failure.
            try {
                LONG got = -1;
                (void)decodeOnward(next, got, flags);
            } catch (const std::exception&) {
                m_decoderLive = false;
            }
        }))
        m_aheadFrame = next;
}

HRESULT CVxSampleGrabber::SeekAndWait(int64_t position) {
    settle();
    const LONG last = m_splitter.frameCount() - 1;
    const LONG frame =
        m_frameFormat ? LONG(std::clamp<int64_t>(position, 0, last)) : m_splitter.frameAt(position);
    m_sequential = m_held >= 0 && frame == m_held + 1;
    m_segmentStart = m_splitter.frameStart(frame);
    m_endOfStream = false;  // repositioning flushes the stream
    m_prerollDiscontinuity = false;
    LONG got = -1;
    if (!fetch(frame, got)) {
        // Nothing can be shown from here on: the seek ends the stream (the
        // position itself was accepted; the flags tell the frame did not come).
        m_endOfStream = m_discontinuity = m_prerollDiscontinuity = true;
        return S_OK;
    }
    m_prerollDiscontinuity = got != frame;
    hold(got, true);
    decodeAhead();
    return S_OK;
}

void CVxSampleGrabber::Step(bool) {
    settle();
    if (m_endOfStream) return;
    m_prerollDiscontinuity = false;
    m_sequential = true;
    LONG got = -1;
    if (m_held + 1 > m_splitter.frameCount() - 1 || !fetch(m_held + 1, got)) {
        m_endOfStream = m_discontinuity = true;
        return;
    }
    hold(got, false);
    decodeAhead();
}

libav::DibFormat CVxSampleGrabber::dibFormat(bool rgb32) const {
    using libav::DibFormat;
    return !m_yuy2 ? DibFormat::kRgb32 : rgb32 ? DibFormat::kYuy2To32 : DibFormat::kYuy2;
}

HRESULT CVxSampleGrabber::pixelsInto(const PixelTarget& target, bool rgb32) {
    if (m_held < 0 || !m_heldPicture->data[0]) return E_FAIL;
    return libav::toPixels(*m_heldPicture, dibFormat(rgb32), target) ? S_OK : E_NOTIMPL;
}

BITMAPINFOHEADER* CVxSampleGrabber::header(bool rgb32) {
    if (m_held < 0 || !m_heldPicture->data[0]) return nullptr;
    const libav::DibFormat format = dibFormat(rgb32);
    if (m_dibFrame != m_held || m_dibFormat != format) {
        m_dibFrame = -1;
        if (!libav::toDib(*m_heldPicture, m_scaler, format, m_dib)) return nullptr;
        m_dibFrame = m_held;
        m_dibFormat = format;
    }
    return reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
}

}  // namespace vx::source
