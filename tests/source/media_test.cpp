// The FFmpeg back-ends ("6", "8", "Q") on files of many containers and
// codecs: 200 random seeks each give exactly the frame that ffmpeg's own
// sequential decoding gives at that position.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "../handmadeavi.h"
#include "backends/avi/riff.h"
#include "backends/ffmpeg/moviereader.h"
#include "backends/ffmpeg/samplegrabber.h"
#include "libav.h"
extern "C" {
#include <libavutil/pixdesc.h>
}
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

constexpr int kFrames = 48, kWidth = 64, kHeight = 48;
// Our frames pass through packed 4:2:2 and our own conversion, ffmpeg's through
// its scaler: the colours differ a little. Neighbouring frames of the moving
// test pattern differ by far more (checked below).
constexpr double kTolerance = 6.0;

class Media : public TempFolder {
protected:
    std::string make(const std::string& name, const std::string& options) {
        std::string out = path(name);
        std::string cmd = numberedVideoCommand(kWidth, kHeight, kFrames, options, out);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

double difference(CVxVideoSource& s, const std::vector<uint8_t>& reference, LONG n) {
    return frameDifference(s, reference, n, kWidth, kHeight);
}

TEST_F(Media, RandomSeeksGiveExactFrames) {
    struct Case {
        const char* name;
        const char* options;
        const char* orders;  // the back-ends that must open it
    } cases[] = {
        {"h264.mp4", "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p", "68Q"},
        {"h264_open_gop.mkv", "-c:v libx264 -bf 2 -g 10 -x264-params open-gop=1 -pix_fmt yuv420p",
         "68"},
        {"mpeg2.ts", "-c:v mpeg2video -bf 2 -g 9 -q:v 4", "68"},
        {"mpeg2.mpg", "-c:v mpeg2video -bf 2 -g 9 -q:v 4 -f vob", "68"},
        {"mpeg4.avi", "-c:v mpeg4 -bf 0 -g 10 -q:v 3", "68V"},
        {"mjpeg.avi", "-c:v mjpeg -q:v 3", "68V"},
        {"raw.avi", "-c:v rawvideo -pix_fmt bgr24", "68V"},
        // The palette comes with the first packet only, and indexing reads it.
        {"pal8.avi", "-c:v rawvideo -pix_fmt pal8", "68V"},
        {"mpeg4.mov", "-c:v mpeg4 -q:v 3", "68Q"},
        {"prores.mov", "-c:v prores -profile:v 0 -pix_fmt yuv422p10le", "68Q"},
    };
    std::mt19937 random(11);
    std::uniform_int_distribution<LONG> pick(0, kFrames - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.options);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        ASSERT_EQ(ref.size(), size_t(kFrames) * kWidth * kHeight * 4);
        for (const char* order = c.orders; *order; ++order) {
            SCOPED_TRACE(*order);
            CVxVideoSource s;
            const char letters[2] = {*order, 0};
            ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
            EXPECT_EQ(s.GetFrameCount(), kFrames);
            EXPECT_NEAR(s.GetFrameRate(), 25.0f, 0.01f);
            int wrong = 0;
            for (int i = 0; i < 200; ++i) {
                const LONG n = pick(random);
                if (double d = difference(s, ref, n); d > kTolerance && ++wrong < 4)
                    ADD_FAILURE() << "frame " << n << ": " << d;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// From 1280 x 720 on, the decoders run on several threads (frame threads
// hold pictures back): random seeks and a sequential run still give exactly
// ffmpeg's frames.
TEST_F(Media, ThreadedDecodingAtHdSizesGivesExactFrames) {
    constexpr int kHdFrames = 24, kHdWidth = 1280, kHdHeight = 720;
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"hd.mp4", "-c:v libx264 -preset ultrafast -bf 3 -g 12 -pix_fmt yuv420p"},
        {"hd.ts", "-c:v mpeg2video -bf 2 -g 9 -q:v 4"},
        {"hd.avi", "-c:v mjpeg -q:v 3"},
    };
    std::mt19937 random(5);
    std::uniform_int_distribution<LONG> pick(0, kHdFrames - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        const std::string cmd =
            numberedVideoCommand(kHdWidth, kHdHeight, kHdFrames, c.options, file);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(file, "6", 0, 40000), S_OK);
        ASSERT_EQ(s.GetFrameCount(), kHdFrames);
        std::vector<LONG> order;
        for (int i = 0; i < 30; ++i) order.push_back(pick(random));
        for (LONG n = 0; n < kHdFrames; ++n) order.push_back(n);
        int wrong = 0;
        for (LONG n : order)
            if (double d = frameDifference(s, ref, n, kHdWidth, kHdHeight);
                d > kTolerance && ++wrong < 4)
                ADD_FAILURE() << "frame " << n << ": " << d;
        EXPECT_EQ(wrong, 0);
    }
}

// A file cut short ends in a damaged picture. With frame threads its error
// can come while the decoder is drained before pictures decoded earlier: the
// frames before it are still shown, sought alone exactly as read in order.
TEST_F(Media, FramesBeforeACutEndComeWhenSoughtAlone) {
    constexpr int kHdFrames = 36, kHdWidth = 1280, kHdHeight = 720;
    const std::string whole = path("whole.mp4"), cut = path("cut.mp4");
    const std::string cmd = numberedVideoCommand(
        kHdWidth, kHdHeight, kHdFrames,
        "-c:v libx264 -preset ultrafast -bf 3 -g 12 -pix_fmt yuv420p -movflags +faststart", whole);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> ref = ffmpegFrames(whole);
    {
        const std::string bytes = readFile(whole);
        std::ofstream(cut, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size() * 6 / 10));
    }
    CVxVideoSource inOrder;
    ASSERT_EQ(inOrder.Open(cut, "6", 0, 40000), S_OK);
    const LONG count = inOrder.GetFrameCount();
    ASSERT_GT(count, 8);
    std::vector<bool> shown(static_cast<size_t>(count));
    for (LONG n = 0; n < count; ++n) {
        const double d = frameDifference(inOrder, ref, n, kHdWidth, kHdHeight);
        shown[size_t(n)] = d < kTolerance;
    }
    EXPECT_TRUE(shown[size_t(count - 3)]);
    for (LONG n = count - 6; n < count; ++n) {
        SCOPED_TRACE(n);
        CVxVideoSource alone;
        ASSERT_EQ(alone.Open(cut, "6", 0, 40000), S_OK);
        EXPECT_EQ(frameDifference(alone, ref, n, kHdWidth, kHdHeight) < kTolerance,
                  bool(shown[size_t(n)]));
    }
}

TEST_F(Media, NeighbouringFramesDifferByFarMoreThanTheTolerance) {
    const std::string file = make("n.avi", "-c:v rawvideo -pix_fmt bgr24");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    CVxVideoSource s;
    ASSERT_EQ(s.Open(file, "6", 0, 40000), S_OK);
    // Frame n against the reference of frame n - 1: clearly wrong.
    for (LONG n = 1; n < kFrames; n += 5) {
        std::vector<uint8_t> previous(ref.begin() + (n - 1) * kWidth * kHeight * 4, ref.end());
        std::vector<uint8_t> padded(size_t(n) * kWidth * kHeight * 4, 0);
        padded.insert(padded.end(), previous.begin(), previous.end());
        EXPECT_GT(difference(s, padded, n), 2 * kTolerance) << n;
    }
}

TEST_F(Media, FileInformation) {
    struct Case {
        const char* name;
        const char* options;
        const char* order;
        const char* fcc;
    } cases[] = {
        {"a.avi", "-c:v mpeg4 -vtag DIVX", "6", "vids:DIVX"},
        {"b.mpg", "-c:v mpeg1video -f mpeg", "6", "mpg1"},
        {"c.ts", "-c:v mpeg2video", "8", "mpg2"},
        {"d.mov", "-c:v mpeg4", "Q", "qtm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.options);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(file, c.order, 0, 40000), S_OK);
        std::string text;
        EXPECT_EQ(s.GetFileInfo(-2, text), S_OK);
        EXPECT_EQ(text, c.fcc);
    }
    // "Q" reads QuickTime and MPEG-4 files only.
    CVxVideoSource s;
    EXPECT_TRUE(FAILED(s.Open(make("e.avi", "-c:v mjpeg"), "Q", 0, 40000)));
}

TEST_F(Media, FramesThatCannotBeShownAreMissing) {
    const std::string file = make("hole.avi", "-c:v mjpeg -q:v 3");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    zeroAviChunk(file, 10);  // frame 10's JPEG data
    CVxVideoSource s;
    ASSERT_EQ(s.Open(file, "6", 0, 40000), S_OK);
    EXPECT_LT(difference(s, ref, 9), kTolerance);
    EXPECT_EQ(s.SeekTo(10), S_OK);
    EXPECT_TRUE(s.GetMissingFlag());
    // The picture shown before stays: frame 9's.
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    ASSERT_EQ(s.GetSample(&h, &pixels, nullptr), S_OK);
    EXPECT_EQ(s.SeekTo(11), S_OK);
    EXPECT_FALSE(s.GetMissingFlag());
    EXPECT_LT(difference(s, ref, 11), kTolerance);
    // "8" knows no missing frames: the stream is positioned, but no picture comes.
    CVxVideoSource eight;
    ASSERT_EQ(eight.Open(file, "8", 0, 40000), S_OK);
    EXPECT_EQ(eight.SeekTo(10), S_OK);
    EXPECT_FALSE(eight.GetMissingFlag());
    EXPECT_EQ(eight.GetSample(&h, &pixels, nullptr), E_FAIL);
    EXPECT_EQ(eight.SeekTo(11), S_OK);
    EXPECT_LT(difference(eight, ref, 11), kTolerance);
    // Nor does "V": the frame fails.
    CVxVideoSource vfw;
    ASSERT_EQ(vfw.Open(file, "V", 0, 40000), S_OK);
    EXPECT_EQ(vfw.SeekTo(10), S_OK);
    EXPECT_FALSE(vfw.GetMissingFlag());
    EXPECT_EQ(vfw.GetSample(&h, &pixels, nullptr), E_FAIL);
}

// H.264 reference pictures taken out of a stream's middle (a cut, damage the
// demuxer passed over) leave no trace in the timestamps of raw H.264 and none
// a decoder reports: it makes the lost pictures up from the last one it has.
// Their numbers in the slice headers jump: the frames predicted from the lost
// pictures, up to the next key picture, are missing, read in order or sought.
TEST_F(Media, H264PicturesAfterLostReferencePicturesAreMissing) {
    constexpr int kKeyInterval = 40, kFirstLost = 20, kLastLost = 24;
    constexpr int kLost = kLastLost - kFirstLost + 1;
    const std::string whole =
        make("whole.mkv",
             "-c:v libx264 -bf 0 -g " + std::to_string(kKeyInterval) + " -x264-params scenecut=0");
    const std::vector<uint8_t> ref = ffmpegFrames(whole);
    for (const char* kind : {"mkv", "h264"}) {
        SCOPED_TRACE(kind);
        const std::string cut = path(std::string("cut.") + kind);
        const std::string cmd =
            "ffmpeg -v error -y -i '" + whole + "' -c copy -bsf:v \"noise=drop='between(n\\," +
            std::to_string(kFirstLost) + "\\," + std::to_string(kLastLost) + ")'\" '" + cut + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        CVxVideoSource s;
        ASSERT_EQ(s.Open(cut, "6", 0, 40000), S_OK);
        ASSERT_EQ(s.GetFrameCount(), kFrames - kLost);
        // The frame each picture of the cut file shows of the whole one, or -1
        // where it must be missing.
        auto wholeFrame = [&](LONG n) {
            return n < kFirstLost ? n : n < kKeyInterval - kLost ? -1 : n + kLost;
        };
        auto check = [&](LONG n) {
            SCOPED_TRACE(n);
            const LONG picture = wholeFrame(n);
            if (picture < 0) {
                EXPECT_EQ(s.SeekTo(n), S_OK);
                EXPECT_TRUE(s.GetMissingFlag());
            } else {
                EXPECT_LT(frameDifference(s, ref, n, picture, kWidth, kHeight), kTolerance);
            }
        };
        for (LONG n = 0; n < s.GetFrameCount(); ++n) check(n);
        for (LONG n : {30, kFirstLost + 1, kKeyInterval - kLost, kFirstLost - 1, kFirstLost})
            check(n);
    }
}

TEST_F(Media, AspectRatioOfTheStream) {
    CVxVideoSource s;
    ASSERT_EQ(s.Open(make("square.mp4", "-c:v mpeg4"), "6", 0, 40000), S_OK);
    EXPECT_EQ(s.GetAspectX(), 4);  // 64 × 48 square samples
    EXPECT_EQ(s.GetAspectY(), 3);
    ASSERT_EQ(s.Open(make("wide.mp4", "-c:v mpeg4 -aspect 16:9"), "6", 0, 40000), S_OK);
    EXPECT_EQ(s.GetAspectX(), 16);
    EXPECT_EQ(s.GetAspectY(), 9);
    ASSERT_EQ(s.Open(make("wide8.mp4", "-c:v mpeg4 -aspect 16:9"), "8", 0, 40000), S_OK);
    EXPECT_EQ(s.GetAspectX(), 4);  // only kind 1 says
    EXPECT_EQ(s.GetAspectY(), 3);
}

// Nearby frames are stepped to, others sought; by frame number and, with
// control by time forced, by time (the middle of the frame), with the same frames.
TEST_F(Media, StepsUpToEightFramesAheadAndSeeksOtherwise) {
    const std::string file = make("steps.mp4", "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    for (bool byTime : {false, true}) {
        SCOPED_TRACE(byTime ? "by time" : "by frame");
        CVxVideoSource s;
        s.SetForceControlByTime(byTime);
        ASSERT_EQ(s.Open(file, "6", 0, 40000), S_OK);
        EXPECT_EQ(s.GetFrameCount(), kFrames);
        EXPECT_EQ(s.GetFrameDuration(), 400000);
        struct Move {
            LONG frame;
            uint64_t seeks, steps;  // how the stream got there
        } moves[] = {
            {0, 0, 0}, {8, 0, 8}, {17, 1, 0},          {18, 0, 1}, {10, 1, 0},
            {9, 1, 0}, {9, 0, 0}, {kFrames - 1, 1, 0}, {0, 1, 0},
        };
        for (const Move& m : moves) {
            SCOPED_TRACE(m.frame);
            const uint64_t seeks = s.GetSeekCount(), steps = s.GetStepCount();
            EXPECT_LT(difference(s, ref, m.frame), kTolerance);
            EXPECT_EQ(s.GetSeekCount() - seeks, m.seeks);
            EXPECT_EQ(s.GetStepCount() - steps, m.steps);
            EXPECT_FALSE(s.GetMissingFlag());
        }
    }
}

// The movie reader behind "Q": frames of QuickTime files by number, the last
// one at the end of the movie, and the file information it answers.
TEST_F(Media, MovieReaderReadsQuickTimeFiles) {
    const std::string file = make("movie.mov", "-c:v mpeg4 -q:v 3 -metadata copyright=Vexa");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    std::unique_ptr<vx::source::CVxMovieReader> reader = vx::source::CreateMovieReader();
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->HasMovie());
    EXPECT_FALSE(reader->Seek(0));
    ASSERT_TRUE(reader->Initialize(0));
    EXPECT_FALSE(reader->Open(""));
    EXPECT_FALSE(reader->Open(make("not.avi", "-c:v mjpeg")));  // QuickTime and MPEG-4 only
    ASSERT_TRUE(reader->Open(file));
    EXPECT_TRUE(reader->HasMovie());
    EXPECT_EQ(reader->GetWidth(), kWidth);
    EXPECT_EQ(reader->GetHeight(), kHeight);
    EXPECT_EQ(reader->GetFrameCount(), kFrames);
    EXPECT_NEAR(reader->GetFrameRate(), 25.0f, 0.01f);
    ASSERT_NE(reader->GetHeader(), nullptr);  // the first frame comes with the open
    EXPECT_EQ(reader->GetHeader()->biBitCount, 32);

    CVxVideoSource s;
    ASSERT_EQ(s.Open(file, "Q", 0, 40000), S_OK);
    EXPECT_EQ(s.GetSourceKind(), vx::source::kMovie);
    for (LONG n : {LONG(7), LONG(3), LONG(kFrames - 1)})
        EXPECT_LT(difference(s, ref, n), kTolerance) << n;
    // The frame count itself lies at the end of the movie: its last frame.
    EXPECT_EQ(s.SeekTo(kFrames + 10), S_OK);
    EXPECT_EQ(s.GetCurrentFrame(), kFrames);
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), S_OK);
    std::string text = "x";
    EXPECT_EQ(s.GetFileInfo(-2, text), S_OK);
    EXPECT_EQ(text, "qtm");
    EXPECT_EQ(s.GetFileInfo(0x504F4349, text), S_OK);
    EXPECT_EQ(text, "");
}

