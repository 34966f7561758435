// MPEG videos through their frame index files ("M"): how index files are
// named, found and judged, the exact frames read through them, and what
// damaged, foreign or stale indexes and unwritable folders lead to.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "backends/ffmpeg/splitter.h"
#include "backends/mpeg/mlmix.h"
#include "fixtures.h"

namespace {

using namespace test;
using vx::source::CVxVideoSource;
namespace mlmix = vx::source::mlmix;
namespace fs = std::filesystem;

constexpr double kTolerance = 6.0;  // as in the exactness suite

// A header of 264 bytes with the given tag and version.
std::string header(const std::string& media, const char* tag, uint16_t version) {
    std::string h(mlmix::kHeaderSize, '\0');
    std::copy(media.begin(), media.end(), h.begin());
    std::copy(tag, tag + 4, h.begin() + 256);
    h[260] = char(version & 0xFF);
    h[261] = char(version >> 8);
    return h;
}

// CRC-32 (IEEE, as zlib computes it), to make a lying table pass its check sum.
uint32_t crc32(std::string_view bytes) {
    uint32_t crc = ~0u;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The packet records of an index file's frame table, to be changed and
// written back as one who forges an index would: with a frame list that
// follows from them and a check sum that matches.
struct TableRecords {
    struct Packet {
        int64_t pts = 0, dts = 0, pos = 0;
        int32_t size = 0;
        uint8_t flags = 0, type = 0, structure = 0, pictureFlags = 0;
        uint16_t temporalReference = 0;
    };
    static constexpr uint8_t kKey = 1, kNeverShown = 2, kDamaged = 4;
    static constexpr uint8_t kI = 1, kP = 2, kB = 3;
    // The table's place after the header, the file facts before the counts,
    // the packet and frame counts, and the sizes of a packet record and a
    // frame record.
    static constexpr size_t kTableStart = mlmix::kHeaderSize + 16, kFacts = 29, kCounts = 8,
                            kRecord = 34, kFrame = 4;

    explicit TableRecords(const std::string& index) : bytes(readFile(index)) {
        const char* p = bytes.data() + kTableStart + kFacts;
        uint32_t count = 0;
        std::memcpy(&count, p, sizeof count);
        p += kCounts;
        packets.resize(count);
        for (Packet& e : packets) {
            std::memcpy(&e.pts, p, 8);
            std::memcpy(&e.dts, p + 8, 8);
            std::memcpy(&e.pos, p + 16, 8);
            std::memcpy(&e.size, p + 24, 4);
            e.flags = uint8_t(p[28]);
            e.type = uint8_t(p[29]);
            e.structure = uint8_t(p[30]);
            e.pictureFlags = uint8_t(p[31]);
            std::memcpy(&e.temporalReference, p + 32, 2);
            p += kRecord;
        }
    }
    void write(const std::string& index) const {
        std::vector<size_t> frames;
        for (size_t k = 0; k < packets.size(); ++k)
            if (!(packets[k].flags & kNeverShown)) frames.push_back(k);
        std::stable_sort(frames.begin(), frames.end(),
                         [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
        std::string table = bytes.substr(kTableStart, kFacts);
        auto put = [&](uint64_t v, int n) {
            for (int i = 0; i < n; ++i) table += char(v >> (8 * i));
        };
        put(packets.size(), 4);
        put(frames.size(), 4);
        for (const Packet& e : packets) {
            put(uint64_t(e.pts), 8);
            put(uint64_t(e.dts), 8);
            put(uint64_t(e.pos), 8);
            put(uint32_t(e.size), 4);
            for (uint8_t b : {e.flags, e.type, e.structure, e.pictureFlags}) put(b, 1);
            put(e.temporalReference, 2);
        }
        for (size_t k : frames) put(k, kFrame);
        std::string file = bytes.substr(0, kTableStart - 8);
        for (int i = 0; i < 8; ++i) file += char(uint64_t(table.size()) >> (8 * i));
        const uint32_t sum = crc32(table);
        file += table;
        for (int i = 0; i < 4; ++i) file += char(sum >> (8 * i));
        std::ofstream(index, std::ios::binary | std::ios::trunc) << file;
    }
    // The packets of pictures of a type, in decoding order.
    std::vector<size_t> ofType(uint8_t type) const {
        std::vector<size_t> found;
        for (size_t k = 0; k < packets.size(); ++k)
            if (packets[k].type == type) found.push_back(k);
        return found;
    }

    std::string bytes;
    std::vector<Packet> packets;
};

// Sets a file's last-write time to the video's plus `seconds`.
void setTime(const std::string& file, const std::string& like, int seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(like.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + seconds, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class IndexFiles : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directories(path("idx"));
        fs::create_directories(path("v"));
        m_video = path("v/clip.mpg");
        std::ofstream(m_video) << "video";
    }
    void writeIndex(const std::string& name, int secondsAfterVideo, const char* tag = "M2PR",
                    uint16_t version = 0x0100) {
        std::ofstream(path("idx/" + name), std::ios::binary) << header(m_video, tag, version);
        setTime(path("idx/" + name), m_video, secondsAfterVideo);
    }
    std::string m_video;
};

TEST_F(IndexFiles, NamesFollowTheVideo) {
    EXPECT_EQ(mlmix::baseName("/idx/", "/v/clip.mpg"), "/idx/clip");
    EXPECT_EQ(mlmix::baseName("/idx", "/v/clip.mpeg"), "/idx/clip");
    EXPECT_EQ(mlmix::baseName("/idx/", "/v/clip.longext"), "/idx/clip.longext");
    EXPECT_EQ(mlmix::baseName("/idx/", "/v/noext"), "/idx/noext");
    const auto none = mlmix::search(path("idx"), m_video);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.name, path("idx/clip_000.mlmix"));
}

TEST_F(IndexFiles, SearchTakesTheFirstValidIndexOfTheVideosTime) {
    // Both older than the video by more than four seconds: the next number.
    writeIndex("clip_000.mlmix", -5);
    writeIndex("clip_001.mlmix", -60);
    auto r = mlmix::search(path("idx"), m_video);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.name, path("idx/clip_002.mlmix"));
    // Three seconds after the video is the video's; five is not.
    writeIndex("clip_001.mlmix", 3);
    r = mlmix::search(path("idx"), m_video);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.name, path("idx/clip_001.mlmix"));
    writeIndex("clip_001.mlmix", 5);
    EXPECT_FALSE(mlmix::search(path("idx"), m_video).found);
    // Of the right time but not valid: passed over.
    writeIndex("clip_000.mlmix", 0, "XXXX");
    r = mlmix::search(path("idx"), m_video);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.name, path("idx/clip_002.mlmix"));
}

