// Random and sequential access to one video file, measured twice: through one
// back-end of the video source (the decoded sample in its own format), and
// through the control as a host program meets it (created through the
// module's Constructor and driven by IDispatch, every frame handed out by
// PicturePartExPix as a picture). Reads the frames listed on standard input in
// that order and reads each frame's number from the binary block pattern that
// bench/media.py draws (bit i white when set, blocks of 40 pixels across the
// middle rows).
//
// Prints one JSON line: the source's open (index) time, random frames per
// second, wrong frames and sequential rate at the top level; "picture": the
// same through the control, with the wrong frames of the sequential run too;
// "passed_over": what each frame decoded on the way to a target costs against
// a bare decode of one (long runs between key frames only);
// "stages": milliseconds per frame of a sequential run split into the source
// (seek and decoded sample), the preparation of the frame for the picture
// (conversion) and the picture itself (PicturePartExPix of a frame already
// held).
//     media_bench FILE LETTER < frame-list
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "client.h"
#include "convert.h"
#include "libav.h"
#include "videosource.h"
#include "vx/comptr.h"
#include "vx/olepicture.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The number the rows of 32-bit pixels show, or -1 when they are too narrow.
long numberOf(const uint8_t* row, LONG width) {
    if (width < 40) return -1;
    long n = 0;
    for (int bit = 0; bit < 16 && 40 * bit + 20 < width; ++bit)
        if (row[size_t(40 * bit + 20) * 4 + 1] > 128) n |= 1L << bit;
    return n;
}

// The number the source's current frame shows, or -1 when it cannot be read.
long frameNumber(vx::source::CVxVideoSource& s, vx::picture::CVxBitmap& rgb) {
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr))) return -1;
    vx::picture::CVxBitmap frame;
    if (!frame.Attach(*h, pixels)) return -1;
    rgb.CreateUncleared(frame.width(), frame.height(), 32);
    vx::picture::convertInto(frame, rgb);
    const LONG row = s.IsTopDown() ? rgb.height() - 1 - rgb.height() / 2 : rgb.height() / 2;
    return numberOf(rgb.line(row), rgb.width());
}

// The number a picture of the control shows: its pixels are read where they
// are, through the DIB section under the picture. -1 when it is none.
long pictureNumber(IUnknown* object) {
    if (!object) return -1;
    vx::ComPtr<IPicture> picture;
    if (FAILED(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put()))))
        return -1;
    OLE_HANDLE handle = 0;
    DIBSECTION ds{};
    if (FAILED(picture->get_Handle(&handle)) ||
        GetObject(handle, sizeof ds, &ds) != int(sizeof ds) || !ds.dsBm.bmBits ||
        ds.dsBm.bmBitsPixel != 32)
        return -1;
    const LONG height = ds.dsBm.bmHeight;
    // Bottom-up rows: the middle row of the picture is stored that far from the end.
    const LONG row = ds.dsBmih.biHeight > 0 ? height - 1 - height / 2 : height / 2;
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    return numberOf(bits + size_t(row) * size_t(ds.dsBm.bmWidthBytes), ds.dsBm.bmWidth);
}

using vx::cli::Control;
using vx::cli::Variant;

