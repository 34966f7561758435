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
//
// Two more modes measure whole frames handed into the caller's memory:
//     media_bench FILE LETTER --memory ORDER [--list-only] [--stages] < frame-list
// creates the control as a host does and calls VxFrameToMemory for the listed
// frames and then for every frame in order, into one reused buffer in ORDER
// ("BGR", "RGB", "BGRA", "RGBA" or "L"), each frame's number read from the
// buffer. --list-only leaves out the sequential run; --stages adds the source
// alone (the back-end the control opened the file with) for the same frames.
//     media_bench FILE LETTER --limit ORDER < frame-list
// is the machine's limit for an uncompressed AVI file: each frame's chunk
// pread() from the file (warm in the page cache) into a buffer, then one pass
// into the destination in ORDER, top row first. Both print one JSON line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "backends/avi/riff.h"
#include "bitmap.h"
#include "client.h"
#include "convert.h"
#include "libav.h"
#include "videosource.h"
#include "vx/comptr.h"
#include "vx/olepicture.h"
#include "vx/pixels.h"
#include "vx/vxavi.h"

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
                   SourceFigures& out, bool passedOver = true) {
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
    if (passedOver) measurePassedOver(path, letters, out);
    return true;
}

// Opens the file on the control as a host does (AVIOpen, mode 0), timed: null,
// or what failed; the frame count, the open's milliseconds and the source type.
const char* openOnControl(const Control& control, const char* path, LONG& frames, double& openMs,
                          LONG& sourceType) {
    const auto start = Clock::now();
    std::vector<Variant> openArgs;
    openArgs.push_back(Variant::text(path));
    openArgs.push_back(Variant::i4(0));
    const Variant opened = control.call("AVIOpen", openArgs, DISPATCH_METHOD);
    if (opened.v.vt != VT_I4 || opened.v.lVal != 0) return "AVIOpen failed";
    frames = property(control, "NumberOfFrames");
    openMs = seconds(start) * 1000;
    sourceType = property(control, "SourceType");
    return nullptr;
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
    if (const char* failed = openOnControl(control, path, out.frames, out.openMs, out.sourceType))
        return failed;
    auto fetch = [&](LONG n) {
        const Variant p = picture(control, n);
        return pictureNumber(p.v.vt == VT_UNKNOWN || p.v.vt == VT_DISPATCH ? p.v.punkVal : nullptr);
    };
    auto start = Clock::now();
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

// The channel orders by the names the Python client gives them; -1 for none.
int orderNamed(const std::string& name) {
    if (name == "BGRA") return kPixelBgra;
    if (name == "BGR") return kPixelBgr;
    if (name == "RGB") return kPixelRgb;
    if (name == "RGBA") return kPixelRgba;
    if (name == "L") return kPixelGrey;
    return -1;
}

// The number a frame in a caller's memory shows (its middle row, top row
// first): the green channel of three or four channels, the one channel of grey.
long memoryNumber(const uint8_t* top, size_t stride, int width, int height, int order) {
    const int bytes = PixelOrderBytes(order);
    if (width < 40 || height < 1 || bytes <= 0) return -1;
    const uint8_t* row = top + stride * size_t(height / 2);
    const int channel = bytes >= 3 ? 1 : 0;
    long n = 0;
    for (int bit = 0; bit < 16 && 40 * bit + 20 < width; ++bit)
        if (row[size_t(40 * bit + 20) * size_t(bytes) + size_t(channel)] > 128) n |= 1L << bit;
    return n;
}

// The back-end letter of a source type (SourceType), so that the source alone
// is measured through the back-end the control opened the file with.
char letterOf(LONG sourceType) {
    switch (sourceType) {
        case vx::source::kDirectShow6: return '6';
        case vx::source::kDirectShow8: return '8';
        case vx::source::kVideoForWindows: return 'V';
        case vx::source::kImages: return 'B';
        case vx::source::kMovie: return 'Q';
        case vx::source::kIndexedMpeg: return 'M';
        default: return 0;
    }
}

struct MemoryFigures {
    double openMs = 0, randomFps = 0, sequentialFps = 0;
    long wrong = 0, sequentialWrong = 0;
    LONG frames = 0, sourceType = 0;
    int width = 0, height = 0;
};

// Whole frames through VxFrameToMemory, as a host that keeps one buffer of the
// frame's size calls it: the listed frames, then (unless 'listOnly') every
// frame in order. Each call is timed with the number read off the buffer.
const char* measureMemory(const char* path, const std::vector<long>& frames, int order,
                          bool listOnly, MemoryFigures& out) try {
    Control control;
    if (const char* failed = openOnControl(control, path, out.frames, out.openMs, out.sourceType))
        return failed;
    IUnknown* object = control.dispatch();
    // The first call with no memory answers the frame's size.
    int32_t width = 0, height = 0;
    if (VxFrameToMemory(object, 0, nullptr, 0, &width, &height, order) != vx::kFrameOtherSize ||
        width <= 0 || height <= 0)
        return "no frame size";
    out.width = width;
    out.height = height;
    const size_t stride = size_t(width) * size_t(PixelOrderBytes(order));
    std::vector<uint8_t> buffer(stride * size_t(height));
    auto fetch = [&](LONG n) {
        int32_t w = width, h = height;
        if (VxFrameToMemory(object, n, buffer.data(), int64_t(stride), &w, &h, order) != 0)
            return -1L;
        return memoryNumber(buffer.data(), stride, width, height, order);
    };
    auto start = Clock::now();
    for (long n : frames)
        if (fetch(LONG(n)) != n) ++out.wrong;
    out.randomFps = frames.empty() ? 0 : double(frames.size()) / seconds(start);
    if (!listOnly) {
        start = Clock::now();
        for (LONG n = 0; n < out.frames; ++n)
            if (fetch(n) != n) ++out.sequentialWrong;
        out.sequentialFps = double(out.frames) / seconds(start);
    }
    std::vector<Variant> none;
    (void)control.call("AVIClose", none, DISPATCH_METHOD);
    return nullptr;
} catch (const vx::cli::AutomationError&) {
    return "the control failed";
}

struct LimitFigures {
    double randomFps = 0, sequentialFps = 0;
    long wrong = 0, sequentialWrong = 0;
    size_t frames = 0;
    int width = 0, height = 0, bits = 0;
};

// The machine's limit for an uncompressed AVI file: per frame one pread() of
// its chunk into a buffer and one pass of its rows into the destination,
// top row first, in 'order'. 24-bit frames go through PixelRowFrom24 (a flip
// of the bottom-up rows, and the channels swapped where the order asks);
// 8-bit frames through their palette's grey, copied as they are when the
// palette is the identity ramp.
const char* measureLimit(const char* path, const std::vector<long>& frames, int order,
                         LimitFigures& out) try {
    vx::source::avi::RiffFile riff(path);
    const vx::source::avi::Stream* video = nullptr;
    for (const auto& s : riff.streams())
        if (s.header.fccType == 0x73646976) {  // "vids"
            video = &s;
            break;
        }
    if (!video || video->format.size() < sizeof(BITMAPINFOHEADER)) return "no video stream";
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, video->format.data(), sizeof bih);
    // RGB frames (24 bits, or 8 through a palette) and the 8-bit grey of Y800,
    // whose rows are kept top row first whatever the sign of the height.
    const bool y800 = bih.biCompression == 0x30303859;
    if ((bih.biCompression != 0 && !y800) || (bih.biBitCount != 24 && bih.biBitCount != 8))
        return "not uncompressed 8 or 24 bits";
    if (bih.biBitCount == 8 && order != kPixelGrey) return "8-bit frames are measured in order L";
    const int width = bih.biWidth;
    const int height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    const bool bottomUp = bih.biHeight > 0 && !y800;
    const size_t srcStride = (size_t(width) * bih.biBitCount + 31) / 32 * 4;
    out.width = width;
    out.height = height;
    out.bits = bih.biBitCount;
    // The grey of every palette entry; a palette left out is the grey ramp.
    uint8_t grey[256];
    bool identity = true;
    const size_t paletteAt = bih.biSize;
    for (int i = 0; i < 256; ++i) {
        grey[i] = uint8_t(i);
        if (!y800 && paletteAt + size_t(i) * 4 + 3 <= video->format.size()) {
            const uint8_t* q = video->format.data() + paletteAt + size_t(i) * 4;
            grey[i] = uint8_t((54 * q[2] + 183 * q[1] + 19 * q[0]) >> 8);
        }
        identity = identity && grey[i] == i;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the file";
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // Warm: every byte of the file read once, so that the page cache holds it.
    {
        std::vector<uint8_t> block(1 << 20);
        while (::read(fd, block.data(), block.size()) > 0) {
        }
    }
    const auto& chunks = video->chunks;
    out.frames = chunks.size();
    const size_t dstStride = size_t(width) * size_t(PixelOrderBytes(order));
    std::vector<uint8_t> dst(dstStride * size_t(height));
    std::vector<uint8_t> src(srcStride * size_t(height));
    auto fetch = [&](long n) {
        if (n < 0 || size_t(n) >= chunks.size()) return -1L;
        const auto& c = chunks[size_t(n)];
        if (c.size < src.size() ||
            ::pread(fd, src.data(), src.size(), off_t(c.offset)) != ssize_t(src.size()))
            return -1L;
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = src.data() + srcStride * size_t(bottomUp ? height - 1 - y : y);
            uint8_t* to = dst.data() + dstStride * size_t(y);
            if (bih.biBitCount == 24) {
                PixelRowFrom24(in, width, order, to);
            } else if (identity) {
                std::memcpy(to, in, size_t(width));
            } else {
                for (int x = 0; x < width; ++x) to[x] = grey[in[x]];
            }
        }
        return memoryNumber(dst.data(), dstStride, width, height, order);
    };
    auto start = Clock::now();
    for (long n : frames)
        if (fetch(n) != n) ++out.wrong;
    out.randomFps = frames.empty() ? 0 : double(frames.size()) / seconds(start);
    start = Clock::now();
    for (size_t n = 0; n < chunks.size(); ++n)
        if (fetch(long(n)) != long(n)) ++out.sequentialWrong;
    out.sequentialFps = double(chunks.size()) / seconds(start);
    return nullptr;
} catch (const std::exception&) {
    return "not a readable AVI file";
}

