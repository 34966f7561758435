// The AVI muxer: files that our reader and the ffmpeg program read whole, in
// AVI 1.0 and past the RIFF limit in OpenDML, and a writer killed in the middle.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "../command.h"
#include "../handmadeavi.h"
#include "../tempfolder.h"
#include "avifile.h"
#include "avimuxer.h"
#include "backends/avi/riff.h"

namespace {

using vx::source::avi::RiffFile;
using vx::writer::AviMuxer;
using vx::writer::fourcc;

// Each test writes its files into its own fresh folder.
class Muxer : public test::TempFolder {};

constexpr int kWidth = 32, kHeight = 16;

// Frame n of 24-bit pixels: every byte says n and its place.
std::string frameBytes(int n) {
    // A frame is 32 × 16 × 3 = 1536 bytes.
    std::string data(size_t(kWidth) * kHeight * 3, '\0');
    // Byte i of frame n is (7n + i) mod 256, so frames differ; for example, frame 1 starts 7, 8,
    // 9. A chunk that is swapped, shifted or cut short is caught.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((n * 7 + i) & 255);
    return data;
}

// An uncompressed 24-bit stream at 25/1 frames a second; ffprobe reports that rate as "25/1".
vx::writer::MuxStream videoStream() {
    vx::writer::MuxStream s;
    s.header.fccType = fourcc("vids");
    s.header.fccHandler = fourcc("DIB ");
    s.header.dwScale = 1;
    s.header.dwRate = 25;
    s.header.right = kWidth;
    s.header.bottom = kHeight;
    const std::string info = test::avi::bitmapInfo(kWidth, kHeight, 24, 0);
    s.format.assign(info.begin(), info.end());
    s.name = "test video";
    return s;
}

// What the ffmpeg program counts: frames, and the frame rate and size it reads.
std::string probe(const std::string& file) {
    // The file name goes inside single quotes, so the folder path must not contain a quote.
    std::string cmd =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames,width,height,r_frame_rate -of csv=p=0 '" +
        file + "'";
    return test::commandOutput(cmd);
}

// Reads stream 0 through our own RIFF reader. Each chunk must hold frameBytes(n), be a key frame
// exactly when n is a multiple of keyEvery, and the header's length must equal the frame count as
// written at close.
void expectFrames(const std::string& file, int frames, int keyEvery) {
    RiffFile riff(file);
    ASSERT_GE(riff.streams().size(), 1u);
    const auto& chunks = riff.streams()[0].chunks;
    ASSERT_EQ(chunks.size(), size_t(frames));
    std::vector<uint8_t> data;
    for (int n = 0; n < frames; ++n) {
        ASSERT_TRUE(riff.read(chunks[size_t(n)], data)) << n;
        const std::string expected = frameBytes(n);
        ASSERT_EQ(std::string(data.begin(), data.end()), expected) << "frame " << n;
        EXPECT_EQ(chunks[size_t(n)].key, n % keyEvery == 0) << "frame " << n;
    }
    EXPECT_EQ(riff.streams()[0].header.dwLength, uint32_t(frames));
}

TEST_F(Muxer, SmallFilesAreAvi10AndLargeOnesOpenDml) {
    struct Case {
        const char* name;
        uint64_t limit;
        int frames;
        bool openDml;
    } cases[] = {
        {"avi 1.0", AviMuxer::kDefaultRiffLimit, 40, false},
        {"opendml", 16 * 1024, 40, true},  // about ten frames a RIFF list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".avi");
        AviMuxer m;
        ASSERT_EQ(m.create(file, c.limit), S_OK);
        const int video = m.addStream(videoStream());
        for (int n = 0; n < c.frames; ++n) {
            const std::string data = frameBytes(n);
            // Every third frame is marked as a key frame; expectFrames checks this with keyEvery
            // 3.
            ASSERT_EQ(m.write(video, data.data(), data.size(), n % 3 == 0), S_OK);
        }
        ASSERT_EQ(m.close(), S_OK);
        // More than one RIFF list only when the limit forces OpenDML.
        EXPECT_EQ(m.riffCount() > 1, c.openDml);
        expectFrames(file, c.frames, 3);
        EXPECT_EQ(probe(file), "32,16,25/1,40\n");
    }
}

TEST_F(Muxer, StampedFilesPassTheStampTest) {
    const std::string stamped = path("stamped.avi"), plain = path("plain.avi");
    for (const std::string& file : {stamped, plain}) {
        AviMuxer m;
        ASSERT_EQ(m.create(file), S_OK);
        m.addStream(videoStream());
        // The stamp stream is added after the video stream, so the video stays stream 0.
        if (file == stamped) m.addStampStream();
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(m.write(0, frameBytes(n).data(), frameBytes(n).size(), true), S_OK);
        ASSERT_EQ(m.close(), S_OK);
        expectFrames(file, 3, 1);
    }
    EXPECT_TRUE(vx::source::avi::passesStampTest(stamped));
    EXPECT_FALSE(vx::source::avi::passesStampTest(plain));
}

TEST_F(Muxer, UnwritableFilesAndFullDisks) {
    AviMuxer m;
    // A folder that does not exist: create fails and leaves the muxer closed.
    EXPECT_EQ(m.create(path("no/such/folder/x.avi")), AVIERR_FILEOPEN);
    EXPECT_FALSE(m.isOpen());
    // A file size limit stands in for a full disk: the chunk that does not fit
    // fails, the file keeps every chunk before it and stays readable.
    const std::string file = path("full.avi");
    // The file size limit and the ignored signal are set only in the child, so the test process
    // itself stays unlimited.
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        AviMuxer w;
        if (w.create(file) != S_OK) _exit(10);
        w.addStream(videoStream());
        int n = 0;
        for (; n < 100; ++n)
            if (w.write(0, frameBytes(n).data(), frameBytes(n).size(), true) != S_OK) break;
        // Exit 11 when the limit was never reached or no frame fitted at all.
        if (n == 100 || n == 0) _exit(11);
        // A one-byte frame after the failure; either result is accepted.
        if (w.write(0, "x", 1, true) != S_OK) {
        }  // may fit or not
        // Close still has to leave a file that can be read after the failed writes.
        w.close();
        _exit(n > 0 ? 0 : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    RiffFile riff(file);
    ASSERT_FALSE(riff.streams().empty());
    const auto& chunks = riff.streams()[0].chunks;
    ASSERT_GE(chunks.size(), 5u);
    std::vector<uint8_t> data;
    // The last chunk is skipped because it may be the one-byte frame.
    for (size_t n = 0; n + 1 < chunks.size(); ++n) {
        ASSERT_TRUE(riff.read(chunks[n], data));
        EXPECT_EQ(std::string(data.begin(), data.end()), frameBytes(int(n)));
    }
}

// A writer killed in the middle: every frame it reported written is read back.
TEST_F(Muxer, KilledWriterLeavesEveryWrittenFrame) {
    // Covers both a single RIFF and OpenDML with several RIFF lists.
    for (uint64_t limit : {AviMuxer::kDefaultRiffLimit, uint64_t(16 * 1024)}) {
        const std::string file = path("killed" + std::to_string(limit) + ".avi");
        // The child sends each frame number only after write returned S_OK, so the parent knows
        // which frames must survive.
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            AviMuxer m;
            if (m.create(file, limit) != S_OK) _exit(1);
            m.addStream(videoStream());
            for (int n = 0;; ++n) {
                if (m.write(0, frameBytes(n).data(), frameBytes(n).size(), n % 3 == 0) != S_OK)
                    _exit(2);
                if (::write(pipeEnds[1], &n, sizeof n) != sizeof n) _exit(3);
                // After frame 30 the child waits, so it is killed with the file still open and
                // never closed.
                if (n >= 30) pause();
            }
        }
        close(pipeEnds[1]);
        int last = -1, n;
        while (last < 30 && read(pipeEnds[0], &n, sizeof n) == sizeof n) last = n;
        // SIGKILL runs no destructor, so close never writes the index or headers.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(pipeEnds[0]);
        ASSERT_EQ(last, 30);
        RiffFile riff(file);
        const auto& chunks = riff.streams()[0].chunks;
        // Frames 0 to 30, exactly 31 chunks, must be recoverable from what each write already left
        // in the file.
        ASSERT_EQ(chunks.size(), size_t(last + 1)) << "limit " << limit;
        std::vector<uint8_t> data;
        for (int k = 0; k <= last; ++k) {
            ASSERT_TRUE(riff.read(chunks[size_t(k)], data));
            ASSERT_EQ(std::string(data.begin(), data.end()), frameBytes(k)) << k;
        }
    }
}

}  // namespace