// LONG result of a member called with no arguments (a property), or -1.
LONG property(const Control& control, const char* name) {
    std::vector<Variant> none;
    const Variant r = control.call(name, none, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    return r.v.vt == VT_I4 ? r.v.lVal : -1;
}

// PicturePartExPix(sample, 0, 0, 0, 0, 0, 0, 0, 0, nothing): the whole mode
// frame at its own size in 32 bits, as a new picture (empty when the control
// gives none).
Variant picture(const Control& control, LONG sample) {
    std::vector<Variant> args;
    args.push_back(Variant::i4(sample));
    for (int i = 0; i < 8; ++i) args.push_back(Variant::i4(0));
    Variant reuse;
    reuse.v.vt = VT_UNKNOWN;
    reuse.v.punkVal = nullptr;
    args.push_back(std::move(reuse));
    return control.call("PicturePartExPix", args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
}

struct SourceFigures {
    double openMs = 0, randomFps = 0, sequentialFps = 0;
    long wrong = 0;
    LONG frames = 0;
    // A frame passed over on the way to a target, against a bare decode of one.
    LONG passedFrom = -1, passedTo = -1;
    double passedMs = 0, bareMs = 0;
};

// A bare decode of the whole file: libavcodec with the threads our decoders
// use, every picture received and nothing converted. Gives milliseconds per
// picture and the longest run of packets from one key packet to the next
// (decoding order), where targets share the key frame they are decoded from.
bool bareDecode(const char* path, double& msPerPicture, long& runStart, long& runLength) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    vx::source::libav::CodecContext c(avcodec_alloc_context3(codec));
    if (!c || avcodec_parameters_to_context(c.get(), format->streams[stream]->codecpar) < 0)
        return false;
    c->thread_count = vx::source::libav::decoderThreads(c->codec_id, c->width, c->height);
    c->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return false;
    vx::source::libav::Packet packet(av_packet_alloc());
    vx::source::libav::Frame picture(av_frame_alloc());
    long packets = 0, pictures = 0, lastKey = -1;
    runStart = runLength = -1;
    auto receive = [&] {
        while (avcodec_receive_frame(c.get(), picture.get()) >= 0) {
            ++pictures;
            av_frame_unref(picture.get());
        }
    };
    const auto start = Clock::now();
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (packet->flags & AV_PKT_FLAG_KEY) {
                if (lastKey >= 0 && packets - lastKey > runLength) {
                    runStart = lastKey;
                    runLength = packets - lastKey;
                }
                lastKey = packets;
            }
            ++packets;
            while (avcodec_send_packet(c.get(), packet.get()) == AVERROR(EAGAIN)) receive();
            receive();
        }
        av_packet_unref(packet.get());
    }
    (void)avcodec_send_packet(c.get(), nullptr);
    receive();
    msPerPicture = pictures > 0 ? seconds(start) * 1000 / double(pictures) : 0;
    if (lastKey >= 0 && packets - lastKey > runLength) {
        runStart = lastKey;
        runLength = packets - lastKey;
    }
    return pictures > 0;
}

// What a frame passed over costs: requests that each decode from the same key
// frame to a target, near the start of its run and near the end; the
// difference of their times over the frames between. Each request comes on a
// freshly opened source after one far from it, so it repositions and finds
// nothing decoded before. Runs shorter than 24 frames are not measured.
void measurePassedOver(const char* path, const char* letters, SourceFigures& out) {
    long runStart = -1, runLength = -1;
    if (!bareDecode(path, out.bareMs, runStart, runLength) || runLength < 24) return;
    // A few frames off either key: pictures shown before their key or after the next.
    const LONG from = LONG(runStart + 4), to = LONG(runStart + runLength - 4);
    auto timed = [&](LONG before, LONG target) {
        vx::source::CVxVideoSource source;
        if (FAILED(source.Open(path, letters, 0, 40000))) return 1e9;
        BITMAPINFOHEADER* h;
        uint8_t* pixels;
        if (SUCCEEDED(source.SeekTo(before))) (void)source.GetSample(&h, &pixels, nullptr);
        const auto start = Clock::now();
        if (SUCCEEDED(source.SeekTo(target))) (void)source.GetSample(&h, &pixels, nullptr);
        return seconds(start) * 1000;
    };
    double near = 1e9, far = 1e9;
    for (int round = 0; round < 3; ++round) {
        near = std::min(near, timed(to, from));
        far = std::min(far, timed(from, to));
    }
    out.passedFrom = from;
    out.passedTo = to;
    out.passedMs = (far - near) / double(to - from);
}

// The source alone: only the access is timed (seek and the frame handed out,
// in its own format); reading the number back converts again and is not ours
// to count.
bool measureSource(const char* path, const char* letters, const std::vector<long>& frames,
                   SourceFigures& out) {
    vx::source::CVxVideoSource source;
    auto start = Clock::now();
    if (FAILED(source.Open(path, letters, 0, 40000))) return false;
    out.openMs = seconds(start) * 1000;
    vx::picture::CVxBitmap rgb;
    double randomSeconds = 0;
    for (long n : frames) {
        start = Clock::now();
        BITMAPINFOHEADER* h;
        uint8_t* pixels;
        const bool ok =
            SUCCEEDED(source.SeekTo(LONG(n))) && SUCCEEDED(source.GetSample(&h, &pixels, nullptr));
        randomSeconds += seconds(start);
        if (!ok || frameNumber(source, rgb) != n) ++out.wrong;
    }
    out.randomFps = double(frames.size()) / randomSeconds;
    // Sequential: every frame in order, handed out (not converted).
    out.frames = source.GetFrameCount();
    start = Clock::now();
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    for (LONG n = 0; n < out.frames; ++n)
        if (SUCCEEDED(source.SeekTo(n))) (void)source.GetSample(&h, &pixels, nullptr);
    out.sequentialFps = double(out.frames) / seconds(start);
    measurePassedOver(path, letters, out);
    return true;
}