// DV in AVI files of both kinds: as a video stream ("vids", type 2, written by
// ffmpeg) and interleaved with its sound in one stream ("iavs", type 1, wrapped
// here around ffmpeg's raw DV frames). Exact frames and their codes.
TEST_F(Media, DigitalVideoInBothKindsOfAvi) {
    constexpr int w = 720, h = 576, frames = 6, frameBytes = 144000;  // PAL DV
    const std::string source = "\"" + numberedFramesSource(w, h) + "\" -frames:v " +
                               std::to_string(frames) + " -pix_fmt yuv420p";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i " + source + " -c:v dvvideo '" +
                           path("type2.avi") + "'")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -f lavfi -i " + source + " -f dv '" + path("raw.dv") + "'")
                        .c_str()),
        0);
    const std::string raw = readFile(path("raw.dv"));
    ASSERT_EQ(raw.size(), size_t(frames) * frameBytes);
    test::avi::Video v;
    v.header.fccType = vx::source::avi::fourcc("iavs");
    v.header.fccHandler = vx::source::avi::fourcc("dvsd");
    v.format = std::string(32, '\0');  // DVINFO
    v.chunkId = "00__";
    for (int i = 0; i < frames; ++i)
        v.frames.push_back({raw.substr(size_t(i) * frameBytes, frameBytes), true, {}});
    test::avi::write(path("type1.avi"), v);

    struct Case {
        const char* file;
        const char* fcc;
    } cases[] = {{"type1.avi", "iavs:dvsd"}, {"type2.avi", "vids:dvsd"}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> ref = ffmpegFrames(path(c.file));
        CVxVideoSource s;
        ASSERT_EQ(s.Open(path(c.file), nullptr, 0, 40000), S_OK);  // the default order
        EXPECT_EQ(s.GetFrameCount(), frames);
        std::string text;
        EXPECT_EQ(s.GetFileInfo(-2, text), S_OK);
        EXPECT_EQ(text, s.GetSourceKind() == vx::source::kVideoForWindows ? "dvsd" : c.fcc);
        for (const char* order : {"6", "8"}) {
            ASSERT_EQ(s.Open(path(c.file), order, 0, 40000), S_OK) << order;
            EXPECT_EQ(s.GetFileInfo(-2, text), S_OK);
            EXPECT_EQ(text, c.fcc);
            for (int i = 0; i < 12; ++i) {
                const LONG n = LONG(random() % frames);
                EXPECT_LT(frameDifference(s, ref, n, w, h), kTolerance) << order << " frame " << n;
            }
        }
    }
}

