/*
 * Builds the list of usable libavcodec video encoders once and runs one of them per stream.
 * enumerate keeps each video encoder that has a RIFF code, not already listed under the same code
 * in any case, and that passes worksHere, a test encode of one 64×64 black picture that must give
 * a packet at once. Compressor::open chooses the input pixel format, opens a context with the
 * writer's settings, allocates one frame and one packet for reuse and builds the stream header.
 * compress fills that frame by copying rows or through a point scaler, sends it and expects
 * exactly one packet back. open has to succeed before compress is called.
 */
#include "compressor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "libav.h"

namespace vx::writer {
namespace {

namespace libav = source::libav;

// An encoder that lists no pixel formats counts as taking none of them.
bool takes(const AVCodec* codec, std::initializer_list<AVPixelFormat> formats) {
    if (!codec->pix_fmts) return false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (std::find(formats.begin(), formats.end(), *p) != formats.end()) return true;
    return false;
}

// The pixel format a frame of 'bits' per pixel goes to the encoder in: the
// matching packed format when the encoder takes it, else what the encoder
// likes best for 32-bit pixels (converted by the scaler).
AVPixelFormat inputFormat(const AVCodec* codec, int bits) {
    struct Direct {
        int bits;
        AVPixelFormat format;
    };
    // The first match in this order wins, so for 32 bits BGRA is tried before BGR0, and for 8 bits
    // PAL8 is tried before GRAY8.
    static const Direct direct[] = {{32, AV_PIX_FMT_BGRA},    {32, AV_PIX_FMT_BGR0},
                                    {24, AV_PIX_FMT_BGR24},   {16, AV_PIX_FMT_RGB555LE},
                                    {8, AV_PIX_FMT_PAL8},     {8, AV_PIX_FMT_GRAY8},
                                    {1, AV_PIX_FMT_MONOBLACK}};
    for (const Direct& d : direct)
        if (d.bits == bits && takes(codec, {d.format})) return d.format;
    // Only 24- and 32-bit frames may go through the scaler; 16-, 8- and 1-bit frames need a direct
    // match or are refused.
    if (bits != 24 && bits != 32) return AV_PIX_FMT_NONE;
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGRA, 0, nullptr);
}

using Context = source::libav::CodecContext;

// Worked example: with quality 7500, 10000 − 7500 = 2500, so the quantiser is 2 + 29 × 2500 ÷
// 10000 = 2 + 7 = 9 in integer maths, and libx264 gets a crf of 12.75. Quality 10000 gives 2 or
// crf 0, and values above 10000 are clamped.
void quantiserQuality(AVCodecContext* c, const AVCodec* codec, LONG quality) {
    if (quality < 0) return;
    const LONG q = std::clamp<LONG>(quality, 0, 10000);
    if (std::strcmp(codec->name, "libx264") == 0) {
        av_opt_set_double(c->priv_data, "crf", 51.0 * (10000 - q) / 10000, 0);
        return;
    }
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * (2 + 29 * (10000 - q) / 10000);
}

Context makeContext(const AVCodec* codec, int width, int height, AVPixelFormat format,
                    const CompressorSettings& s) {
    Context c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = format;
    // A scale or rate below 1 becomes 1, so neither part of the time base is ever 0; the frame
    // rate is the time base turned over.
    c->time_base = AVRational{int(std::max<LONG>(s.scale, 1)), int(std::max<LONG>(s.rate, 1))};
    c->framerate = AVRational{c->time_base.den, c->time_base.num};
    // With keyEvery at 0 or below, the group is 2^30 pictures long, so in practice only the key
    // frames that compress forces are coded as key frames.
    c->gop_size = s.keyEvery > 0 ? int(s.keyEvery) : 1 << 30;
    c->max_b_frames = 0;  // AVI keeps no presentation times: pictures in coding order only
    c->thread_count = 1;
    c->strict_std_compliance = FF_COMPLIANCE_NORMAL;
    if (std::strcmp(codec->name, "libx264") == 0)
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // A bit rate given in bytes per second becomes bits per second (×8), and the quality setting
    // is then not applied.
    if (s.bytesPerSecond > 0)
        c->bit_rate = int64_t(s.bytesPerSecond) * 8;
    else
        quantiserQuality(c.get(), codec, s.quality);
    // Grey pictures are coded as they stand, 0 to 255: the stream says so, or
    // readers would stretch them as video-range luma.
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
        format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_GRAY8)
        c->color_range = AVCOL_RANGE_JPEG;
    // A null context tells callers that the encoder cannot open with these settings.
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// Whether the encoder works here and gives a packet for every picture at once.
bool worksHere(const AVCodec* codec) {
    // The test uses 24-bit input when the encoder takes BGR24 as it is, and 32-bit input
    // otherwise.
    const int bits = takes(codec, {AV_PIX_FMT_BGR24}) ? 24 : 32;
    const AVPixelFormat format = inputFormat(codec, bits);
    if (format == AV_PIX_FMT_NONE) return false;
    CompressorSettings s;
    // A quality of −1 leaves the encoder's own defaults for the test.
    s.quality = -1;
    Context c = makeContext(codec, 64, 64, format, s);
    if (!c) return false;
    libav::Frame f(av_frame_alloc());
    libav::Packet p(av_packet_alloc());
    if (!f || !p) return false;
    f->format = format;
    f->width = 64;
    f->height = 64;
    if (av_frame_get_buffer(f.get(), 0) < 0) return false;
    const ptrdiff_t linesizes[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
    // Paletted pixels are set to index 0 directly; every other format is filled with black.
    if (format == AV_PIX_FMT_PAL8)
        std::memset(f->data[0], 0, size_t(f->linesize[0]) * 64);
    else if (av_image_fill_black(f->data, linesizes, format, AVCOL_RANGE_MPEG, 64, 64) < 0)
        return false;
    f->pts = 0;
    // An encoder that holds pictures back, so that receive gives no packet right after send, fails
    // here and is left out of the list.
    return avcodec_send_frame(c.get(), f.get()) >= 0 &&
           avcodec_receive_packet(c.get(), p.get()) >= 0 && p->size > 0;
}

std::vector<CompressorInfo> enumerate() {
    libav::quietLibraries();
    std::vector<CompressorInfo> list;
    // av_codec_get_tag takes a list of tag tables that ends with null.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO ||
            codec->id == AV_CODEC_ID_RAWVIDEO ||
            (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ||
            (codec->capabilities & AV_CODEC_CAP_HARDWARE))
            continue;
        // AV1 has no common use in AVI files, and its encoders talk on the terminal.
        if (codec->id == AV_CODEC_ID_AV1) continue;
        const unsigned tag = av_codec_get_tag(tags, codec->id);
        // A tag of 0 means the encoder has no RIFF code, so it cannot be written to AVI.
        if (tag == 0) continue;
        // One encoder per code: the first libavcodec lists (its own before wrappers).
        if (std::any_of(list.begin(), list.end(), [&](const CompressorInfo& c) {
                return upperFcc(c.fccHandler) == upperFcc(tag);
            }))
            continue;
        if (!worksHere(codec)) continue;
        CompressorInfo info;
        info.fccHandler = tag;
        info.name = codec->name;
        info.description = std::string(codec->long_name ? codec->long_name : codec->name) + " (" +
                           codec->name + ")";
        info.codec = codec;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace

// Each of the four bytes is capitalised on its own; for example, bytes that read h264 come out as
// H264.
uint32_t upperFcc(uint32_t fcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= uint32_t(std::toupper(int((fcc >> (8 * i)) & 255))) << (8 * i);
    return out;
}

const std::vector<CompressorInfo>& installedCompressors() {
    // A function-local static, built on the first call (C++11 makes that initialisation
    // thread-safe); every test encode happens then.
    static const std::vector<CompressorInfo> list = enumerate();
    return list;
}

// The pointer points into the static list, so it stays valid for the rest of the program.
const CompressorInfo* findCompressor(uint32_t fccHandler) {
    for (const CompressorInfo& c : installedCompressors())
        if (upperFcc(c.fccHandler) == upperFcc(fccHandler)) return &c;
    return nullptr;
}

bool compressorAccepts(const CompressorInfo& info, const BITMAPINFOHEADER& format) {
    // Only uncompressed frames with a positive width and a non-zero height are accepted; a
    // negative height, which means a top-down bitmap, is allowed.
    if (format.biCompression != 0 || format.biWidth <= 0 || format.biHeight == 0) return false;
    return inputFormat(info.codec, format.biBitCount) != AV_PIX_FMT_NONE;
}

struct Compressor::State {
    Context context;
    // When this equals the frame's format, the pixels are copied; otherwise the scaler converts
    // them.
    AVPixelFormat input = AV_PIX_FMT_NONE;  // what the frame's pixels are as they stand
    libav::Frame frame;
    libav::Packet packet;
    libav::Scaler scaler;
    int bits = 0;
    LONG keyEvery = 1;
};

Compressor::Compressor() = default;
Compressor::~Compressor() = default;

HRESULT Compressor::open(const CompressorInfo& info, const BITMAPINFOHEADER& input,
                         const CompressorSettings& settings) {
    // Because the state is reset first, a failed open leaves the object unopened, and compress
    // then returns AVIERR_COMPRESSOR.
    m_state.reset();
    if (!compressorAccepts(info, input)) return AVIERR_NOCOMPRESSOR;
    auto state = std::make_unique<State>();
    const int height = input.biHeight < 0 ? -input.biHeight : input.biHeight;
    const AVPixelFormat format = inputFormat(info.codec, input.biBitCount);
    state->context = makeContext(info.codec, input.biWidth, height, format, settings);
    if (!state->context) return AVIERR_COMPRESSOR;
    state->bits = input.biBitCount;
    // (Not static: 8-bit pixels are what this encoder takes them as.)
    const std::pair<int, AVPixelFormat> packed[] = {{32, AV_PIX_FMT_BGRA},
                                                    {24, AV_PIX_FMT_BGR24},
                                                    {16, AV_PIX_FMT_RGB555LE},
                                                    {8, format},
                                                    {1, AV_PIX_FMT_MONOBLACK}};
    // For 8 bits the input is the chosen format itself, so 8-bit frames are always copied; for 32
    // bits with BGR0 chosen, BGRA ≠ BGR0, so the scaler is used.
    for (auto [bits, f] : packed)
        if (bits == input.biBitCount) state->input = f;
    state->frame.reset(av_frame_alloc());
    state->packet.reset(av_packet_alloc());
    if (!state->frame || !state->packet) return AVIERR_MEMORY;
    state->frame->format = format;
    state->frame->width = input.biWidth;
    state->frame->height = height;
    // This buffer is allocated once and reused for every picture.
    if (av_frame_get_buffer(state->frame.get(), 0) < 0) return AVIERR_MEMORY;
    state->keyEvery = settings.keyEvery;
    // The stream format: the header of what is coded, then the extra data.
    const AVCodecContext* c = state->context.get();
    BITMAPINFOHEADER h{};
    // 40 is the size of BITMAPINFOHEADER, and the encoder's extra data follows it.
    h.biSize = DWORD(40 + c->extradata_size);
    h.biWidth = input.biWidth;
    h.biHeight = height;
    h.biPlanes = 1;
    // 1-bit input is given as 24 bits in the header; the other depths keep their own value.
    h.biBitCount = WORD(input.biBitCount < 8 ? 24 : input.biBitCount);
    h.biCompression = info.fccHandler;
    // For example, a 640×480 frame gives 640 × 480 × 3 = 921600.
    h.biSizeImage = DWORD(size_t(input.biWidth) * size_t(height) * 3);
    m_format.resize(40 + size_t(c->extradata_size));
    std::memcpy(m_format.data(), &h, 40);
    if (c->extradata_size)
        std::memcpy(m_format.data() + 40, c->extradata, size_t(c->extradata_size));
    m_state = std::move(state);
    return S_OK;
}

HRESULT Compressor::compress(const picture::CVxBitmap& bitmap, LONG index,
                             std::vector<uint8_t>& out, bool& key) {
    // The frame's depth must be the one given to open.
    if (!m_state || bitmap.bits() != m_state->bits) return AVIERR_COMPRESSOR;
    State& s = *m_state;
    AVFrame* f = s.frame.get();
    // The encoder may still hold a reference to the last picture's buffer, so a fresh buffer is
    // made when needed before writing.
    if (av_frame_make_writable(f) < 0) return AVIERR_MEMORY;
    const int height = f->height;
    const auto stride = ptrdiff_t(bitmap.stride());
    if (s.input == AVPixelFormat(f->format)) {
        // The encoder takes the pixels as they are: rows copied top-down.
        const size_t rowBytes = std::min<size_t>(size_t(std::abs(stride)), size_t(f->linesize[0]));
        for (int y = 0; y < height; ++y)
            std::memcpy(f->data[0] + ptrdiff_t(y) * f->linesize[0], bitmap.line(y), rowBytes);
        // PAL8 keeps its palette in data[1] as 256 opaque 32-bit ARGB entries, filled from the
        // bitmap's colour table.
        if (f->format == AV_PIX_FMT_PAL8) {
            uint32_t* palette = reinterpret_cast<uint32_t*>(f->data[1]);
            for (int i = 0; i < 256; ++i) {
                const RGBQUAD& q = bitmap.colors()[i];
                palette[i] =
                    0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
            }
        }
    } else {
        // The cached context is reused while the sizes and formats stay the same; release and
        // reset pass ownership into the call and back out.
        s.scaler.reset(sws_getCachedContext(s.scaler.release(), f->width, height, s.input, f->width,
                                            height, AVPixelFormat(f->format), SWS_POINT, nullptr,
                                            nullptr, nullptr));
        if (!s.scaler) return AVIERR_COMPRESSOR;
        const uint8_t* src[4] = {bitmap.line(0), nullptr, nullptr, nullptr};
        const int srcStride[4] = {-int(stride), 0, 0, 0};
        sws_scale(s.scaler.get(), src, srcStride, 0, height, f->data, f->linesize);
    }
    f->pts = index;
    f->quality = s.context->global_quality;  // quantiser encoders take it from every picture
    // Example: with keyEvery 10, pictures 0, 10 and 20 are forced to be key frames; with 0, only
    // picture 0 is. 'key' reports the encoder's own packet flag, not this choice.
    const bool forceKey = index == 0 || (s.keyEvery > 0 && index % s.keyEvery == 0);
    f->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(s.context.get(), f) < 0) return AVIERR_COMPRESSOR;
    AVPacket* p = s.packet.get();
    // Exactly one packet is expected for each picture; there is no draining of held-back packets.
    if (avcodec_receive_packet(s.context.get(), p) < 0) return AVIERR_COMPRESSOR;
    out.assign(p->data, p->data + p->size);
    key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(p);
    // An empty packet counts as a failure as well.
    return out.empty() ? AVIERR_COMPRESSOR : S_OK;
}

}  // namespace vx::writer