TEST_F(IndexFiles, Validity) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        bool valid;
    } cases[] = {
        {"a header", header("clip.mpg", "M2TR", 0x0100), "a.mlmix", true},
        {"a later version", header("clip.mpg", "LIST", 0x0203), "b.MLMIX", true},
        {"263 bytes", header("clip.mpg", "M2PR", 0x0100).substr(0, 263), "c.mlmix", false},
        {"another tag", header("clip.mpg", "M2PX", 0x0100), "d.mlmix", false},
        {"version 0x00FF", header("clip.mpg", "MVOS", 0x00FF), "e.mlmix", false},
        {"a path without its end", std::string(256, 'a') + std::string("M1SS\1\1\0\0", 8),
         "f.mlmix", false},
        {"another extension", header("clip.mpg", "M2PR", 0x0100), "g.idx", false},
    };
    for (const Case& c : cases) {
        std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        std::string media;
        EXPECT_EQ(mlmix::isValidIndex(path(c.name), &media), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(media, path("clip.mpg")) << c.what;
        }
    }
    EXPECT_FALSE(mlmix::isValidIndex(path("missing.mlmix")));
    EXPECT_FALSE(mlmix::isValidIndex(m_dir + "/idx.mlmix"));  // not even a file
}

TEST_F(IndexFiles, WrittenWholeWithTheVideosTimeAndReadBack) {
    std::string error;
    ASSERT_TRUE(mlmix::write(path("v/clip_000.mlmix"), m_video, "M2PR", "table", &error)) << error;
    ASSERT_TRUE(mlmix::write(path("idx/clip_000.mlmix"), m_video, "M2TR", "table", &error));
    std::string media;
    ASSERT_TRUE(mlmix::isValidIndex(path("v/clip_000.mlmix"), &media));
    EXPECT_EQ(media, m_video);
    // Beside the video the name is stored, elsewhere the whole path.
    EXPECT_EQ(readFile(path("v/clip_000.mlmix")).substr(0, 9), std::string("clip.mpg\0", 9));
    EXPECT_EQ(readFile(path("idx/clip_000.mlmix")).substr(0, m_video.size()), m_video);
    EXPECT_EQ(mlmix::lastWriteTime(path("v/clip_000.mlmix")), mlmix::lastWriteTime(m_video));
    EXPECT_EQ(mlmix::readTable(path("v/clip_000.mlmix"), &error).value_or("?"), "table");

    // Damage: a byte of the table changed, the file cut short, bytes after it.
    const std::string whole = readFile(path("v/clip_000.mlmix"));
    std::string flipped = whole;
    flipped[mlmix::kHeaderSize + 16] ^= 1;
    for (const std::string& bytes : {flipped, whole.substr(0, whole.size() - 1), whole + "x",
                                     whole.substr(0, mlmix::kHeaderSize)}) {
        std::ofstream(path("bad.mlmix"), std::ios::binary) << bytes;
        EXPECT_FALSE(mlmix::readTable(path("bad.mlmix"), &error));
        EXPECT_FALSE(error.empty());
    }
    // A table larger than the video can need is refused before it is read:
    // here one that claims 1 GiB (the file holds it, sparse) beside a small video.
    constexpr uint64_t kClaimed = uint64_t(1) << 30;
    const std::string huge = path("huge.mlmix");
    std::string header = whole.substr(0, mlmix::kHeaderSize + 16);
    for (int i = 0; i < 8; ++i)
        header[mlmix::kHeaderSize + 8 + size_t(i)] = char(kClaimed >> (8 * i));
    std::ofstream(huge, std::ios::binary) << header;
    fs::resize_file(huge, header.size() + kClaimed + 4);
    const uint64_t bound = vx::source::MediaSplitter::maxTableBytes(m_video);
    EXPECT_LT(bound, kClaimed);
    EXPECT_FALSE(mlmix::readTable(huge, &error, bound));
    EXPECT_EQ(error, "a frame table larger than the video can need");
    EXPECT_TRUE(mlmix::readTable(path("v/clip_000.mlmix"), &error, 5));  // "table": 5 bytes
    EXPECT_FALSE(mlmix::readTable(path("v/clip_000.mlmix"), &error, 4));
    fs::remove(huge);

    // A folder that cannot be written: no index, and no stray file.
    if (::geteuid() != 0) {
        fs::permissions(path("idx"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(mlmix::write(path("idx/clip_001.mlmix"), m_video, "M2PR", "t", &error));
        fs::permissions(path("idx"), fs::perms::owner_all);
    }
    // A folder open to everyone's writing (with the sticky bit or without) is
    // not used: anyone could put an index there.
    for (fs::perms open : {fs::perms::all, fs::perms::all | fs::perms::sticky_bit}) {
        fs::create_directories(path("open"));
        fs::permissions(path("open"), open);
        EXPECT_FALSE(mlmix::trustedFolder(path("open")));
        EXPECT_FALSE(mlmix::write(path("open/clip_000.mlmix"), m_video, "M2PR", "t", &error));
        EXPECT_TRUE(fs::is_empty(path("open")));
    }
    // Nor one another user or another group may write to (which only the
    // system can make here).
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        fs::create_directories(path("theirs"));
        fs::create_directories(path("shared"));
        ASSERT_EQ(::chown(path("theirs").c_str(), kNobody, kNobody), 0);
        fs::permissions(path("theirs"), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
        ASSERT_EQ(::chown(path("shared").c_str(), 0, kNobody), 0);
        fs::permissions(path("shared"), fs::perms::owner_all | fs::perms::group_all);
        std::string why;
        EXPECT_FALSE(mlmix::trustedFolder(path("theirs"), &why));
        EXPECT_EQ(why, "the index folder belongs to another user");
        EXPECT_FALSE(mlmix::trustedFolder(path("shared"), &why));
        EXPECT_EQ(why, "the index folder is open to a group's writing");
        ASSERT_EQ(::chown(path("shared").c_str(), 0, ::getegid()), 0);
        EXPECT_TRUE(mlmix::trustedFolder(path("shared")));  // the user's own group
    }
    EXPECT_TRUE(mlmix::trustedFolder(path("idx")));
    EXPECT_TRUE(mlmix::trustedFolder(path("not/yet")));
    std::string why;
    EXPECT_FALSE(mlmix::trustedFolder(m_video, &why));
    EXPECT_EQ(why, "the index folder is no folder");
    EXPECT_FALSE(mlmix::trustedFolder(m_video + "/below", &why));
    EXPECT_NE(why.find("cannot be reached"), std::string::npos);
}

// The indexed back-end on generated MPEG streams whose every frame differs.
class IndexedMpeg : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directories(path("idx"));
    }
    std::string make(const std::string& name, int frames, const std::string& options) {
        const std::string out = path(name);
        const std::string cmd = numberedVideoCommand(kW, kH, frames, options, out);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    // A source reading through "M" with its index files in idx/.
    void open(CVxVideoSource& s, const std::string& file, bool always = false) {
        s.SetMpegIndex(true, always, path("idx"));
        ASSERT_EQ(s.Open(file, "M", 0, 40000), S_OK) << file;
        EXPECT_EQ(s.GetSourceKind(), vx::source::kIndexedMpeg);
    }
    // A copy of the stream damaged by `damage`, opened afresh (no index of an earlier copy).
    void openDamaged(CVxVideoSource& s, const std::string& whole,
                     const std::function<void(std::string&)>& damage) {
        std::string bytes = readFile(whole);
        damage(bytes);
        const std::string damaged = path("damaged.ts");
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
        fs::remove_all(path("idx"));
        fs::create_directories(path("idx"));
        open(s, damaged);
    }
    // Every frame in order, then `random` frames at random; frames reported
    // missing count as right when `missing` is given (and are counted there).
    static int wrongFrames(CVxVideoSource& s, const std::vector<uint8_t>& ref, int random,
                           std::set<LONG>* missing = nullptr) {
        const LONG count = s.GetFrameCount();
        std::vector<LONG> order(static_cast<size_t>(count));
        for (LONG n = 0; n < count; ++n) order[size_t(n)] = n;
        std::mt19937 pick(11);
        for (int i = 0; i < random; ++i)
            order.push_back(LONG(std::uniform_int_distribution<LONG>(0, count - 1)(pick)));
        int wrong = 0;
        for (LONG n : order) {
            const double d = frameDifference(s, ref, n, kW, kH);
            if (missing && s.GetMissingFlag()) {
                missing->insert(n);
                continue;
            }
            if (d > kTolerance && ++wrong <= 3) ADD_FAILURE() << "frame " << n << ": " << d;
        }
        return wrong;
    }
    // Every frame in order, then `random` frames at random, of a damaged
    // stream: each one is reported missing (counted in `missing`) or is a
    // picture of the undamaged stream (`ref`), later than the one shown for
    // the frame before it, and the same one whenever it is asked for. The
    // count of frames that are not.
    static int framesOutOfPlace(CVxVideoSource& s, const std::vector<uint8_t>& ref, int random,
                                int& missing) {
        const LONG pictures = LONG(ref.size() / (size_t(kW) * kH * 4));
        auto likest = [&](double& least) {
            LONG best = -1;
            least = 1e9;
            for (LONG p = 0; p < pictures; ++p)
                if (const double d = sampleDifference(s, ref, p, kW, kH); d < least) {
                    least = d;
                    best = p;
                }
            return best;
        };
        std::vector<LONG> shown(size_t(s.GetFrameCount()), -1);
        int wrong = 0;
        missing = 0;
        LONG previous = -1;
        for (LONG n = 0; n < s.GetFrameCount(); ++n) {
            if (FAILED(s.SeekTo(n)) || s.GetMissingFlag()) {
                ++missing;
                continue;
            }
            double least = 0;
            const LONG best = likest(least);
            if ((least > kTolerance || best <= previous) && ++wrong <= 3)
                ADD_FAILURE() << "frame " << n << " is like picture " << best << " by " << least;
            previous = std::max(previous, best);
            shown[size_t(n)] = best;
        }
        std::mt19937 pick(13);
        for (int i = 0; i < random && s.GetFrameCount() > 0; ++i) {
            const LONG n = std::uniform_int_distribution<LONG>(0, s.GetFrameCount() - 1)(pick);
            if (FAILED(s.SeekTo(n)) || s.GetMissingFlag()) {
                // A picture shown once is there to be shown whenever it is asked for.
                if (shown[size_t(n)] >= 0 && ++wrong <= 3)
                    ADD_FAILURE() << "frame " << n << " shown in order is missing when asked again";
                continue;
            }
            double least = 0;
            const LONG best = likest(least);
            if ((least > kTolerance || best != shown[size_t(n)]) && ++wrong <= 3)
                ADD_FAILURE() << "frame " << n << " asked for again is like picture " << best
                              << " by " << least;
        }
        return wrong;
    }
    std::vector<std::string> indexes() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path("idx")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static constexpr int kW = 160, kH = 120;
};

TEST_F(IndexedMpeg, ExactFramesThroughTheIndexBuiltOnce) {
    struct Case {
        const char* name;
        int frames;
        const char* options;
        const char* index;
        const char* tag;
    } cases[] = {
        // Open GOPs with two B-pictures: the first B-pictures of each group
        // need the group before.
        {"open.mpg", 150, "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob", "open_000", "M2PR"},
        // Another video of that name: the next number, the other's index kept.
        {"open.ts", 150, "-c:v mpeg2video -g 15 -bf 2 -q:v 3 -f mpegts", "open_001", "M2TR"},
        {"interlaced.vob", 90,
         "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2 -q:v 3 -f vob", "interlaced_000",
         "M2PR"},
        {"mpeg1.mpg", 60, "-c:v mpeg1video -g 12 -bf 2 -q:v 3 -f mpeg", "mpeg1_000", "M1SS"},
        {"video.m2v", 60, "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f mpeg2video", "video_000", "MVOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make(c.name, c.frames, c.options);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        ASSERT_EQ(ref.size(), size_t(c.frames) * kW * kH * 4);
        const std::string index = path("idx/") + c.index + ".mlmix";
        struct stat built {};
        {
            CVxVideoSource s;
            open(s, file);
            EXPECT_EQ(s.GetIndexFileName(), index);
            EXPECT_EQ(s.GetFrameCount(), c.frames);
            EXPECT_EQ(wrongFrames(s, ref, 0), 0);
            ASSERT_EQ(::stat(index.c_str(), &built), 0);
        }
        // Opened again: the index is read, not built again (the same file).
        CVxVideoSource again;
        open(again, file);
        EXPECT_EQ(again.GetIndexFileName(), index);
        struct stat read {};
        ASSERT_EQ(::stat(index.c_str(), &read), 0);
        EXPECT_EQ(read.st_ino, built.st_ino);
        EXPECT_EQ(read.st_mtim.tv_nsec, built.st_mtim.tv_nsec);
        EXPECT_EQ(again.GetFrameCount(), c.frames);
        EXPECT_EQ(wrongFrames(again, ref, 300), 0);
        // The header's tag says what the stream is.
        EXPECT_EQ(readFile(index).substr(256, 4), c.tag);
        // The index file opened itself stands for its video.
        CVxVideoSource byIndex;
        open(byIndex, index);
        EXPECT_EQ(byIndex.GetIndexFileName(), index);
        EXPECT_EQ(byIndex.GetFrameCount(), c.frames);
        EXPECT_EQ(wrongFrames(byIndex, ref, 20), 0);
    }
    EXPECT_EQ(readFile(path("idx/open_000.mlmix")).substr(0, 9), path("open.mpg").substr(0, 9));
}

// A program stream cut without re-encoding starts with an open group whose
// leading B-pictures lost their reference: no frames. A transport stream of
// two parts joined starts its clock again (a PCR discontinuity): every picture
// of both parts is a frame. Exact through the index, built and read.
TEST_F(IndexedMpeg, CutAndJoinedStreams) {
    const std::string options = "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f ";
    const std::string whole = make("whole.vob", 90, options + "vob");
    const std::string cut = path("cut.vob");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -ss 0.62 -i '" + whole + "' -c copy -f vob '" + cut +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    const std::string first = make("first.ts", 40, options + "mpegts");
    const std::string second = path("second.ts");
    const std::string cmd =
        numberedVideoCommand(kW, kH, 40, "-vf trim=start_frame=30 " + options + "mpegts", second);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string joined = path("joined.ts");
    std::ofstream(joined, std::ios::binary) << readFile(first) << readFile(second);
    // Cut at a byte in the middle of the stream (2 KiB packs, 188-byte
    // packets): it starts with pieces of pictures and pictures of no group.
    const std::string wholeBytes = readFile(whole), tsBytes = readFile(first);
    const std::string byteCut = path("bytecut.vob"), byteCutTs = path("bytecut.ts");
    std::ofstream(byteCut, std::ios::binary)
        << wholeBytes.substr(2048 * (wholeBytes.size() / 2048 / 3));
    std::ofstream(byteCutTs, std::ios::binary) << tsBytes.substr(188 * (tsBytes.size() / 188 / 3));
    for (const std::string& file : {cut, joined, byteCut, byteCutTs}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> ref = ffmpegFrames(file);
        const LONG frames = LONG(ref.size() / (size_t(kW) * kH * 4));
        ASSERT_GT(frames, 10);
        for (int round = 0; round < 2; ++round) {
            CVxVideoSource s;
            open(s, file);
            EXPECT_EQ(s.GetFrameCount(), frames);
            std::set<LONG> missing;
            EXPECT_EQ(wrongFrames(s, ref, 300, &missing), 0);
            EXPECT_TRUE(missing.empty());
        }
    }

    // A program stream cut inside a pack, another one put after it: the rest
    // of the cut pack takes in the start of the other, whose first I-picture
    // the decoder then has to patch up. Only the pictures that lost their
    // ends or references, and the other's first group, made from that
    // I-picture, are missing; from the other's second group on all are there.
    const std::string secondVob = path("second.vob");
    const std::string vobCmd =
        numberedVideoCommand(kW, kH, 40, "-vf trim=start_frame=30 " + options + "vob", secondVob);
    ASSERT_EQ(std::system(vobCmd.c_str()), 0) << vobCmd;
    const std::string tailJoined = path("tailjoined.vob");
    std::ofstream(tailJoined, std::ios::binary)
        << wholeBytes.substr(0, wholeBytes.size() / 2 + 123) << readFile(secondVob);
    const std::vector<uint8_t> ref = ffmpegFrames(tailJoined);
    CVxVideoSource s;
    open(s, tailJoined);
    EXPECT_EQ(size_t(s.GetFrameCount()) * kW * kH * 4, ref.size());
    std::set<LONG> missing;
    EXPECT_EQ(wrongFrames(s, ref, 100, &missing), 0);
    constexpr LONG kGroup = 12, kOthersFrames = 40;
    EXPECT_LE(missing.size(), size_t(kGroup + 3));
    ASSERT_FALSE(missing.empty());
    EXPECT_LT(*missing.rbegin(), s.GetFrameCount() - (kOthersFrames - kGroup));
}

// A piece cut out of the middle of a stream (a lost stretch of a recording,
// or damage the demuxer passes over): the clock goes on with a gap, or there
// is none (video alone). The pictures around the cut that refer to what is
// gone, or hold part of it, are reported missing; every frame shown is a
// picture of the whole stream, in order.
TEST_F(IndexedMpeg, PiecesCutOutAreNeverShownWrongly) {
    const std::string options = "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f ";
    struct Case {
        const char* name;
        const char* format;
        size_t unit;  // what the cut keeps whole: packs, transport packets or bytes
    } cases[] = {
        {"whole.vob", "vob", 2048}, {"whole.ts", "mpegts", 188}, {"whole.m2v", "mpeg2video", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = make(c.name, 90, options + c.format);
        const std::vector<uint8_t> ref = ffmpegFrames(whole);
        const std::string bytes = readFile(whole);
        const size_t from = bytes.size() * 35 / 100 / c.unit * c.unit,
                     to = bytes.size() * 60 / 100 / c.unit * c.unit;
        const std::string cut = path(std::string("cut-") + c.name);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, from) << bytes.substr(to);
        CVxVideoSource s;
        open(s, cut);
        int missing = 0;
        EXPECT_EQ(framesOutOfPlace(s, ref, 20, missing), 0);
        EXPECT_GT(missing, 0);
        EXPECT_GT(s.GetFrameCount() - missing, 40);  // only what the cut took and spoilt
    }
}

// Transport streams damaged as recordings of a broadcast are: packets lost
// (their sync byte gone, so the demuxer passes them over) and bytes changed
// anywhere. Pictures that lost data, and the pictures predicted from them,
// are reported missing; every frame shown is a picture of the undamaged
// stream, in its place, however it is asked for. (A changed byte that
// leaves the stream valid cannot be told: where few bytes are changed,
// pictures decoders take for whole may be changed too.)
TEST_F(IndexedMpeg, DamagedTransportStreamsShowNoWrongFrame) {
    constexpr size_t kPacket = 188;
    auto loseSync = [](size_t every) {
        return [every](std::string& bytes) {
            for (size_t at = 0; at < bytes.size(); at += kPacket * every) bytes[at] = 0;
        };
    };
    auto flipBytes = [](size_t count) {
        return [count](std::string& bytes) {
            std::mt19937 pick(5);
            for (size_t k = 0; k < count; ++k) {
                const size_t at = pick() % bytes.size();
                bytes[at] = char(bytes[at] ^ (1 << (pick() % 8)));
            }
        };
    };
    // The packets that start pictures of the video overwritten after their
    // headers: their pictures' data runs into the picture before, and no
    // packet is missing from the stream's count.
    auto overwritePictureStarts = [](size_t first, size_t count) {
        return [first, count](std::string& bytes) {
            constexpr unsigned kVideoPid = 0x100;  // ffmpeg's first stream
            std::mt19937 noise(7);
            size_t seen = 0;
            for (size_t at = 0; at + kPacket <= bytes.size() && seen < first + count;
                 at += kPacket) {
                const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
                const unsigned pid = ((p[1] & 0x1Fu) << 8) | p[2];
                if (p[0] != 0x47 || !(p[1] & 0x40) || pid != kVideoPid || seen++ < first) continue;
                const size_t payload = (p[3] & 0x20) ? size_t(5) + p[4] : 4;
                for (size_t k = payload; k < kPacket; ++k) bytes[at + k] = char(noise());
            }
        };
    };
    // Every 'every'-th picture's headers garbled: the bytes after the start
    // code of an MPEG picture (its header, its coding extension) or of an
    // H.264 access unit (its delimiter, parameter sets, slice header).
    auto garblePictureHeaders = [](size_t every) {
        return [every](std::string& bytes) {
            constexpr size_t kKept = 5, kGarbled = 40;
            const std::string starts[] = {std::string("\0\0\1\0", 4), std::string("\0\0\1\x09", 4)};
            std::vector<size_t> at;
            for (const std::string& start : starts)
                for (size_t p = bytes.find(start); p != std::string::npos;
                     p = bytes.find(start, p + 1))
                    at.push_back(p);
            std::sort(at.begin(), at.end());
            std::mt19937 noise(9);
            for (size_t k = kKept; k < at.size(); k += every)
                for (size_t q = at[k] + kKept; q < std::min(bytes.size(), at[k] + kKept + kGarbled);
                     ++q)
                    bytes[q] = char(noise());
        };
    };
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        bool someShown;  // light enough that pictures are left whole
    } damages[] = {
        {"sync lost in every tenth packet", loseSync(10), false},
        {"1000 bytes changed", flipBytes(1000), false},
        {"sync lost in one packet of 200", loseSync(200), true},
        {"the starts of two pictures overwritten", overwritePictureStarts(20, 2), true},
        {"the headers of every tenth picture garbled", garblePictureHeaders(10), true},
    };
    const char* codecs[] = {"-c:v mpeg2video -g 12 -bf 2 -q:v 3",
                            "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p"};
    for (const char* codec : codecs) {
        SCOPED_TRACE(codec);
        const std::string whole = make("whole.ts", 60, std::string(codec) + " -f mpegts");
        const std::vector<uint8_t> ref = ffmpegFrames(whole);
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.what);
            CVxVideoSource s;
            openDamaged(s, whole, d.apply);
            int missing = 0;
            EXPECT_EQ(framesOutOfPlace(s, ref, 10, missing), 0);
            if (d.someShown) {
                EXPECT_GT(s.GetFrameCount() - missing, 10);
            }
        }
    }
}