// A decoder that finishes its pictures two at a time, while the next packet
// waits, as with frame threads: it refuses that packet and then has two
// pictures to hand out. A packet refused again after the grabber took only
// the first of them must not be lost.
class BusyDecoder final : public vx::source::FrameDecoder {
public:
    BusyDecoder(std::unique_ptr<vx::source::FrameDecoder> inner, int* flushes)
        : m_inner(std::move(inner)), m_flushes(flushes) {}
    int send(const AVPacket* packet) override {
        if (!m_ready.empty() || m_working.size() >= 2) {
            for (auto& f : m_working) m_ready.push_back(std::move(f));
            m_working.clear();
            fprintf(stderr, "refused with %zu ready\n", m_ready.size());
            return AVERROR(EAGAIN);
        }
        const int r = m_inner->send(packet);
        for (;;) {
            vx::source::libav::Frame f(av_frame_alloc());
            if (m_inner->receive(f.get()) < 0) break;
            (packet ? m_working : m_ready).push_back(std::move(f));
        }
        m_draining = packet == nullptr;
        return r;
    }
    int receive(AVFrame* frame) override {
        if (m_ready.empty()) return m_draining ? AVERROR_EOF : AVERROR(EAGAIN);
        av_frame_move_ref(frame, m_ready.front().get());
        m_ready.erase(m_ready.begin());
        return 0;
    }
    void flush() override {
        ++*m_flushes;
        m_inner->flush();
        m_ready.clear();
        m_working.clear();
        m_draining = false;
    }
    void skipUnreferenced(bool skip) override { m_inner->skipUnreferenced(skip); }

private:
    std::unique_ptr<vx::source::FrameDecoder> m_inner;
    int* m_flushes;
    std::vector<vx::source::libav::Frame> m_working, m_ready;
    bool m_draining = false;
};

