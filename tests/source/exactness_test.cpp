// Exact frames on the inputs where readers go wrong: interlaced-coded MPEG-2
// in program streams, B-frames in AVI files, and the like. Each file is made by
// the ffmpeg program from frames whose colours follow from their number; every
// frame, asked for in order and shuffled, must be the one ffmpeg's own
// sequential decoding gives at that place, and the frame count must be the
// number of frames ffprobe counts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string_view>

#include "../command.h"
#include "../handmadeavi.h"
#include "backends/avi/riff.h"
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
        const std::string cmd = numberedVideoCommand(c.width, c.height, c.frames, c.options, out);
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

// MPEG streams cut and joined: the second part's clock starts again (in a
// transport stream a PCR discontinuity), so its timestamps repeat the first
// part's. Every picture of both parts is a frame, in decoding order.
TEST_F(Exactness, JoinedMpegStreamsKeepEveryFrame) {
    for (const char* format : {"mpegts", "vob"}) {
        SCOPED_TRACE(format);
        const std::string options = std::string("-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f ") + format;
        const std::string first = make({"a.part", 160, 120, 40, options.c_str(), ""});
        // The second part shows other frames of the pattern: its first 30 skipped.
        const std::string second = path("b.part");
        const std::string cmd =
            numberedVideoCommand(160, 120, 40, "-vf trim=start_frame=30 " + options, second);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string joined = path(std::string("joined.") + format);
        std::ofstream(joined, std::ios::binary) << readFile(first) << readFile(second);
        const LONG counted = countedFrames(joined);
        ASSERT_EQ(counted, 80);
        expectExactFrames({"joined", 160, 120, counted, "", "68"}, joined, counted);
    }
}

// MPEG-4 Part 2 with B-frames in AVI: chunks in decoding order, B-pictures
// shown before the reference picture that comes ahead of them. "V" puts the
// pictures into showing order from their headers.
TEST_F(Exactness, Mpeg4BFramesInAvi) {
    const Clip clips[] = {
        {"b2.avi", 320, 240, 150, "-c:v mpeg4 -vtag XVID -bf 2 -g 12 -q:v 3", "V68"},
        {"b1.avi", 176, 144, 100, "-c:v mpeg4 -vtag XVID -bf 1 -g 30 -q:v 4", "V68"},
        {"b3.avi", 176, 144, 100, "-c:v mpeg4 -vtag DX50 -bf 3 -g 9 -q:v 2", "V68"},
    };
    for (const Clip& c : clips) check(c);
}

// DivX-style packed streams: a reference picture and the first B-picture after
// it share a chunk, and a placeholder VOP (not coded) keeps one chunk per frame.
TEST_F(Exactness, PackedMpeg4BFramesInAvi) {
    const Clip unpacked{
        "unpacked.avi", 176, 144, 100, "-c:v mpeg4 -vtag XVID -bf 2 -g 12 -q:v 3", ""};
    const std::string source = make(unpacked);
    vx::source::avi::RiffFile riff(source);
    const auto& stream = riff.streams()[0];
    auto vopType = [](const std::string& data) {
        const size_t at = data.find(std::string("\0\0\1\xB6", 4));
        return at == std::string::npos || at + 4 >= data.size() ? -1 : uint8_t(data[at + 4]) >> 6;
    };
    constexpr int kB = 2;
    // A P-VOP header at time increment 0 (five bits for 25 frames per second), not coded.
    const std::string placeholder("\0\0\1\xB6\x50\x4F", 6);
    test::avi::Video v;
    v.header.fccHandler = vx::source::avi::fourcc("XVID");
    v.format.assign(stream.format.begin(), stream.format.end());
    std::vector<std::string> chunks;
    std::vector<bool> keys;
    for (const auto& chunk : stream.chunks) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(riff.read(chunk, bytes));
        chunks.emplace_back(bytes.begin(), bytes.end());
        keys.push_back(chunk.key);
    }
    const size_t firstVop = chunks[0].find(std::string("\0\0\1\xB6", 4));
    ASSERT_NE(firstVop, std::string::npos);
    chunks[0].insert(firstVop, std::string("\0\0\1\xB2", 4) + "DivX503b1393p");
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (vopType(chunks[i]) != kB && i + 1 < chunks.size() && vopType(chunks[i + 1]) == kB) {
            v.frames.push_back({chunks[i] + chunks[i + 1], keys[i], {}});
            v.frames.push_back({placeholder, false, {}});
            ++i;
        } else {
            v.frames.push_back({chunks[i], keys[i], {}});
        }
    }
    ASSERT_EQ(v.frames.size(), chunks.size());
    const std::string packed = path("packed.avi");
    test::avi::write(packed, v);
    EXPECT_EQ(countedFrames(packed), unpacked.frames);
    const Clip c{"packed.avi", unpacked.width, unpacked.height, unpacked.frames, "", "V68"};
    expectExactFrames(c, packed, unpacked.frames);
}