struct PictureFigures {
    double openMs = 0, randomFps = 0, sequentialFps = 0;
    long wrong = 0, sequentialWrong = 0;
    LONG frames = 0, sourceType = 0;
    // Milliseconds per frame of the staged sequential run: the first request
    // of a frame (seek, decode, preparation, picture) and the second one of
    // the same frame (the picture alone: the prepared frame is held).
    double firstMs = 0, againMs = 0;
};

// The picture a host gets, through the late-bound client the CLI uses: every
// request is PicturePartExPix, timed with the release of the picture and the
// number read off its pixels (a few loads).
const char* measurePictures(const char* path, const std::vector<long>& frames,
                            PictureFigures& out) try {
    Control control;
    auto start = Clock::now();
    std::vector<Variant> openArgs;
    openArgs.push_back(Variant::text(path));
    openArgs.push_back(Variant::i4(0));
    const Variant opened = control.call("AVIOpen", openArgs, DISPATCH_METHOD);
    if (opened.v.vt != VT_I4 || opened.v.lVal != 0) return "AVIOpen failed";
    out.frames = property(control, "NumberOfFrames");
    out.openMs = seconds(start) * 1000;
    out.sourceType = property(control, "SourceType");
    auto fetch = [&](LONG n) {
        const Variant p = picture(control, n);
        return pictureNumber(p.v.vt == VT_UNKNOWN || p.v.vt == VT_DISPATCH ? p.v.punkVal : nullptr);
    };
    start = Clock::now();
    for (long n : frames)
        if (fetch(LONG(n)) != n) ++out.wrong;
    out.randomFps = double(frames.size()) / seconds(start);
    start = Clock::now();
    for (LONG n = 0; n < out.frames; ++n)
        if (fetch(n) != n) ++out.sequentialWrong;
    out.sequentialFps = double(out.frames) / seconds(start);
    // The stages, in a run of their own so that the plain run above is not
    // slowed by the second requests.
    double first = 0, again = 0;
    for (LONG n = 0; n < out.frames; ++n) {
        start = Clock::now();
        (void)fetch(n);
        const auto middle = Clock::now();
        (void)fetch(n);
        first += std::chrono::duration<double>(middle - start).count();
        again += seconds(middle);
    }
    if (out.frames > 0) {
        out.firstMs = first * 1000 / out.frames;
        out.againMs = again * 1000 / out.frames;
    }
    std::vector<Variant> none;
    (void)control.call("AVIClose", none, DISPATCH_METHOD);
    return nullptr;
} catch (const vx::cli::AutomationError&) {
    return "the control failed";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: media_bench FILE LETTER < frame-list\n");
        return 2;
    }
    std::vector<long> frames;
    for (long n; std::cin >> n;) frames.push_back(n);
    SourceFigures s;
    if (!measureSource(argv[1], argv[2], frames, s)) {
        std::printf("{\"error\": \"cannot open\"}\n");
        return 1;
    }
    std::printf(
        "{\"open_ms\": %.1f, \"random_fps\": %.1f, \"wrong\": %ld, \"checked\": %zu, "
        "\"sequential_fps\": %.1f, \"frames\": %d",
        s.openMs, s.randomFps, s.wrong, frames.size(), s.sequentialFps, int(s.frames));
    if (s.passedFrom >= 0)
        std::printf(
            ", \"passed_over\": {\"from\": %d, \"to\": %d, \"ms_per_frame\": %.3f, "
            "\"bare_decode_ms\": %.3f}",
            int(s.passedFrom), int(s.passedTo), s.passedMs, s.bareMs);
    PictureFigures p;
    if (const char* failed = measurePictures(argv[1], frames, p)) {
        std::printf(", \"picture\": {\"error\": \"%s\"}}\n", failed);
        return 1;
    }
    // The source's share comes from its own sequential run; the preparation
    // is what the first request of a frame costs beyond it and the picture.
    const double sourceMs = s.sequentialFps > 0 ? 1000 / s.sequentialFps : 0;
    std::printf(
        ", \"picture\": {\"open_ms\": %.1f, \"random_fps\": %.1f, \"wrong\": %ld, "
        "\"checked\": %zu, \"sequential_fps\": %.1f, \"sequential_wrong\": %ld, \"frames\": %d, "
        "\"source_type\": %d}, \"stages\": {\"source_ms\": %.3f, \"prepare_ms\": %.3f, "
        "\"picture_ms\": %.3f, \"first_ms\": %.3f}}\n",
        p.openMs, p.randomFps, p.wrong, frames.size(), p.sequentialFps, p.sequentialWrong,
        int(p.frames), int(p.sourceType), sourceMs, std::max(0.0, p.firstMs - p.againMs - sourceMs),
        p.againMs, p.firstMs);
    return 0;
}