// A seek to a key picture lands on it, not on the key picture before, in
// containers whose pictures are reordered (decoding times before showing times).
TEST_F(Media, SeeksLandOnTheKeyPacketAskedFor) {
    for (const char* name : {"keys.mp4", "keys.mkv"}) {
        SCOPED_TRACE(name);
        const std::string file = make(name, "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p");
        vx::source::MediaSplitter splitter;
        ASSERT_EQ(splitter.open(file, false), S_OK);
        vx::source::libav::Packet packet(av_packet_alloc());
        int keys = 0;
        for (LONG n = kFrames - 1; n >= 0; --n) {
            if (!splitter.keyFrame(n)) continue;
            ++keys;
            ASSERT_TRUE(splitter.seekToPacket(splitter.keyPacketFor(n)));
            ASSERT_TRUE(splitter.read(packet.get()));
            EXPECT_EQ(packet->pts, splitter.framePts(n)) << "key frame " << n;
            av_packet_unref(packet.get());
        }
        EXPECT_GE(keys, kFrames / 12);
    }
}

TEST_F(Media, PacketsRefusedByABusyDecoderAreSentAgain) {
    const std::string file = make("busy.mp4", "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p");
    vx::source::MediaSplitter splitter;
    ASSERT_EQ(splitter.open(file, false), S_OK);
    int flushes = 0;
    vx::source::CVxSampleGrabber grabber(
        splitter, std::make_unique<BusyDecoder>(vx::source::makeDecoder(splitter), &flushes));
    ASSERT_EQ(grabber.connect(false), S_OK);
    ASSERT_EQ(grabber.SeekAndWait(0), S_OK);
    ASSERT_EQ(grabber.heldFrame(), 0);
    for (LONG n = 1; n < kFrames; ++n) {
        grabber.Step(false);
        ASSERT_EQ(grabber.heldFrame(), n);
        EXPECT_FALSE(grabber.discontinuity()) << n;
    }
    // Every frame came from the one run of the decoder: a packet lost on the
    // way would have made the grabber start again from a key frame.
    EXPECT_EQ(flushes, 1);
    // And again from a frame in the middle.
    ASSERT_EQ(grabber.SeekAndWait(17), S_OK);
    for (LONG n = 18; n < 30; ++n) {
        grabber.Step(false);
        EXPECT_EQ(grabber.heldFrame(), n);
        EXPECT_FALSE(grabber.discontinuity()) << n;
    }
}