// MPEG-1 and MPEG-2 with B-pictures and open groups in AVI: chunks in decoding
// order and no presentation times; the pictures' own types give the order, and
// a group's leading B-pictures come before its I-picture. Elementary H.264 and
// HEVC streams carry no times at all: their picture order counts give it.
TEST_F(Exactness, PicturesInTheOrderTheirHeadersGive) {
    const Clip clips[] = {
        {"mpeg2_open.avi", 320, 240, 60, "-c:v mpeg2video -g 12 -bf 2 -q:v 3", "V68"},
        {"mpeg1_open.avi", 176, 144, 50, "-c:v mpeg1video -g 9 -bf 3 -q:v 4", "V68"},
        {"mpeg2_tff.avi", 352, 288, 48,
         "-vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1 -g 15 -bf 1 -q:v 3", "V68"},
        {"b3.hevc", 320, 240, 60, "-c:v libx265 -x265-params bframes=3:log-level=0 -g 12", "68"},
        {"b2.h264", 176, 144, 60, "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", "68"},
    };
    for (const Clip& c : clips) check(c);
}

// Moves the decoding time of the n-th video PES packet of a program stream
// that carries one (MPEG-2 PES headers: 33-bit times in five bytes, after the
// presentation time) to 'behind' ticks before that of the packet before it.
bool movePesDecodingTimeBack(std::string& bytes, int n, int64_t behind) {
    constexpr size_t kTimeBytes = 5, kDtsAt = 9 + kTimeBytes;
    constexpr uint8_t kBothTimes = 3, kDtsPrefix = 1;
    const std::string videoPes("\0\0\1\xE0", 4);
    int64_t previous = -1;
    for (size_t at = bytes.find(videoPes);
         at != std::string::npos && at + kDtsAt + kTimeBytes < bytes.size();
         at = bytes.find(videoPes, at + videoPes.size())) {
        auto* h = reinterpret_cast<uint8_t*>(bytes.data() + at);
        if (h[7] >> 6 != kBothTimes) continue;
        uint8_t* b = h + kDtsAt;
        if (n-- > 0) {
            previous = int64_t((b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 |
                       int64_t(b[2] >> 1) << 15 | int64_t(b[3]) << 7 | int64_t(b[4] >> 1);
            continue;
        }
        const int64_t dts = previous - behind;
        if (previous < 0 || dts < 0) return false;
        const uint8_t t[kTimeBytes] = {uint8_t(kDtsPrefix << 4 | ((dts >> 30) & 7) << 1 | 1),
                                       uint8_t(dts >> 22), uint8_t(((dts >> 15) & 0x7F) << 1 | 1),
                                       uint8_t(dts >> 7), uint8_t((dts & 0x7F) << 1 | 1)};
        std::memcpy(b, t, kTimeBytes);
        return true;
    }
    return false;
}

// Program streams whose clock lies while the pictures are whole: a B-picture
// that carries the presentation time of the I-picture before it, a decoding
// time that runs backwards inside a group of pictures and at a group's
// start. Every other reader plays them cleanly: the pictures' types and
// numbering place them, the times are only a hint, and nothing is reported
// missing.
TEST_F(Exactness, ClocksThatLieMoveNoPicture) {
    const Clip base{"base.vob",
                    320,
                    240,
                    48,
                    "-vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video -q:v 3 -g 12 -bf 2 "
                    "-f vob",
                    "68M"};
    const std::string clean = make(base);
    // The elementary stream remuxed with the times of one B-picture changed.
    const std::string video = path("base.m2v");
    const std::string lying = path("lying.vob");
    const std::string remux =
        "ffmpeg -v error -y -i '" + clean + "' -c copy -f mpeg2video '" + video +
        "' && ffmpeg -v quiet -y -fflags +genpts -r 25 -i '" + video +
        "' -c copy -bsf:v \"setts=pts='if(eq(N,11),PREV_INPTS,PTS)':dts='if(eq(N,11),PREV_INDTS,"
        "DTS)'\" -f vob '" +
        lying + "'";
    ASSERT_EQ(std::system(remux.c_str()), 0) << remux;
    expectExactFrames(base, lying, base.frames);
    // A reference picture's decoding time half a frame behind that of the
    // reference picture before it: on the second group's I-picture (the
    // fifth packet with a decoding time of its own) and on the P-picture
    // after it.
    constexpr int64_t kHalfFrame = 1800;  // 90 kHz
    for (int pes : {4, 5}) {
        SCOPED_TRACE(pes);
        std::string bytes = readFile(clean);
        ASSERT_TRUE(movePesDecodingTimeBack(bytes, pes, kHalfFrame));
        const std::string patched = path("back" + std::to_string(pes) + ".vob");
        std::ofstream(patched, std::ios::binary) << bytes;
        expectExactFrames(base, patched, base.frames);
    }
}

// A program stream one of whose P-pictures lost its picture header (its data
// then goes with the B-picture before it): the pictures after it keep their
// order, and those that refer to the lost one (the rest of its group, the
// B-pictures leading the next) are reported missing, never shown wrongly.
TEST_F(Exactness, ALostPictureMovesNoOther) {
    const Clip c{"whole.vob",
                 320,
                 240,
                 50,
                 "-vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video -q:v 3 -g 15 -bf 2 "
                 "-f vob",
                 "68M"};
    const std::string clean = make(c);
    const std::vector<uint8_t> ref = ffmpegFrames(clean);
    // The picture headers of the second group's P-pictures: its last (temporal
    // reference 14) and one in its middle (5).
    constexpr uint8_t kP = 2;
    for (int lostReference : {14, 5}) {
        SCOPED_TRACE(lostReference);
        std::string bytes = readFile(clean);
        const std::string start("\0\0\1\0", 4);
        int groups = 0;
        bool destroyed = false;
        for (size_t at = 0;
             !destroyed && (at = bytes.find(std::string("\0\0\1", 3), at)) != std::string::npos &&
             at + 6 < bytes.size();
             at += 3) {
            const auto code = uint8_t(bytes[at + 3]);
            if (code == 0xB8) ++groups;
            if (code != 0 || groups != 2) continue;
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at + 4);
            if (((p[1] >> 3) & 7) != kP || (p[0] << 2 | p[1] >> 6) != lostReference) continue;
            bytes.replace(at, start.size() + 2, std::string(start.size() + 2, '\x55'));
            destroyed = true;
        }
        ASSERT_TRUE(destroyed);
        const std::string damaged = path("lost" + std::to_string(lostReference) + ".vob");
        std::ofstream(damaged, std::ios::binary) << bytes;
        for (const char* letter = c.orders; *letter; ++letter) {
            SCOPED_TRACE(*letter);
            CVxVideoSource s;
            const char letters[2] = {*letter, 0};
            ASSERT_EQ(s.Open(damaged, letters, 0, 40000), S_OK);
            LONG picture = -1, shown = 0;
            for (LONG n = 0; n < s.GetFrameCount(); ++n) {
                BITMAPINFOHEADER* header = nullptr;
                uint8_t* pixels = nullptr;
                // Reported missing ("6", "M"), or no picture handed out ("8").
                if (FAILED(s.SeekTo(n)) || s.GetMissingFlag() ||
                    FAILED(s.GetSample(&header, &pixels, nullptr)))
                    continue;
                // The first clean picture after the last one shown that it is.
                LONG match = picture + 1;
                while (match < c.frames &&
                       sampleDifference(s, ref, match, c.width, c.height) > kTolerance)
                    ++match;
                if (match == c.frames) {
                    ADD_FAILURE() << "frame " << n << " is no picture after " << picture;
                    continue;
                }
                picture = match;
                ++shown;
            }
            EXPECT_GT(shown, c.frames / 2);
        }
    }
}

// Interlaced MPEG-4 Part 2 with B-frames in AVI, read at random: a decoder
// started at an intra picture and given the B-pictures that lead its open
// group (which refer to a picture it never had) drops the good B-pictures
// after them too.
TEST_F(Exactness, InterlacedMpeg4AtRandom) {
    check({"ilace.avi", 352, 240, 60,
           "-vf setfield=tff -c:v mpeg4 -flags +ilme+ildct -bf 2 -g 9 -q:v 3", "V68"});
}

// Time mode counts the slots whose middle lies inside the stream: a frame time
// rounded up (10^7 / 29.97 is 333666.7) must not lose the last frame.
TEST_F(Exactness, TimeModeKeepsTheLastFrame) {
    const Clip c{
        "ntsc.avi", 64, 48, 600, "-vf setpts=N*1001/30000/TB -r 30000/1001 -c:v mjpeg -q:v 5", ""};
    const std::string file = make(c);
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    for (const char* letters : {"6", "8"}) {
        SCOPED_TRACE(letters);
        CVxVideoSource s;
        s.SetForceControlByTime(true);
        ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
        EXPECT_EQ(s.GetFrameCount(), c.frames);
        for (LONG n : {LONG(0), c.frames - 2, c.frames - 1})
            EXPECT_LT(frameDifference(s, ref, n, c.width, c.height), kTolerance) << n;
    }
}

// Time mode: frame a is the picture shown at the middle of its slot,
// a × d + d / 2, where d is the stream's frame duration. In files whose
// pictures last for different times (dropped frames, a gap, a change of rate)
// that is not the a-th picture; in AVI files (one tick per frame) the middle
// of a slot must not round into the next one.
TEST_F(Exactness, TimeModeShowsThePictureOfEachSlot) {
    const Clip clips[] = {
        {"drop.mkv", 160, 120, 90,
         "-vf select='not(between(mod(n\\,10)\\,3\\,5))' -fps_mode vfr -c:v libx264 -bf 2 -g 12",
         "68"},
        {"mix.mp4", 160, 120, 90,
         "-vf setpts='if(lt(N\\,40)\\,N*2\\,80+(N-40))/50/TB' -r 50 -fps_mode vfr -c:v libx264 -bf "
         "2 -g 12",
         "68"},
        {"cfr.avi", 160, 120, 60, "-c:v mjpeg -q:v 3", "68"},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        std::vector<double> times;  // seconds from the first picture
        std::istringstream lines(
            commandOutput("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
                          "-of csv=p=0 '" +
                          file + "'"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) times.push_back(std::stod(line));
        ASSERT_EQ(ref.size(), times.size() * size_t(c.width) * size_t(c.height) * 4);
        for (double& t : times) t -= times.front();
        for (const char* letter = c.orders; *letter; ++letter) {
            SCOPED_TRACE(*letter);
            CVxVideoSource s;
            s.SetForceControlByTime(true);
            const char letters[2] = {*letter, 0};
            ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
            const double d = double(s.GetFrameDuration()) / 1e7;
            std::vector<LONG> order(static_cast<size_t>(s.GetFrameCount()));
            for (size_t a = 0; a < order.size(); ++a) order[a] = LONG(a);
            std::vector<LONG> shuffled = order;
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
            order.insert(order.end(), shuffled.begin(), shuffled.end());
            int wrong = 0;
            for (LONG a : order) {
                const double middle = a * d + d / 2;
                const LONG expected =
                    LONG(std::upper_bound(times.begin(), times.end(), middle + 1e-6) -
                         times.begin()) -
                    1;
                const double diff = frameDifference(s, ref, a, expected, c.width, c.height);
                if (diff > kTolerance && ++wrong <= 3)
                    ADD_FAILURE() << "frame " << a << " (picture " << expected << "): " << diff;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// AVI files with dropped frames (empty chunks, written where timestamps
// leave a gap): "V" follows the AVI timeline, where such a frame repeats the
// one before it; "6" counts pictures, as ffprobe does.
TEST_F(Exactness, DroppedFramesInAvi) {
    const Clip clips[] = {
        {"dropped_mjpeg.avi", 160, 120, 60, "-c:v mjpeg -q:v 3", ""},
        {"dropped_mpeg4.avi", 160, 120, 60, "-c:v mpeg4 -q:v 3 -g 12 -bf 0", ""},
    };
    constexpr LONG kGapAt = 20, kGap = 5;  // pictures 20 on come five frames later
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string out = path(c.name);
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" +
                                numberedFramesSource(c.width, c.height) + "\" -frames:v " +
                                std::to_string(c.frames) + " -vf \"setpts='if(lt(N," +
                                std::to_string(kGapAt) + "),N,N+" + std::to_string(kGap) +
                                ")'\" -fps_mode passthrough " + c.options + " '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ASSERT_EQ(countedFrames(out), c.frames);
        const std::vector<uint8_t> ref = ffmpegFrames(out);
        CVxVideoSource v;
        ASSERT_EQ(v.Open(out, "V", 0, 40000), S_OK);
        ASSERT_EQ(v.GetFrameCount(), c.frames + kGap);
        for (LONG n = v.GetFrameCount() - 1; n >= 0; --n) {
            const LONG picture = n < kGapAt ? n : n < kGapAt + kGap ? kGapAt - 1 : n - kGap;
            EXPECT_LT(frameDifference(v, ref, n, picture, c.width, c.height), kTolerance) << n;
        }
        CVxVideoSource six;
        ASSERT_EQ(six.Open(out, "6", 0, 40000), S_OK);
        EXPECT_EQ(six.GetFrameCount(), c.frames);
        for (LONG n : {LONG(0), kGapAt - 1, kGapAt, c.frames - 1})
            EXPECT_LT(frameDifference(six, ref, n, c.width, c.height), kTolerance) << n;
    }
}

// Interlaced H.264 (field or frame coding per macroblock pair) in transport
// streams and Matroska; AVI files without an index; MP4 files whose edit
// list starts after the first sample (a cut made by stream copy).
TEST_F(Exactness, MoreInputsWhereReadersGoWrong) {
    const char* interlaced =
        "-vf setfield=tff -c:v libx264 -flags +ildct+ilme -x264-params interlaced=1 -bf 2 -g 12 "
        "-pix_fmt yuv420p";
    for (const char* name : {"mbaff.ts", "mbaff.mkv"})
        check({name, 160, 120, 60, interlaced, "68"});

    // H.264 with B-frames in AVI: no presentation times, pictures reordered.
    check({"h264.avi", 160, 120, 60, "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", "V68"});

    for (const char* options : {"-c:v mjpeg -q:v 3", "-c:v mpeg4 -vtag XVID -bf 2 -g 12 -q:v 3"}) {
        const Clip indexed{"indexed.avi", 160, 120, 48, options, "V68"};
        const std::string file = make(indexed);
        std::string bytes = readFile(file);
        const size_t idx1 = bytes.rfind("idx1");
        ASSERT_NE(idx1, std::string::npos);
        bytes.replace(idx1, 4, "JUNK");
        const std::string unindexed = path("unindexed.avi");
        std::ofstream(unindexed, std::ios::binary) << bytes;
        SCOPED_TRACE(options);
        expectExactFrames(indexed, unindexed, indexed.frames);
    }

    const Clip source{"whole.mp4", 160, 120, 150, "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p",
                      "68"};
    const std::string whole = make(source);
    const std::string cut = path("cut.mp4");
    ASSERT_EQ(std::system(
                  ("ffmpeg -v error -y -ss 0.62 -i '" + whole + "' -c copy '" + cut + "'").c_str()),
              0);
    const LONG counted = countedFrames(cut);
    ASSERT_GT(counted, 100);
    ASSERT_LT(counted, source.frames);
    expectExactFrames({"cut.mp4", source.width, source.height, counted, "", "68"}, cut, counted);
}

// Damaged AVI files: a chunk whose header claims 0xFFFFFFFF bytes or more than
// the file holds, an idx1 list of 0xFFFFFFFF bytes, a file cut inside its last
// chunk. Frame numbers stay anchored to the chunks: each frame is the right
// one or is reported missing, and frames outside the damaged stretch (the
// chunk to the next key frame) are all exact.
TEST_F(Exactness, DamagedAviKeepsFrameNumbers) {
    constexpr LONG kFrames = 50, kDamaged = 20;
    const Clip clips[] = {
        {"intra.avi", 160, 120, kFrames, "-c:v mjpeg -q:v 3", "V6"},
        {"inter.avi", 160, 120, kFrames, "-c:v mpeg4 -vtag XVID -bf 2 -g 12 -q:v 3", "V6"},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        const std::string bytes = readFile(file);
        // The headers of the video chunks in the movi list, in order.
        std::vector<size_t> chunks;
        const size_t movi = bytes.find("movi");
        const size_t idx1 = bytes.rfind("idx1");
        ASSERT_NE(movi, std::string::npos);
        for (size_t at = movi + 4; at + 8 <= idx1;) {
            uint32_t size = 0;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            if (bytes.compare(at, 4, "00dc") == 0) chunks.push_back(at);
            at += 8 + size + (size & 1);
        }
        ASSERT_EQ(chunks.size(), size_t(kFrames));
        // 'unindexed': the idx1 list renamed to filler, so that the chunks are scanned.
        auto damaged = [&](const char* name, size_t at, uint32_t value, size_t cut,
                           bool unindexed = false) {
            std::string b = bytes.substr(0, cut);
            if (at) b.replace(at, 4, test::avi::le32(value));
            if (unindexed) b.replace(idx1, 4, "JUNK");
            const std::string out = path(name);
            std::ofstream(out, std::ios::binary) << b;
            return out;
        };
        auto readLe32 = [&](size_t at) {
            uint32_t v = 0;
            std::memcpy(&v, bytes.data() + at, 4);
            return v;
        };
        const uint32_t lastSize = readLe32(chunks.back() + 4);
        struct Case {
            std::string file;
            LONG firstDamaged, lastDamaged;  // frames that may be missing
        } cases[] = {
            {damaged("huge_chunk.avi", chunks[kDamaged] + 4, 0xFFFFFFFF, bytes.size()), kDamaged,
             kDamaged},
            {damaged("chunk_past_end.avi", chunks[kDamaged] + 4, uint32_t(bytes.size()),
                     bytes.size()),
             kDamaged, kDamaged},
            {damaged("huge_idx1.avi", idx1 + 4, 0xFFFFFFFF, bytes.size()), kFrames, kFrames},
            // The index entry of one chunk points 100 bytes into its data.
            {damaged("entry_inside.avi", idx1 + 8 + 16 * kDamaged + 8,
                     readLe32(idx1 + 8 + 16 * kDamaged + 8) + 100, bytes.size()),
             kDamaged, kDamaged},
            {damaged("cut.avi", 0, 0, chunks.back() + 8 + lastSize / 2), kFrames - 1, kFrames - 1},
            // An index entry that claims more than its chunk holds.
            {damaged("entry_too_long.avi", idx1 + 8 + 16 * kDamaged + 12,
                     readLe32(idx1 + 8 + 16 * kDamaged + 12) + 5000, bytes.size()),
             kDamaged, kDamaged},
            // The file ends inside the index: the chunks after its last entry are scanned.
            {damaged("cut_index.avi", 0, 0, idx1 + 8 + 16 * kDamaged + 5), kFrames, kFrames},
            // Without an index a damaged chunk size is found by the next
            // chunk not being where it says; the scan finds the next chunk.
            {damaged("scanned_huge.avi", chunks[kDamaged] + 4, 0xFFFFFFFF, bytes.size(), true),
             kDamaged, kDamaged},
            // (FFmpeg's demuxer reads the next chunk's header as part of the
            // damaged one and loses that chunk too: "6" reports it missing.)
            {damaged("scanned_longer.avi", chunks[kDamaged] + 4,
                     readLe32(chunks[kDamaged] + 4) + 100, bytes.size(), true),
             kDamaged, kDamaged + 1},
            {damaged("scanned_shorter.avi", chunks[kDamaged] + 4,
                     readLe32(chunks[kDamaged] + 4) - 100, bytes.size(), true),
             kDamaged, kDamaged},
        };
        std::vector<Case> all(std::begin(cases), std::end(cases));
        if (std::strstr(c.options, "mjpeg")) {
            // Data overwritten inside a picture that stands alone: the
            // decoder fails it. (Pictures of MPEG-4 that refer to a damaged one come
            // out as the decoder conceals them; that is not detected.)
            std::string b = bytes;
            const uint32_t size = readLe32(chunks[kDamaged] + 4);
            std::mt19937 noise(5);
            for (size_t i = chunks[kDamaged] + 8 + size / 4; i < chunks[kDamaged] + 8 + size / 2;
                 ++i)
                b[i] = char(noise());
            const std::string out = path("overwritten.avi");
            std::ofstream(out, std::ios::binary) << b;
            all.push_back({out, kDamaged, kDamaged});
        }
        for (Case& k : all) {
            SCOPED_TRACE(k.file);
            // A damaged picture of the MPEG-4 clip (key frames every 12, two
            // B-frames) spoils the pictures up to the next key frame, and the
            // chunk may show up to two frames earlier.
            if (k.firstDamaged < kFrames && std::strstr(c.options, "mpeg4")) {
                k.lastDamaged = std::min(kFrames - 1, (k.firstDamaged / 12 + 1) * 12 - 1);
                k.firstDamaged -= 2;
            }
            for (const char* letter = c.orders; *letter; ++letter) {
                SCOPED_TRACE(*letter);
                CVxVideoSource s;
                const char letters[2] = {*letter, 0};
                ASSERT_EQ(s.Open(k.file, letters, 0, 40000), S_OK);
                EXPECT_EQ(s.GetFrameCount(), kFrames);
                for (LONG n = 0; n < kFrames; ++n) {
                    BITMAPINFOHEADER* header = nullptr;
                    uint8_t* pixels = nullptr;
                    ASSERT_EQ(s.SeekTo(n), S_OK);
                    const bool missing =
                        s.GetMissingFlag() || FAILED(s.GetSample(&header, &pixels, nullptr));
                    if (n >= k.firstDamaged && n <= k.lastDamaged && missing) continue;
                    EXPECT_FALSE(missing) << "frame " << n;
                    if (!missing) {
                        EXPECT_LT(frameDifference(s, ref, n, c.width, c.height), kTolerance)
                            << "frame " << n;
                    }
                }
            }
        }
    }
}

// Streams that change between progressive and interlaced coding midway (two
// encodings joined by stream copy), and MPEG-4 B-frames in an AVI file whose
// timeline starts with a gap (the muxer writes an empty chunk among the first).
TEST_F(Exactness, CodingThatChangesMidway) {
    constexpr int kHalf = 30;
    // Two elementary streams one after the other are one stream whose
    // sequence header changes. Each part decoded on its own is the reference.
    const std::string joined = path("joined.m2v");
    const char* coding[] = {"", "-flags +ilme+ildct -top 1"};
    std::vector<uint8_t> ref;
    for (int i = 0; i < 2; ++i) {
        const std::string part = path("part" + std::to_string(i) + ".m2v");
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i \"" + numberedFramesSource(320, 240) +
            ",trim=start_frame=" + std::to_string(i * kHalf) +
            ":end_frame=" + std::to_string((i + 1) * kHalf) +
            ",setpts=PTS-STARTPTS\" -c:v mpeg2video -q:v 3 -g 12 -bf 2 " + coding[i] +
            " -pix_fmt yuv420p '" + part + "' && cat '" + part + "' >> '" + joined + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<uint8_t> frames = ffmpegFrames(part);
        ref.insert(ref.end(), frames.begin(), frames.end());
    }
    ASSERT_EQ(ref.size(), size_t(2 * kHalf) * 320 * 240 * 4);
    for (const char* name : {"joined.ts", "joined.mpg", "joined.mkv"}) {
        SCOPED_TRACE(name);
        const std::string out = path(name);
        const std::string cmd =
            "ffmpeg -v error -y -fflags +genpts -f mpegvideo -framerate 25 -i '" + joined +
            "' -c copy '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (const char* letters : {"6", "8"}) {
            SCOPED_TRACE(letters);
            CVxVideoSource s;
            ASSERT_EQ(s.Open(out, letters, 0, 40000), S_OK);
            EXPECT_EQ(s.GetFrameCount(), 2 * kHalf);
            // libavcodec's decoder gives up the last picture of a sequence
            // when the next one starts: that frame may be missing, no other.
            for (LONG n = 0; n < 2 * kHalf; ++n) {
                const double d = frameDifference(s, ref, n, 320, 240);
                if (n == kHalf - 1 && d == 1e9) continue;
                EXPECT_LT(d, kTolerance) << "frame " << n;
            }
        }
    }

    const Clip gap{"gap.avi", 160, 120, 40, "", "6"};
    const std::string avi = path(gap.name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" + numberedFramesSource(160, 120) +
                            "\" -frames:v 40 -vf \"setpts='N+2'\" -fps_mode passthrough -c:v mpeg4 "
                            "-vtag XVID -bf 2 -g 12 -q:v 3 '" +
                            avi + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(countedFrames(avi), gap.frames);
    expectExactFrames(gap, avi, gap.frames);
    // "V" follows the chunks: the empty one (the second) repeats the first picture.
    const std::vector<uint8_t> pictures = ffmpegFrames(avi);
    CVxVideoSource v;
    ASSERT_EQ(v.Open(avi, "V", 0, 40000), S_OK);
    ASSERT_EQ(v.GetFrameCount(), gap.frames + 1);
    for (LONG n = v.GetFrameCount() - 1; n >= 0; --n)
        EXPECT_LT(frameDifference(v, pictures, n, std::max<LONG>(n - 1, 0), 160, 120), kTolerance)
            << n;
}

// H.264 with periodic intra refresh: one IDR picture, then key pictures that
// are only recovery points. After one of them the decoder hands out pictures
// it takes for recovered that can still differ from those decoded from the
// start. Every frame sought after the first one must be the very picture
// read in order (not one close to it), and none is reported missing.
TEST_F(Exactness, PeriodicIntraRefreshGivesThePicturesReadInOrder) {
    constexpr LONG kFrames = 200;
    const std::string file = path("refresh.ts");
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
        std::to_string(kFrames) +
        " -c:v libx264 -preset veryfast -x264-params intra-refresh=1:keyint=30 -f mpegts '" + file +
        "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::create_directories(path("idx"));
    // The pixels of frame n as the source hands them out; 0 when it reports
    // the frame missing or hands out no picture.
    auto picture = [](CVxVideoSource& s, LONG n) -> size_t {
        BITMAPINFOHEADER* header = nullptr;
        uint8_t* pixels = nullptr;
        if (FAILED(s.SeekTo(n)) || s.GetMissingFlag() ||
            FAILED(s.GetSample(&header, &pixels, nullptr)) || !pixels)
            return 0;
        const size_t bytes = vx::gdi::dibStride(header->biWidth, header->biBitCount) *
                             size_t(std::abs(header->biHeight));
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(pixels), bytes));
    };
    // Several key intervals, each frame sought after the first one.
    std::vector<LONG> sought;
    for (LONG n = 60; n < 140; ++n) sought.push_back(n);
    std::shuffle(sought.begin(), sought.end(), std::mt19937(5));
    for (const char* letters : {"6", "8", "M"}) {
        SCOPED_TRACE(letters);
        CVxVideoSource s;
        s.SetMpegIndex(true, false, path("idx"));
        ASSERT_EQ(s.Open(file, letters, 0, 40000), S_OK);
        ASSERT_EQ(s.GetFrameCount(), kFrames);
        std::vector<size_t> inOrder;
        for (LONG n = 0; n < kFrames; ++n) inOrder.push_back(picture(s, n));
        ASSERT_EQ(std::count(inOrder.begin(), inOrder.end(), 0), 0);
        int wrong = 0;
        for (LONG n : sought) {
            (void)picture(s, 0);
            if (picture(s, n) != inOrder[size_t(n)] && ++wrong <= 3)
                ADD_FAILURE() << "frame " << n << " is not the picture read in order";
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
