// Owners of the FFmpeg library handles, declared once for every back-end.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "vx/pixels.h"

namespace vx::source::libav {

struct CodecContextCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// (A pool given up lives on until the buffers taken from it are given back.)
struct BufferPoolCloser {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextCloser>;
using Frame = std::unique_ptr<AVFrame, FrameCloser>;
using Packet = std::unique_ptr<AVPacket, PacketCloser>;
using Scaler = std::unique_ptr<SwsContext, ScaleCloser>;
using BufferPool = std::unique_ptr<AVBufferPool, BufferPoolCloser>;

// libav's words for one of its error codes.
std::string errorText(int error);
// A four-character code as libav shows it (bytes it cannot show as "[n]").
std::string fourccText(uint32_t code);

// Decoding troubles reach the caller as results and our log, not as library
// chatter on stderr: every back-end calls this before it opens a file.
void quietLibraries();

// The decoder threads for a codec and picture size: slice threads on every
// core pay for their hand-overs only from about HD pictures on; smaller ones
// decode faster on one thread (0 = as many as libavcodec chooses). MPEG-2
// hands over a row of macroblocks at a time, cheaply enough from SD on.
int decoderThreads(AVCodecID codec, int width, int height);

// Whether the decoder had to conceal damage in the picture (data that could
// not be decoded, a reference picture it never had).
inline bool concealed(const AVFrame& frame) {
    return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

// Decoders of codecs whose pictures stand alone (MJPEG and the like) fail a
// picture with damaged data instead of handing out what they could decode:
// nothing else depends on it. Called before the decoder is opened.
inline void failDamagedPictures(AVCodecContext& context) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(context.codec_id);
    if (d && (d->props & AV_CODEC_PROP_INTRA_ONLY)) context.err_recognition |= AV_EF_EXPLODE;
}

// The rows of a DIB made of a decoded picture.
enum class DibFormat {
    kRgb32,     // 32 bits (blue, green, red, 0)
    kYuy2,      // packed YUY2 where the width is even, else 32 bits
    kYuy2To32,  // as kYuy2, but pictures that pack into YUY2 without the scaler
                // come as 32 bits: the YUY2 pixels converted as any YUY2 frame is
};

// A decoded picture as a packed bottom-up DIB (a 40-byte header, then the rows).
// kYuy2To32 packs and converts row by row, so no YUY2 frame is made.
bool toDib(const AVFrame& frame, Scaler& scaler, DibFormat format, std::vector<uint8_t>& dib);

// A decoded picture straight into a caller's memory, upright, byte for byte as
// its DIB of that format (toDib) read out in the target's order would be. False
// for pictures it does not convert itself (the DIB path then serves them) and
// for a target of another size.
bool toPixels(const AVFrame& frame, DibFormat format, const vx::PixelTarget& target);

}  // namespace vx::source::libav