// A request further ahead than a few frames decodes on from where the
// decoder stands while no key picture lies between (starting again at the
// target's key picture would decode the same pictures once more); past a key
// picture it starts there.
TEST_F(Media, RequestsAheadDecodeOnUntilAKeyPictureLiesBetween) {
    constexpr int kGroup = 24;  // key pictures at 0 and 24
    const std::string file = make("group.mp4",
                                  "-c:v libx264 -bf 3 -g 24 -keyint_min 24 "
                                  "-sc_threshold 0 -pix_fmt yuv420p");
    vx::source::MediaSplitter splitter;
    ASSERT_EQ(splitter.open(file, false), S_OK);
    ASSERT_EQ(splitter.keyPacketFor(kGroup - 1), splitter.keyPacketFor(0));
    ASSERT_NE(splitter.keyPacketFor(kGroup), splitter.keyPacketFor(0));
    int flushes = 0;
    vx::source::CVxSampleGrabber grabber(
        splitter, std::make_unique<BusyDecoder>(vx::source::makeDecoder(splitter), &flushes));
    ASSERT_EQ(grabber.connect(false), S_OK);
    struct Request {
        LONG frame;
        int flushes;  // decoder runs begun so far
    } requests[] = {{0, 1}, {9, 1}, {20, 1}, {kGroup + 5, 2}, {kGroup + 18, 2}, {3, 3}};
    for (const Request& r : requests) {
        ASSERT_EQ(grabber.SeekAndWait(r.frame), S_OK);
        EXPECT_EQ(grabber.heldFrame(), r.frame);
        EXPECT_EQ(flushes, r.flushes) << r.frame;
    }
}

}  // namespace