// A stretch of spoilt pictures read in order: each of its frames shows the
// last picture before it, without searching back through the stretch (and
// decoding from its key picture) again for every frame. The stretch is known
// from the index (a packet lost) or learnt from the decoder (bytes changed).
TEST_F(IndexedMpeg, ADamagedStretchReadInOrderShowsThePictureBeforeItWithoutSearching) {
    constexpr size_t kPacket = 188;
    constexpr int kFrames = 60;
    constexpr uint64_t kSeeksForTheStretch = 2;  // the frame first found spoilt, the one before
    constexpr LONG kLongStretch = 4;             // frames spoilt at least
    const std::string whole =
        make("whole.ts", kFrames, "-c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p -f mpegts");
    const std::vector<uint8_t> ref = ffmpegFrames(whole);
    const struct {
        const char* what;
        std::function<void(std::string&)> apply;
    } damages[] = {
        {"a packet of the first group lost",
         [](std::string& b) { b[b.size() / 4 / kPacket * kPacket] = 0; }},
        {"bytes changed in the first group",
         [](std::string& b) {
             const size_t at = b.size() / 4 / kPacket * kPacket;
             for (size_t k = kPacket / 2; k < kPacket; ++k) b[at + k] = char(~b[at + k]);
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        CVxVideoSource s;
        openDamaged(s, whole, d.apply);
        LONG stretch = 0, shownBefore = -1;
        uint64_t seeksBefore = 0;
        for (LONG n = 0; n < s.GetFrameCount(); ++n) {
            ASSERT_EQ(s.SeekTo(n), S_OK) << n;
            if (!s.GetMissingFlag()) {
                if (stretch > 0) break;
                shownBefore = n;
                seeksBefore = s.GetSeekCount();
                continue;
            }
            ++stretch;
            EXPECT_LE(sampleDifference(s, ref, shownBefore, kW, kH), kTolerance) << n;
        }
        ASSERT_GT(shownBefore, 0);
        EXPECT_GE(stretch, kLongStretch);
        EXPECT_LE(s.GetSeekCount() - seeksBefore, kSeeksForTheStretch) << stretch;
    }
}

TEST_F(IndexedMpeg, WhatIsNoMpegStreamIsLeftToTheOthers) {
    const std::string mp4 = make("h264.mp4", 10, "-c:v libx264 -pix_fmt yuv420p");
    CVxVideoSource s;
    s.SetMpegIndex(true, false, path("idx"));
    EXPECT_EQ(s.Open(mp4, "M", 0, 40000), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(s.GetSourceKind(), vx::source::kClosed);
    EXPECT_EQ(s.Open(mp4, "M6", 0, 40000), S_OK);
    EXPECT_EQ(s.GetSourceKind(), vx::source::kDirectShow6);
    EXPECT_EQ(s.GetIndexFileName(), "");
    EXPECT_TRUE(indexes().empty());
}

TEST_F(IndexedMpeg, IndexingOff) {
    const std::string file = make("off.mpg", 30, "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob");
    CVxVideoSource s;
    s.SetMpegIndex(false, false, path("idx"));
    ASSERT_EQ(s.Open(file, "M", 0, 40000), S_OK);
    EXPECT_EQ(s.GetSourceKind(), vx::source::kIndexedMpeg);
    EXPECT_EQ(s.GetIndexFileName(), "");
    EXPECT_TRUE(indexes().empty());
    EXPECT_EQ(wrongFrames(s, ffmpegFrames(file), 30), 0);
}

// Indexes that cannot be trusted are built again; one that cannot be
// written leaves the video read without one. Never a wrong frame.
TEST_F(IndexedMpeg, BadIndexesAreBuiltAgain) {
    const std::string file = make("bad.mpg", 60, "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob");
    const std::string other = make("other.mpg", 40, "-c:v mpeg2video -g 9 -bf 1 -q:v 3 -f vob");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    std::ofstream(path("keep.mpg"), std::ios::binary) << readFile(file);
    const std::string index = path("idx/bad_000.mlmix");
    {
        CVxVideoSource s;
        open(s, file);
    }
    const std::string good = readFile(index);
    {
        CVxVideoSource s;
        open(s, other);
    }
    const std::string foreign = readFile(path("idx/other_000.mlmix"));

    // A lying table: two frames' packets exchanged (the frame list ends the
    // table), its check sum made to match.
    std::string lying = good;
    const size_t tableStart = mlmix::kHeaderSize + 16, tableEnd = lying.size() - 4;
    const size_t frames = tableEnd - 60 * 4;
    std::swap_ranges(lying.begin() + long(frames), lying.begin() + long(frames) + 4,
                     lying.begin() + long(frames) + 4);
    const uint32_t crc = crc32(std::string_view(lying).substr(tableStart, tableEnd - tableStart));
    for (int i = 0; i < 4; ++i) lying[tableEnd + size_t(i)] = char(crc >> (8 * i));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"the header only", good.substr(0, mlmix::kHeaderSize)},
        {"a wrong tag", good.substr(0, 256) + "ABCD" + good.substr(260)},
        {"a table that lies", lying},
        {"a table damaged", good.substr(0, 400) + char(good[400] ^ 1) + good.substr(401)},
        {"another video's index", foreign},
        {"another video's table under this video's header",
         good.substr(0, mlmix::kHeaderSize) + foreign.substr(mlmix::kHeaderSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("idx"));
        fs::create_directories(path("idx"));
        std::ofstream(index, std::ios::binary) << c.bytes;
        setTime(index, file, 0);
        CVxVideoSource s;
        open(s, file);
        EXPECT_EQ(s.GetFrameCount(), 60);
        EXPECT_EQ(wrongFrames(s, ref, 40), 0);
        // Built again: under its own name when it passed the search, else the next.
        EXPECT_EQ(readFile(s.GetIndexFileName()).substr(mlmix::kHeaderSize),
                  good.substr(mlmix::kHeaderSize));
    }

    // Another video of the same size put in the video's place within the
    // time window: its contents tell it apart.
    fs::remove_all(path("idx"));
    fs::create_directories(path("idx"));
    {
        CVxVideoSource s;
        open(s, file);
    }
    {
        std::string replacement = readFile(other);
        const size_t size = readFile(file).size();
        ASSERT_LT(replacement.size(), size);
        replacement.resize(size, '\0');  // a program stream ends where its packs end
        const std::string swapped = path("swapped.mpg");
        std::ofstream(swapped, std::ios::binary) << replacement;
        const std::vector<uint8_t> otherRef = ffmpegFrames(swapped);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << replacement;
        setTime(file, index, 1);
        CVxVideoSource s;
        open(s, file);
        EXPECT_EQ(s.GetIndexFileName(), index);  // built again under its name
        EXPECT_EQ(s.GetFrameCount(), 40);
        EXPECT_EQ(wrongFrames(s, otherRef, 20), 0);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << readFile(path("keep.mpg"));
    }

    // The video changed after indexing: its index is too old, a new one is built.
    fs::remove_all(path("idx"));
    fs::create_directories(path("idx"));
    {
        CVxVideoSource s;
        open(s, file);
    }
    setTime(file, file, 60);
    {
        CVxVideoSource s;
        open(s, file);
        EXPECT_EQ(s.GetIndexFileName(), path("idx/bad_001.mlmix"));
        EXPECT_EQ(wrongFrames(s, ref, 20), 0);
    }
    EXPECT_EQ(indexes(), (std::vector<std::string>{"bad_000.mlmix", "bad_001.mlmix"}));

    // With "always" the index found is built again under its own name.
    {
        CVxVideoSource s;
        open(s, file, true);
        EXPECT_EQ(s.GetIndexFileName(), path("idx/bad_001.mlmix"));
    }
    EXPECT_EQ(indexes().size(), 2u);

    // An index folder open to everyone: no index, the frames still exact.
    fs::create_directories(path("open"));
    fs::permissions(path("open"), fs::perms::all);
    CVxVideoSource s;
    s.SetMpegIndex(true, false, path("open"));
    ASSERT_EQ(s.Open(file, "M", 0, 40000), S_OK);
    EXPECT_EQ(s.GetIndexFileName(), "");
    EXPECT_EQ(wrongFrames(s, ref, 20), 0);
}

// Index tables that lie about the pictures of an MPEG-2 program stream with
// B-pictures, their check sums made to match: pictures given other times,
// types, places in the file or marks than their own headers and the file
// give them. Every frame is the right picture or is reported missing; a lie
// found when the table is read gets it built again at once, one found in
// the pictures read when the source closes. Written back unchanged, the
// table gives every frame exactly.
TEST_F(IndexedMpeg, TablesThatLieShowNoWrongFrame) {
    constexpr int kFrames = 60;
    const std::string file = make("lies.mpg", kFrames, "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob");
    const std::vector<uint8_t> ref = ffmpegFrames(file);
    const std::string index = path("idx/lies_000.mlmix");
    {
        CVxVideoSource s;
        open(s, file);
    }
    const std::string good = readFile(index);
    const TableRecords clean(index);
    using Packets = std::vector<TableRecords::Packet>;
    const std::vector<size_t> b = clean.ofType(TableRecords::kB),
                              p = clean.ofType(TableRecords::kP);
    ASSERT_GE(b.size(), 20u);
    ASSERT_GE(p.size(), 6u);
    // Two B-pictures of different groups, a P-picture with B-pictures after
    // it, a group's first packet and the one three groups on.
    const size_t b1 = b[4], b2 = b[11], p1 = p[1];
    auto groupStart = [&](size_t n) {
        size_t k = 0;
        for (size_t found = 0; k < clean.packets.size(); ++k)
            if ((clean.packets[k].flags & TableRecords::kKey) && found++ == n) break;
        return k;
    };
    const size_t g1 = groupStart(1), g3 = groupStart(3);
    ASSERT_LT(g3 + 12, clean.packets.size());
    auto exchange = [](Packets& e, size_t x, size_t y, auto... fields) {
        (std::swap(e[x].*fields, e[y].*fields), ...);
    };
    using P = TableRecords::Packet;
    struct Case {
        const char* what;
        std::function<void(Packets&)> lie;
        bool told;  // the lie is found (the table cannot tell a damaged picture from a good one)
    } cases[] = {
        {"two B-pictures' times exchanged",
         [&](Packets& e) { exchange(e, b1, b2, &P::pts, &P::dts); }, true},
        {"two B-pictures' times and temporal references exchanged",
         [&](Packets& e) { exchange(e, b1, b2, &P::pts, &P::dts, &P::temporalReference); }, true},
        {"two B-pictures' places in the file exchanged",
         [&](Packets& e) { exchange(e, b1, b2, &P::pos, &P::size); }, true},
        {"two B-pictures' places and temporal references exchanged",
         [&](Packets& e) { exchange(e, b1, b2, &P::pos, &P::size, &P::temporalReference); }, true},
        {"an I- and a P-picture's places exchanged",
         [&](Packets& e) { exchange(e, g1, p1, &P::pos, &P::size); }, true},
        {"two groups' places exchanged",
         [&](Packets& e) {
             for (size_t k = 0; k < 12; ++k) exchange(e, g1 + k, g3 + k, &P::pos, &P::size);
         },
         true},
        {"two P-pictures' times and temporal references exchanged",
         [&](Packets& e) { exchange(e, p[0], p1, &P::pts, &P::dts, &P::temporalReference); }, true},
        {"a P-picture called an I-picture to start from",
         [&](Packets& e) {
             e[p1].type = TableRecords::kI;
             e[p1].flags |= TableRecords::kKey;
         },
         true},
        {"a P-picture called a B-picture", [&](Packets& e) { e[p1].type = TableRecords::kB; },
         true},
        {"a B-picture called a P-picture", [&](Packets& e) { e[b1].type = TableRecords::kP; },
         true},
        {"a P-picture called damaged, the pictures made from it not",
         [&](Packets& e) { e[p1].flags |= TableRecords::kDamaged; }, false},
        {"a P-picture called a damaged piece",
         [&](Packets& e) {
             e[p1].flags |= TableRecords::kDamaged;
             e[p1].type = 0;
         },
         false},
        {"a B-picture called never shown",
         [&](Packets& e) { e[b1].flags |= TableRecords::kNeverShown; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("idx"));
        fs::create_directories(path("idx"));
        TableRecords forged = clean;
        c.lie(forged.packets);
        forged.write(index);
        setTime(index, file, 0);
        {
            CVxVideoSource s;
            open(s, file);
            EXPECT_EQ(s.GetFrameCount(), kFrames);
            std::set<LONG> missing;
            EXPECT_EQ(wrongFrames(s, ref, 100, &missing), 0);
            if (!c.told) {
                EXPECT_EQ(s.GetIndexFileName(), index);
            }
        }
        if (c.told) {
            // Built again already, or removed and built at this open.
            CVxVideoSource again;
            open(again, file);
            std::set<LONG> missing;
            EXPECT_EQ(wrongFrames(again, ref, 20, &missing), 0);
            EXPECT_TRUE(missing.empty());
            EXPECT_TRUE(readFile(index) == good);
        }
    }
    // Written back unchanged: every frame exact, none missing, the index kept.
    fs::remove_all(path("idx"));
    fs::create_directories(path("idx"));
    clean.write(index);
    ASSERT_TRUE(readFile(index) == good);
    setTime(index, file, 0);
    CVxVideoSource s;
    open(s, file);
    std::set<LONG> missing;
    EXPECT_EQ(wrongFrames(s, ref, 100, &missing), 0);
    EXPECT_TRUE(missing.empty());
    EXPECT_TRUE(readFile(index) == good);
}

}  // namespace
