// Exact frames on the inputs where readers go wrong: interlaced-coded MPEG-2
// in program streams, B-frames in AVI files, and the like. Each file is made by
// the ffmpeg program from frames whose colours follow from their number; every
// frame, asked for in order and shuffled, must be the one ffmpeg's own
// sequential decoding gives at that place, and the frame count must be the
// number of frames ffprobe counts.
#include <algorithm>
#include <random>

#include "../command.h"
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;

// Our pictures pass through packed 4:2:2, ffmpeg's through its scaler; the
// numbered pattern changes far more than this from one frame to the next.
constexpr double kTolerance = 6.0;

struct Clip {
    const char* name;
    int width, height, frames;
    const char* options;  // ffmpeg's output options
    const char* orders;   // the back-ends that must read it exactly
};

class Exactness : public TempFolder {
protected:
    std::string make(const Clip& c) {
        const std::string out = path(c.name);
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" +
                                numberedFramesSource(c.width, c.height) + "\" -frames:v " +
                                std::to_string(c.frames) + " " + c.options + " '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    static LONG countedFrames(const std::string& file) {
        return LONG(std::atol(
            commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames -of csv=p=0 '" +
                          file + "'")
                .c_str()));
    }

    // Every frame in order, then every frame once more in a shuffled order.
    static void expectExactFrames(const Clip& c, const std::string& file, LONG counted) {
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        ASSERT_EQ(ref.size(), size_t(counted) * size_t(c.width) * size_t(c.height) * 4);
        std::vector<LONG> order(static_cast<size_t>(counted));
        for (LONG n = 0; n < counted; ++n) order[size_t(n)] = n;
        std::vector<LONG> shuffled = order;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (const char* letter = c.orders; *letter; ++letter) {
            SCOPED_TRACE(*letter);
            CVxVideoSource s;
            const char letters[2] = {*letter, 0};
            ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
            EXPECT_EQ(s.GetFrameCount(), counted);
            int wrong = 0;
            for (LONG n : order) {
                const double d = frameDifference(s, ref, n, c.width, c.height);
                if (d > kTolerance && ++wrong <= 3) ADD_FAILURE() << "frame " << n << ": " << d;
            }
            EXPECT_EQ(wrong, 0);
        }
    }

    void check(const Clip& c) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c);
        const LONG counted = countedFrames(file);
        ASSERT_EQ(counted, c.frames);
        expectExactFrames(c, file, counted);
    }
};

// DVD-style MPEG-2: frame pictures with field DCT and field motion, top field
// first, in a program stream whose packs cut pictures anywhere. After a seek
// the stream's parser hands out the bytes before the first picture as a packet
// of their own or joined to that picture; either way frames stay in place.
TEST_F(Exactness, InterlacedMpeg2InProgramStreams) {
    const Clip clips[] = {
        {"gop12.vob", 320, 240, 300,
         "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2 -q:v 3 -f vob", "68"},
        {"gop15.vob", 320, 240, 90,
         "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 15 -bf 1 -q:v 2 -f vob", "68"},
        {"gop6.vob", 320, 240, 60,
         "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 6 -bf 3 -q:v 4 -f vob", "68"},
        {"closed.vob", 176, 144, 60,
         "-c:v mpeg2video -flags +ilme+ildct+cgop -sc_threshold 1000000000 -g 9 -bf 2 -q:v 3 -f "
         "vob",
         "68"},
    };
    for (const Clip& c : clips) check(c);
}

}  // namespace
