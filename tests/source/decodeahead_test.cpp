// While frames are asked for in order, the FFmpeg back-ends decode the next
// one on a worker thread. Whatever comes after (the frame decoded ahead, a
// repeat, a step back, a jump, the end of the file, a damaged frame), the
// frames handed out are exactly ffmpeg's and the missing flags are the ones
// the back-end gives without the worker. This suite also runs under
// ThreadSanitizer.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "backends/ffmpeg/samplegrabber.h"
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

constexpr int kFrames = 40, kWidth = 64, kHeight = 48;
constexpr double kTolerance = 6.0;  // our 4:2:2 path against ffmpeg's scaler

class DecodeAhead : public TempFolder {
protected:
    std::string make(const std::string& name, const std::string& options) {
        std::string out = path(name);
        std::string cmd = numberedVideoCommand(kWidth, kHeight, kFrames, options, out);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

TEST_F(DecodeAhead, WhateverComesNextTheFramesAreExact) {
    struct Case {
        const char* name;
        const char* options;
        const char* orders;
    } cases[] = {
        {"h264.mp4", "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p", "68Q"},
        {"mpeg2.ts", "-c:v mpeg2video -bf 2 -g 9 -q:v 4", "68"},
        {"mjpeg.avi", "-c:v mjpeg -q:v 3", "68"},
    };
    // Runs in order broken by repeats, steps back, short and long jumps, the
    // end of the file and a return to the start.
    const LONG visits[] = {0,  1,  2,  3,  4,  5,  5,  4,  5,  6,  7,  9,  10, 11, 19, 20,
                           21, 22, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 39, 38, 0,  1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.options);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        ASSERT_EQ(ref.size(), size_t(kFrames) * kWidth * kHeight * 4);
        for (const char* order = c.orders; *order; ++order) {
            SCOPED_TRACE(*order);
            const char letters[2] = {*order, 0};
            for (bool withInformation : {false, true}) {
                CVxVideoSource s;
                ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
                for (LONG n : visits) {
                    EXPECT_LT(frameDifference(s, ref, n, kWidth, kHeight), kTolerance)
                        << "frame " << n;
                    EXPECT_FALSE(s.GetMissingFlag()) << "frame " << n;
                    // Questions about the file while the worker may be reading it.
                    if (withInformation) {
                        std::string text;
                        (void)s.GetFileInfo(vx::source::kFileInfoFcc, text);
                        EXPECT_FALSE(text.empty());
                        EXPECT_GT(s.GetAspectX(), 0);
                    }
                }
                // Closed (and reopened) while the worker may be decoding.
                EXPECT_LT(frameDifference(s, ref, 25, kWidth, kHeight), kTolerance);
                EXPECT_LT(frameDifference(s, ref, 26, kWidth, kHeight), kTolerance);
                s.Close();
                ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
                EXPECT_LT(frameDifference(s, ref, 3, kWidth, kHeight), kTolerance);
            }
        }
    }
}

// A damaged frame reached in order is missing and shows the frame before, as
// it is when it is sought; the frames after it come as usual.
TEST_F(DecodeAhead, ADamagedFrameReachedInOrderIsMissing) {
    const std::string file = make("hole.avi", "-c:v mjpeg -q:v 3");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    zeroAviChunk(file, 10);
    for (const char* order : {"6", "8"}) {
        SCOPED_TRACE(order);
        CVxVideoSource s;
        ASSERT_EQ(s.Open(file, order, 0, 40000), S_OK);
        for (LONG n = 5; n <= 13; ++n) {
            SCOPED_TRACE(n);
            if (n == 10) {
                EXPECT_EQ(s.SeekTo(10), S_OK);
                if (order[0] == '6') {
                    EXPECT_TRUE(s.GetMissingFlag());
                    EXPECT_LT(sampleDifference(s, ref, 9, kWidth, kHeight), kTolerance);
                } else {
                    EXPECT_FALSE(s.GetMissingFlag());  // no picture comes instead
                    BITMAPINFOHEADER* h = nullptr;
                    uint8_t* pixels = nullptr;
                    EXPECT_EQ(s.GetSample(&h, &pixels, nullptr), E_FAIL);
                }
                continue;
            }
            EXPECT_LT(frameDifference(s, ref, n, kWidth, kHeight), kTolerance);
            EXPECT_FALSE(s.GetMissingFlag());
        }
    }
}

// The decoder of the splitter's stream, except that the first packet sent to
// it from another thread than the one that made it (the worker decoding
// ahead) raises an error. It counts the flushes of the grabber's fresh starts.
class FailingOnTheWorker final : public vx::source::FrameDecoder {
public:
    explicit FailingOnTheWorker(std::unique_ptr<vx::source::FrameDecoder> inner)
        : m_inner(std::move(inner)) {}
    int send(const AVPacket* packet) override {
        if (std::this_thread::get_id() != m_caller && !failed.exchange(true))
            throw std::runtime_error("the decoder met a fault");
        return m_inner->send(packet);
    }
    int receive(AVFrame* frame) override { return m_inner->receive(frame); }
    void flush() override {
        ++flushes;
        m_inner->flush();
    }
    void skipUnreferenced(bool skip) override { m_inner->skipUnreferenced(skip); }

    std::atomic<bool> failed{false};
    std::atomic<int> flushes{0};

private:
    std::unique_ptr<vx::source::FrameDecoder> m_inner;
    const std::thread::id m_caller = std::this_thread::get_id();
};

// A fault met while decoding ahead stays on the worker: the process goes on,
// and the frame asked for next is decoded afresh from a key frame.
TEST_F(DecodeAhead, AFaultOnTheWorkerStartsTheNextFrameAfresh) {
    const std::string file = make("fault.avi", "-c:v mjpeg -q:v 3");
    vx::source::MediaSplitter splitter;
    ASSERT_EQ(splitter.open(file, false), S_OK);
    auto decoder = std::make_unique<FailingOnTheWorker>(vx::source::makeDecoder(splitter));
    FailingOnTheWorker& watched = *decoder;
    vx::source::CVxSampleGrabber grabber(splitter, std::move(decoder));
    ASSERT_EQ(grabber.connect(false), S_OK);
    ASSERT_EQ(grabber.SeekAndWait(0), S_OK);
    EXPECT_EQ(watched.flushes, 1);
    for (LONG n = 1; n < 10; ++n) {
        grabber.Step(false);
        ASSERT_EQ(grabber.heldFrame(), n);
        EXPECT_NE(grabber.header(), nullptr) << n;
    }
    grabber.settle();
    EXPECT_TRUE(watched.failed);
    EXPECT_EQ(watched.flushes, 2);  // the seek's and the one fresh start
}

}  // namespace