namespace libav = vx::source::libav;

libav::Frame randomFrame(AVPixelFormat format, int width, int height, std::mt19937& rng) {
    libav::Frame f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 64) < 0) return nullptr;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
        const int rows =
            plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        for (int i = 0; i < f->linesize[plane] * rows; ++i) f->data[plane][i] = uint8_t(rng());
    }
    return f;
}

// Memory row 'row' of the DIB that toDib wrote: picture row h - 1 - row.
const uint8_t* dibRow(const std::vector<uint8_t>& dib, int pictureRow, size_t stride, int height) {
    return dib.data() + 40 + stride * size_t(height - 1 - pictureRow);
}

// Decoded pictures become DIB rows, bottom-up, with the bytes of the scaler's
// point conversion: video-range 4:2:0 and 4:2:2 packed into YUY2 by our own
// code, everything else by the scaler. Widths end inside vector steps: the
// scaler writes whole words of pixels past the end of such rows, which must
// neither corrupt the row next to it nor run past the buffer.
TEST(LibavPacking, DibRowsMatchTheScalerAtAnyWidth) {
    struct Case {
        AVPixelFormat format;
        int width;
        bool yuy2;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 2, true},   {AV_PIX_FMT_YUV420P, 34, true},
        {AV_PIX_FMT_YUV420P, 64, true},  {AV_PIX_FMT_YUV420P, 70, true},
        {AV_PIX_FMT_YUV422P, 2, true},   {AV_PIX_FMT_YUV422P, 70, true},
        {AV_PIX_FMT_YUV444P, 34, true},  {AV_PIX_FMT_YUV420P, 5, false},
        {AV_PIX_FMT_YUV420P, 35, false}, {AV_PIX_FMT_RGB24, 3, false},
        {AV_PIX_FMT_YUV420P, 64, false}, {AV_PIX_FMT_YUVJ422P, 48, false},
        {AV_PIX_FMT_RGB24, 16, false},   {AV_PIX_FMT_YUV444P, 32, true},
        {AV_PIX_FMT_BGR24, 5, false},    {AV_PIX_FMT_BGR24, 64, false},
    };
    std::mt19937 rng(3);
    constexpr int kRows = 7;
    for (const Case& c : cases) {
        const std::string what =
            std::string(av_get_pix_fmt_name(c.format)) + " width " + std::to_string(c.width);
        libav::Frame f = randomFrame(c.format, c.width, kRows, rng);
        ASSERT_TRUE(f);
        libav::Scaler scaler;
        std::vector<uint8_t> ours;
        ASSERT_TRUE(libav::toDib(*f, scaler,
                                 c.yuy2 ? libav::DibFormat::kYuy2 : libav::DibFormat::kRgb32, ours))
            << what;
        const size_t stride = size_t(c.width) * (c.yuy2 ? 2 : 4);
        ASSERT_GE(ours.size(), 40 + stride * kRows) << what;
        EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(ours.data())->biSizeImage,
                  stride * kRows)
            << what;
        // The scaler's own rows, far apart.
        libav::Scaler s(sws_getContext(c.width, kRows, c.format, c.width, kRows,
                                       c.yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA, SWS_POINT,
                                       nullptr, nullptr, nullptr));
        const int padded = 512;
        std::vector<uint8_t> theirs(size_t(padded) * (kRows + 1));
        uint8_t* dst[4] = {theirs.data()};
        const int dstStride[4] = {padded};
        ASSERT_EQ(sws_scale(s.get(), f->data, f->linesize, 0, kRows, dst, dstStride), kRows);
        // 24-bit pictures are widened by our own code, with the fourth byte 0
        // as in all our 32-bit frames (the scaler sets it to 255).
        if (c.format == AV_PIX_FMT_BGR24)
            for (size_t i = 3; i < theirs.size(); i += 4) theirs[i] = 0;
        for (int row = 0; row < kRows; ++row)
            EXPECT_EQ(std::memcmp(dibRow(ours, row, stride, kRows), &theirs[size_t(padded * row)],
                                  stride),
                      0)
                << what << " row " << row;
    }
}