// The modes that hand whole frames into memory: --memory and --limit.
int memoryMain(int argc, char** argv, const std::vector<long>& frames) {
    const std::string mode = argv[3];
    const std::string orderName = argc > 4 ? argv[4] : "BGR";
    const int order = orderNamed(orderName);
    if (order < 0) {
        std::printf("{\"error\": \"no order %s\"}\n", orderName.c_str());
        return 2;
    }
    bool listOnly = false, stages = false;
    for (int i = 5; i < argc; ++i) {
        listOnly = listOnly || std::strcmp(argv[i], "--list-only") == 0;
        stages = stages || std::strcmp(argv[i], "--stages") == 0;
    }
    if (mode == "--limit") {
        LimitFigures l;
        if (const char* failed = measureLimit(argv[1], frames, order, l)) {
            std::printf("{\"error\": \"%s\"}\n", failed);
            return 1;
        }
        std::printf(
            "{\"random_fps\": %.1f, \"wrong\": %ld, \"checked\": %zu, \"sequential_fps\": %.1f, "
            "\"sequential_wrong\": %ld, \"frames\": %zu, \"width\": %d, \"height\": %d, "
            "\"bits\": %d, \"order\": \"%s\"}\n",
            l.randomFps, l.wrong, frames.size(), l.sequentialFps, l.sequentialWrong, l.frames,
            l.width, l.height, l.bits, orderName.c_str());
        return 0;
    }
    MemoryFigures m;
    if (const char* failed = measureMemory(argv[1], frames, order, listOnly, m)) {
        std::printf("{\"error\": \"%s\"}\n", failed);
        return 1;
    }
    std::printf(
        "{\"open_ms\": %.1f, \"random_fps\": %.1f, \"wrong\": %ld, \"checked\": %zu, "
        "\"frames\": %d, \"width\": %d, \"height\": %d, \"order\": \"%s\", \"source_type\": %d",
        m.openMs, m.randomFps, m.wrong, frames.size(), int(m.frames), m.width, m.height,
        orderName.c_str(), int(m.sourceType));
    if (!listOnly)
        std::printf(", \"sequential_fps\": %.1f, \"sequential_wrong\": %ld", m.sequentialFps,
                    m.sequentialWrong);
    const char letters[2] = {letterOf(m.sourceType), 0};
    SourceFigures s;
    if (stages && letters[0] && measureSource(argv[1], letters, frames, s, false))
        std::printf(
            ", \"source_letter\": \"%s\", \"source_random_fps\": %.1f, \"source_wrong\": %ld, "
            "\"source_sequential_fps\": %.1f",
            letters, s.randomFps, s.wrong, s.sequentialFps);
    std::printf("}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: media_bench FILE LETTER [--memory|--limit ORDER] < frame-list\n");
        return 2;
    }
    std::vector<long> frames;
    for (long n; std::cin >> n;) frames.push_back(n);
    if (argc > 3 && (std::strcmp(argv[3], "--memory") == 0 || std::strcmp(argv[3], "--limit") == 0))
        return memoryMain(argc, argv, frames);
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