// Full-range (JPEG) pictures are brought to video range while packed: every
// byte value at every place of the vector steps and of the tail.
TEST(LibavPacking, FullRangePicturesPackIntoVideoRange) {
    struct Case {
        AVPixelFormat format;
        bool rangeTag;  // a 4:2:0/4:2:2 format tagged as full range instead of a "J" format
        int width;
    } cases[] = {
        {AV_PIX_FMT_YUVJ422P, false, 70},
        {AV_PIX_FMT_YUVJ420P, false, 64},
        {AV_PIX_FMT_YUVJ420P, false, 2},
        {AV_PIX_FMT_YUV420P, true, 98},
    };
    auto luma = [](int i) { return int(std::lround(16 + i * 219.0 / 255.0)); };
    auto chroma = [](int i) { return int(std::lround(128 + (i - 128) * 224.0 / 255.0)); };
    std::mt19937 rng(5);
    constexpr int kRows = 40;  // with random bytes, every value comes up in each plane
    for (const Case& c : cases) {
        const std::string what =
            std::string(av_get_pix_fmt_name(c.format)) + " width " + std::to_string(c.width);
        libav::Frame f = randomFrame(c.format, c.width, kRows, rng);
        ASSERT_TRUE(f);
        if (c.rangeTag) f->color_range = AVCOL_RANGE_JPEG;
        const bool halfHeight = c.format == AV_PIX_FMT_YUVJ420P || c.format == AV_PIX_FMT_YUV420P;
        libav::Scaler scaler;
        std::vector<uint8_t> ours;
        ASSERT_TRUE(libav::toDib(*f, scaler, libav::DibFormat::kYuy2, ours)) << what;
        const size_t stride = size_t(c.width) * 2;
        int wrong = 0;
        for (int row = 0; row < kRows; ++row) {
            const uint8_t* out = dibRow(ours, row, stride, kRows);
            const uint8_t* y = f->data[0] + row * f->linesize[0];
            const int chromaRow = halfHeight ? row / 2 : row;
            const uint8_t* u = f->data[1] + chromaRow * f->linesize[1];
            const uint8_t* v = f->data[2] + chromaRow * f->linesize[2];
            for (int x = 0; x < c.width; x += 2) {
                const int expected[4] = {luma(y[x]), chroma(u[x / 2]), luma(y[x + 1]),
                                         chroma(v[x / 2])};
                for (int k = 0; k < 4; ++k) wrong += out[2 * x + k] != expected[k];
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    }
}

// Pictures asked for as YUY2 converted to 32 bits give exactly the YUY2 DIB's
// pixels converted as any YUY2 bitmap is; formats the scaler packs stay YUY2.
TEST(LibavPacking, Yuy2To32IsTheYuy2FrameConverted) {
    struct Case {
        AVPixelFormat format;
        int width;
        bool converted;  // else the YUY2 DIB itself comes
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 2, true},     {AV_PIX_FMT_YUV420P, 70, true},
        {AV_PIX_FMT_YUV422P, 46, true},    {AV_PIX_FMT_YUVJ420P, 64, true},
        {AV_PIX_FMT_YUVJ422P, 1280, true}, {AV_PIX_FMT_YUV444P, 32, false},
    };
    std::mt19937 rng(7);
    constexpr int kRows = 9;
    for (const Case& c : cases) {
        const std::string what =
            std::string(av_get_pix_fmt_name(c.format)) + " width " + std::to_string(c.width);
        libav::Frame f = randomFrame(c.format, c.width, kRows, rng);
        ASSERT_TRUE(f);
        libav::Scaler scaler;
        std::vector<uint8_t> packed, direct;
        ASSERT_TRUE(libav::toDib(*f, scaler, libav::DibFormat::kYuy2, packed)) << what;
        ASSERT_TRUE(libav::toDib(*f, scaler, libav::DibFormat::kYuy2To32, direct)) << what;
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(direct.data());
        if (!c.converted) {
            EXPECT_EQ(direct, packed) << what;
            continue;
        }
        ASSERT_EQ(h->biBitCount, 32) << what;
        vx::picture::CVxBitmap yuy2, expected;
        ASSERT_TRUE(yuy2.Attach(*reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()),
                                packed.data() + 40));
        expected.CreateCopy(yuy2, 32);
        const size_t stride = size_t(c.width) * 4;
        ASSERT_EQ(direct.size(), 40 + stride * kRows) << what;
        for (int row = 0; row < kRows; ++row)
            EXPECT_EQ(std::memcmp(dibRow(direct, row, stride, kRows), expected.line(row), stride),
                      0)
                << what << " row " << row;
    }
}
