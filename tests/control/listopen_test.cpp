// Playlists opened through the control: the list's timeline, the mapping of
// list frames to the frames of the items' files (checked on pixels that name
// their item and frame), AVIChanged, the number of open items and the
// preload worker, with its meeting points with the control's thread.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "../handmadeavi.h"
#include "../picture/pictures.h"
#include "clippool.h"
#include "fixtures.h"
#include "preloadthread.h"
#include "registrykey.h"
#include "settings.h"
#include "vxavictrl.h"

namespace {

using namespace test;
using pictest::callPicture;
using pictest::obj;
using pictest::Pic;
using pictest::View;

constexpr DISPID kIsOpen = 6, kFilename = 5, kFrameRate = 2, kFrameRateForced = 10;
constexpr DISPID kAVIChanged = 7;
constexpr int kWidth = 8, kHeight = 4;

// What a list frame shows: the item's file and the frame of that file.
struct Shown {
    int item, frame;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shown& s) {
    return o << "{item " << s.item << ", frame " << s.frame << "}";
}

// One item of a playlist: its file and the markup inside its entry.
struct Entry {
    std::string file;
    std::string inner;
};

std::string timing(const char* rate, const char* duration, const char* start = nullptr) {
    std::string s = std::string("<PARAM NAME=\"VEXA_FramesPerSecond\" VALUE=\"") + rate + "\"/>";
    if (duration) s += std::string("<Duration value=\"") + duration + "\"/>";
    if (start) s += std::string("<StartTime value=\"") + start + "\"/>";
    return s;
}

class VideoLists : public SettingsFolder {
protected:
    void SetUp() override {
        SettingsFolder::SetUp();
        m_clipsBefore = vx::control::CVxClipPool::instance().size();
    }
    // An uncompressed video whose every pixel of frame n is (blue, green, red)
    // = (item, n & 255, n >> 8).
    void writeItem(const std::string& file, int item, int frames, int rate = 25) {
        avi::Video v;
        v.header.dwScale = 1;
        v.header.dwRate = uint32_t(rate);
        v.format = avi::bitmapInfo(kWidth, kHeight, 24, 0);
        for (int n = 0; n < frames; ++n) {
            std::string pixels;
            for (int i = 0; i < kWidth * kHeight; ++i)
                pixels += std::string{char(item), char(n & 255), char(n >> 8)};
            v.frames.push_back({pixels, true, {}});
        }
        avi::write(path(file), v);
    }
    void writeList(const std::string& file, const std::vector<Entry>& entries) {
        std::ofstream out(path(file));
        out << "<ASX version=\"3.0\">\n";
        for (const Entry& e : entries)
            out << "<Entry><Ref href=\"" << e.file << "\"/>" << e.inner << "</Entry>\n";
        out << "</ASX>\n";
    }
    // three.asx: three files of 120 frames, each item 4 s at 25 frames per second.
    void writeThreeTimedItems() {
        for (int i = 0; i < 3; ++i) writeItem("item" + std::to_string(i) + ".avi", i, 120);
        writeList("three.asx", {{"item0.avi", timing("25", "00:00:04")},
                                {"item1.avi", timing("25", "00:00:04")},
                                {"item2.avi", timing("25", "00:00:04")}});
    }
    LONG open(IDispatch* d, const std::string& file, LONG mode = 0, LONG type = 0) {
        return callLong(d, u"AVIOpenAs", {text(vx::toUtf16(path(file))), i4(mode), i4(type)});
    }
    static Shown shown(IDispatch* d, LONG frame) {
        Pic p = callPicture(
            d, u"PicturePartExPix",
            {i4(frame), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
        if (!p) return {-1, -1};
        const uint32_t c = View(p.get()).at(1, 1);
        return {int(c & 0xFF), int((c >> 8) & 0xFF) | int((c >> 16) & 0xFF) << 8};
    }
    // Clips open in the process beyond those open before the test.
    size_t openClips() const { return vx::control::CVxClipPool::instance().size() - m_clipsBefore; }
    static VARIANT get(IDispatch* d, DISPID id) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(invoke(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        return r;
    }
    void setListSettings(DWORD maxItems, DWORD preloadSeconds) {
        vx::control::CVxRegistryKey key;
        key.Open(1);
        key.WriteNumber("VideoListMaxConcurrentItems", maxItems);
        key.WriteNumber("VideoListPreloadPeriodSeconds", preloadSeconds);
        vx::control::settings::forgetForTests();
    }
    size_t m_clipsBefore = 0;
};

// AVIChanged events: how many, and the arguments of each.
struct ChangedEvents {
    std::vector<std::vector<LONG>> all;  // bIsOpen as 0/1, then the seven numbers
    EventSubscription subscription;
    explicit ChangedEvents(IDispatch* d)
        : subscription(d, [this](DISPID id, DISPPARAMS* p) {
              if (id != kAVIChanged) return;
              std::vector<LONG> args;
              for (UINT i = p->cArgs; i-- > 0;)
                  args.push_back(p->rgvarg[i].vt == VT_BOOL ? (p->rgvarg[i].boolVal ? 1 : 0)
                                                            : p->rgvarg[i].lVal);
              all.push_back(args);
          }) {}
};

TEST_F(VideoLists, ItemsWithTimingAreNotOpenedWhileTheListIsRead) {
    setListSettings(5, 0);
    writeThreeTimedItems();
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents events(d);
    ASSERT_EQ(open(d, "three.asx"), 0);
    // Only item 0 is open: the list gave every item's rate and duration.
    EXPECT_EQ(openClips(), 1u);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 300);
    EXPECT_EQ(get(d, kIsOpen).boolVal, VARIANT_TRUE);
    EXPECT_EQ(callLong(d, u"SourceType"), 2 + 16);  // the default order's "6" opened it
    EXPECT_EQ(callText(d, kFilename), vx::toUtf16(path("item0.avi")));
    ASSERT_EQ(events.all.size(), 1u);
    EXPECT_EQ(events.all[0], (std::vector<LONG>{1, 0, 3, 0, 120, 0, 0, 100}));

    // Moving into item 1 fires once; further frames of item 1 fire nothing.
    EXPECT_EQ(shown(d, 99), (Shown{0, 99}));
    EXPECT_EQ(shown(d, 100), (Shown{1, 0}));
    EXPECT_EQ(shown(d, 150), (Shown{1, 50}));
    EXPECT_EQ(shown(d, 199), (Shown{1, 99}));
    ASSERT_EQ(events.all.size(), 2u);
    EXPECT_EQ(events.all[1], (std::vector<LONG>{1, 1, 3, 100, 120, 0, 0, 100}));
    EXPECT_EQ(shown(d, 299), (Shown{2, 99}));
    EXPECT_EQ(shown(d, 5000), (Shown{2, 100}));  // past the list: the last item's end
    EXPECT_EQ(events.all.size(), 3u);

    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_EQ(get(d, kIsOpen).boolVal, VARIANT_FALSE);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 0);
    EXPECT_EQ(openClips(), 0u);
}

// A few seconds before an item's end the worker opens the next item; the
// change of item then finds it open.
TEST_F(VideoLists, TheWorkerOpensTheNextItemAhead) {
    setListSettings(5, 1);
    writeThreeTimedItems();
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ASSERT_EQ(open(d, "three.asx"), 0);
    EXPECT_EQ(shown(d, 70), (Shown{0, 70}));
    EXPECT_EQ(openClips(), 1u);  // item 1 starts more than a second ahead
    EXPECT_EQ(shown(d, 80), (Shown{0, 80}));
    // The worker's open, waited for with a bound only a stalled run reaches.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (openClips() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openClips(), 2u);
    EXPECT_EQ(shown(d, 100), (Shown{1, 0}));
    EXPECT_EQ(openClips(), 2u);
}

TEST_F(VideoLists, StartTimesAndPretendDurations) {
    setListSettings(5, 0);
    writeItem("long.avi", 1, 200);
    writeList("times.asx",
              {
                  // file frames 50 … 150 (StartTime 2, Duration 4)
                  {"long.avi", timing("25", "00:00:04", "00:00:02")},
                  // 150 list frames, the last 50 showing the end frame 100
                  {"long.avi", timing("25", "00:00:04") +
                                   "<PARAM NAME=\"VEXA_PretendDuration\" VALUE=\"00:00:06\"/>"},
                  // only the pretend length: 50 frames
                  {"long.avi",
                   timing("25", "00:00:04") + "<PARAM NAME=\"VEXA_PretendDuration\" VALUE=\"2\"/>"},
              });
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents events(d);
    ASSERT_EQ(open(d, "times.asx"), 0);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 100 + 150 + 50);
    ASSERT_EQ(events.all.size(), 1u);
    EXPECT_EQ(events.all[0], (std::vector<LONG>{1, 0, 3, 0, 200, 50, 50, 100}));
    struct Case {
        LONG listFrame;
        Shown expected;
    } cases[] = {
        {0, {1, 50}},    {99, {1, 149}}, {100, {1, 0}},  {199, {1, 99}}, {200, {1, 100}},
        {249, {1, 100}}, {250, {1, 0}},  {299, {1, 49}}, {-7, {1, 50}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(d, c.listFrame), c.expected) << c.listFrame;
    EXPECT_EQ(events.all[1], (std::vector<LONG>{1, 1, 3, 100, 200, 0, 0, 150}));
    // The three items share one file, opened in one clip.
    EXPECT_EQ(openClips(), 1u);
}

// Times far beyond any file: the timeline stops at the largest frame number
// and frames keep mapping into the items' files.
TEST_F(VideoLists, AbsurdTimes) {
    setListSettings(5, 0);
    writeItem("short.avi", 4, 10);
    writeList("absurd.asx", {
                                {"short.avi", timing("25", "999999:00:00")},
                                {"short.avi", timing("1e30", "5")},
                                {"short.avi", timing("25", "00:00:01", "-00:00:05")},
                            });
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ASSERT_EQ(open(d, "absurd.asx"), 0);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 2147483647);
    EXPECT_EQ(shown(d, 3), (Shown{4, 3}));
    // Items 1 and 2 both start at the largest frame: it is item 2's first.
    EXPECT_EQ(shown(d, 2147483647), (Shown{4, 0}));
    // Far before the list: a frame that wraps round as an unsigned number is
    // kept at item 0's end, which lies past the file: its last frame.
    EXPECT_EQ(shown(d, -2147483647 - 1), (Shown{4, 9}));
    EXPECT_EQ(shown(d, 2147483000), (Shown{4, 9}));
}

TEST_F(VideoLists, AtMostTheAllowedNumberOfItemsIsOpen) {
    for (int i = 0; i < 5; ++i) writeItem("v" + std::to_string(i) + ".avi", i, 30);
    std::vector<Entry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back({"v" + std::to_string(i) + ".avi", ""});
    writeList("five.asx", entries);
    for (DWORD preload : {0u, 3u}) {
        SCOPED_TRACE(preload ? "with the worker" : "without the worker");
        setListSettings(3, preload);
        auto ctl = newControl();
        IDispatch* d = ctl.get();
        ASSERT_EQ(open(d, "five.asx"), 0);
        EXPECT_EQ(callLong(d, u"NumberOfFrames"), 150);
        EXPECT_LE(openClips(), 3u);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(shown(d, i * 30 + 29), (Shown{i, 29}));
                EXPECT_LE(openClips(), 3u);
            }
        }
        EXPECT_EQ(callLong(d, u"AVIClose"), 0);
        EXPECT_EQ(openClips(), 0u);
    }
}

TEST_F(VideoLists, ListsAreCutTo250Items) {
    setListSettings(5, 0);
    writeItem("one.avi", 3, 30);
    writeList("many.asx", std::vector<Entry>(300, Entry{"one.avi", timing("25", "1")}));
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents events(d);
    ASSERT_EQ(open(d, "many.asx"), 0);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 250 * 25);
    ASSERT_EQ(events.all.size(), 1u);
    EXPECT_EQ(events.all[0][2], 250);
    EXPECT_EQ(shown(d, 249 * 25 + 3), (Shown{3, 3}));
}

// Every frame of a list of items of different lengths, some with their
// timing in the list and some read from their files, and one missing file,
// asked for forward, backward and shuffled with the worker opening ahead.
TEST_F(VideoLists, ListFramesShowTheRightFrameOfTheRightFile) {
    setListSettings(3, 1);
    const int lengths[] = {40, 27, 60, 33, 51};
    for (int i = 0; i < 5; ++i) writeItem("f" + std::to_string(i) + ".avi", i + 1, lengths[i]);
    writeList("mixed.asx", {
                               {"f0.avi", ""},
                               {"f1.avi", timing("25", "00:00:01", "00:00:00.08")},  // 2 … 27
                               {"missing.avi", ""},  // takes no frames
                               {"f2.avi", ""},
                               {"mixed.asx", ""},  // the list itself: no video, no frames
                               {"f3.avi", timing("25", nullptr)},
                               {"f4.avi", timing("25", "00:00:02", "00:00:01")},  // 25 … 75
                           });
    // Where each list frame lies: item file number, first file frame, length.
    struct Piece {
        int item, first, length;
    };
    const std::vector<Piece> pieces = {{1, 0, 40}, {2, 2, 25}, {3, 0, 60}, {4, 0, 33}, {5, 25, 50}};
    std::vector<Shown> expected;
    for (const Piece& p : pieces)
        for (int k = 0; k < p.length; ++k) expected.push_back({p.item, p.first + k});
    // The last item's end is frame 75, past its file's 51 frames: those
    // frames cannot be shown.
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ASSERT_EQ(open(d, "mixed.asx"), 0);
    ASSERT_EQ(callLong(d, u"NumberOfFrames"), LONG(expected.size()));

    std::vector<LONG> order(expected.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = LONG(i);
    std::mt19937 random(17);
    std::vector<LONG> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    shuffled.resize(200);
    const std::pair<const char*, std::vector<LONG>> runs[] = {
        {"forward", order},
        {"backward", std::vector<LONG>(order.rbegin(), order.rend())},
        {"shuffled", shuffled},
    };
    for (const auto& [name, frames] : runs) {
        SCOPED_TRACE(name);
        int wrong = 0;
        for (LONG x : frames) {
            const Shown want = expected[size_t(x)];
            const Shown got = shown(d, x);
            const bool showable = want.item != 5 || want.frame < lengths[4];
            if (showable && got != want && ++wrong < 5)
                ADD_FAILURE() << "list frame " << x << " shows " << got << ", not " << want;
            EXPECT_LE(openClips(), 3u);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(VideoLists, ReadingAgainInAnotherModeAndForcedRates) {
    setListSettings(5, 0);
    writeItem("a.avi", 1, 20);
    writeItem("b.avi", 2, 30);
    {
        std::ofstream out(path("two.wpl"));
        out << "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"a.avi\"/>"
               "<media src=\"b.avi\"/></seq></body></smil>";
    }
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ASSERT_EQ(open(d, "two.wpl"), 0);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 50);
    EXPECT_EQ(shown(d, 25), (Shown{2, 5}));
    // The same list in fields: the current item (b) is read anew in that mode.
    EXPECT_EQ(open(d, "two.wpl", 1), 0);
    EXPECT_EQ(callLong(d, u"AVIMode"), 1);
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 20 + 60);
    // A forced rate reopens the current item's own file, not the list.
    EXPECT_EQ(put(d, kFrameRateForced, i4(10)), S_OK);
    EXPECT_EQ(get(d, kIsOpen).boolVal, VARIANT_TRUE);
    EXPECT_EQ(callText(d, kFilename), vx::toUtf16(path("b.avi")));
    EXPECT_EQ(get(d, kFrameRate).fltVal, 20.0f);
    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_EQ(openClips(), 0u);
}

// Lists whose names differ only in letter case are two files: opening the
// second reads it, it is no second reading of the first.
TEST_F(VideoLists, ANameInOtherLetterCaseIsAnotherList) {
    writeItem("a.avi", 1, 20);
    writeItem("b.avi", 2, 30);
    { std::ofstream(path("L.m3u")) << "a.avi\n"; }
    { std::ofstream(path("l.m3u")) << "b.avi\n"; }
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    struct Case {
        const char* list;
        LONG frames;
        Shown first;
        const char* file;
    } cases[] = {
        {"L.m3u", 20, {1, 0}, "a.avi"},
        {"l.m3u", 30, {2, 0}, "b.avi"},
        {"L.m3u", 20, {1, 0}, "a.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(open(d, c.list), 0);
        EXPECT_EQ(callLong(d, u"NumberOfFrames"), c.frames);
        EXPECT_EQ(shown(d, 0), c.first);
        EXPECT_EQ(callText(d, kFilename), vx::toUtf16(path(c.file)));
    }
    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_EQ(openClips(), 0u);
}

TEST_F(VideoLists, WhatIsNoListIsOpenedAsAFile) {
    writeItem("a.avi", 1, 20);
    std::ofstream(path("junk.asx"), std::ios::binary) << std::string("\x01\x02\xff\x00garbage", 11);
    writeList("nothing.asx", {{"gone.avi", ""}});
    { std::ofstream(path("empty.m3u")) << "#EXTM3U\n# nothing\n"; }
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    struct Case {
        const char* file;
        LONG type, result;
        bool open;
    } cases[] = {
        {"junk.asx", 0, -1, false},    // no list, no video
        {"empty.m3u", 0, -1, false},   // a list without items
        {"empty.m3u", 16, -1, false},  // a forced list fails alike
        {"a.avi", 16, -1, false},      // a video is no list
        {"nothing.asx", 0, 0, true},   // a list of missing files is a list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(open(d, c.file, 0, c.type), c.result);
        EXPECT_EQ(get(d, kIsOpen).boolVal == VARIANT_TRUE, c.open);
    }
    EXPECT_EQ(callLong(d, u"NumberOfFrames"), 0);
    EXPECT_EQ(shown(d, 0), (Shown{-1, -1}));
    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_EQ(openClips(), 0u);
}

// The worker opens items while the control maps frames and closes the list;
// a close while the worker is opening neither deadlocks nor waits forever.
TEST_F(VideoLists, ClosingWhileTheWorkerOpens) {
    setListSettings(3, 1);
    std::vector<Entry> entries;
    for (int i = 0; i < 6; ++i) {
        writeItem("w" + std::to_string(i) + ".avi", i, 30);
        entries.push_back({"w" + std::to_string(i) + ".avi", ""});
    }
    writeList("worker.asx", entries);
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(open(d, "worker.asx"), 0);
        // 25 frames before an item's end: the worker is asked for the next.
        const LONG at = LONG(round % 5) * 30 + 5;
        EXPECT_EQ(shown(d, at), (Shown{round % 5, 5}));
        if (round % 2) {
            EXPECT_EQ(shown(d, at + 25), (Shown{round % 5 + 1, 0}));
        }
        EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    }
    EXPECT_EQ(openClips(), 0u);
}

// How long a test waits for a thread to reach a point before it counts as
// stuck: a safety net only, never reached when the code is right.
constexpr auto kStuck = std::chrono::seconds(30);

// Holds the preload worker at the points a test names and tells the test
// where the worker and the control's thread have got to.
struct WorkerGate {
    using Point = vx::control::PreloadPoint;
    static constexpr size_t kPoints = 3;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline std::array<bool, kPoints> hold{}, held{};
    static inline int served = 0;
    static inline bool controlWaits = false;

    WorkerGate() {
        {
            std::lock_guard l(lock);
            hold.fill(false);
            held.fill(false);
            served = 0;
            controlWaits = false;
        }
        vx::control::setPreloadHook(&WorkerGate::reach);
    }
    ~WorkerGate() {
        vx::control::setPreloadHook(nullptr);
        {
            std::lock_guard l(lock);
            hold.fill(false);
        }
        changed.notify_all();
    }
    static void reach(Point point) {
        const size_t p = size_t(point);
        std::unique_lock l(lock);
        if (point == Point::kServed) ++served;
        if (point == Point::kControlWaits) controlWaits = true;
        held[p] = hold[p];
        changed.notify_all();
        changed.wait(l, [p] { return !hold[p]; });
        held[p] = false;
    }
    // Lets the worker go on from the points in `go` and holds it at those in `stop`.
    static void set(std::initializer_list<Point> go, std::initializer_list<Point> stop) {
        {
            std::lock_guard l(lock);
            for (Point p : go) hold[size_t(p)] = false;
            for (Point p : stop) hold[size_t(p)] = true;
        }
        changed.notify_all();
    }
    template <class Condition>
    static bool await(Condition condition) {
        std::unique_lock l(lock);
        return changed.wait_for(l, kStuck, condition);
    }
    static bool isHeld(Point point) { return held[size_t(point)]; }
};

// A request posted right after the worker served the one before is not taken
// for served until the worker has opened its item: the control's thread,
// needing that item, waits for the worker instead of opening it itself.
TEST_F(VideoLists, TheControlWaitsForTheItemTheWorkerIsAskedFor) {
    using Point = vx::control::PreloadPoint;
    setListSettings(5, 1);
    writeThreeTimedItems();
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    WorkerGate gate;  // gone before the control: the worker is let go first
    ASSERT_EQ(open(d, "three.asx"), 0);
    // Item 1 is asked for a second before its start; the worker opens it and
    // is held as soon as it has let go of the request.
    WorkerGate::set({}, {Point::kServed});
    EXPECT_EQ(shown(d, 80), (Shown{0, 80}));
    ASSERT_TRUE(WorkerGate::await([] { return WorkerGate::isHeld(Point::kServed); }));
    // Into item 1, which asks for item 2.
    EXPECT_EQ(shown(d, 180), (Shown{1, 80}));
    // The worker goes on and is held before it takes that request.
    WorkerGate::set({Point::kServed}, {Point::kIdle});
    ASSERT_TRUE(WorkerGate::await([] { return WorkerGate::isHeld(Point::kIdle); }));
    ASSERT_EQ(WorkerGate::served, 1);
    // Item 2 is needed now.
    bool returned = false;
    Shown got{-1, -1};
    std::thread viewer([&] {
        got = shown(d, 250);
        std::lock_guard l(WorkerGate::lock);
        returned = true;
        WorkerGate::changed.notify_all();
    });
    EXPECT_TRUE(WorkerGate::await([&] { return WorkerGate::controlWaits || returned; }));
    EXPECT_TRUE(WorkerGate::controlWaits) << "the control went on before the worker opened item 2";
    WorkerGate::set({Point::kIdle}, {});
    viewer.join();
    EXPECT_EQ(got, (Shown{2, 50}));
}

// Tells when the destruction of a released clip waits for a preload of it.
struct DisposalWatch {
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool waiting = false;
    DisposalWatch() {
        waiting = false;
        vx::control::setClipDisposalHook([](vx::control::CVxVideoClip&) {
            std::lock_guard l(lock);
            waiting = true;
            changed.notify_all();
        });
    }
    ~DisposalWatch() { vx::control::setClipDisposalHook(nullptr); }
};

// The last release of a clip that a request of the worker names waits until
// the worker lets go of it, and leaves the pool free meanwhile: the worker
// takes the pool before it lets go.
TEST_F(VideoLists, AReleasedClipWaitsForTheWorkerWithThePoolFree) {
    using vx::control::CVxClipPool;
    CVxClipPool& pool = CVxClipPool::instance();
    vx::control::CVxVideoClip* clip = pool.acquire(nullptr, u"", 0, 0, 0, true);
    clip->m_ready.reset();  // as a request naming it does
    DisposalWatch watch;
    std::thread releaser([&] { CVxClipPool::ReleasedClip gone = pool.release(nullptr, clip); });
    {
        std::unique_lock l(DisposalWatch::lock);
        ASSERT_TRUE(
            DisposalWatch::changed.wait_for(l, kStuck, [] { return DisposalWatch::waiting; }));
    }
    // The worker's open: a clip taken from the pool and the slot's given back.
    bool opened = false;
    std::thread worker([&] {
        CVxClipPool::ReleasedClip gone =
            pool.release(nullptr, pool.acquire(nullptr, u"", 0, 0, 0, true));
        std::lock_guard l(DisposalWatch::lock);
        opened = true;
        DisposalWatch::changed.notify_all();
    });
    {
        std::unique_lock l(DisposalWatch::lock);
        EXPECT_TRUE(DisposalWatch::changed.wait_for(l, kStuck, [&] { return opened; }))
            << "the pool stayed locked while the release waited for the worker";
    }
    clip->m_ready.set();  // the worker lets go
    worker.join();
    releaser.join();
    EXPECT_EQ(openClips(), 0u);
}

// Scrolling a list back and forth across its items' boundaries, a few frames
// at a time and in jumps, while the worker opens the items ahead: every frame
// comes from the right frame of the right file, at most the allowed number of
// items is open, and under ThreadSanitizer nothing the control's thread and
// the workers share goes unguarded.
TEST_F(VideoLists, ScrollingBackAndForthWithTheWorker) {
    setListSettings(3, 1);
    constexpr int kItemFrames = 30, kSteps = 3000;
    for (const char* name : {"a.avi", "b.avi", "c.avi", "d.avi"}) {
        const std::string command =
            numberedVideoCommand(32, 16, kItemFrames, "-c:v mjpeg -q:v 3", path(name));
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::string thirty = timing("25", "00:00:01.20");
    writeList("scroll.asx", {
                                {"a.avi", ""},  // opened while the list is read
                                {"b.avi", thirty},
                                {"gone.avi", timing("25", "1")},  // its frames show nothing
                                {"c.avi", ""},
                                {"d.avi", thirty},
                            });
    struct Piece {
        const char* file;
        int frames;
    };
    const Piece pieces[] = {
        {"a.avi", 30}, {"b.avi", 30}, {"gone.avi", 25}, {"c.avi", 30}, {"d.avi", 30}};
    struct Frame {
        std::string file;
        LONG frame;
    };
    std::vector<Frame> expected;
    for (const Piece& p : pieces)
        for (LONG k = 0; k < p.frames; ++k) expected.push_back({p.file, k});
    auto ctl = newControl();
    IDispatch* d = ctl.get();
    ChangedEvents changes(d);
    ASSERT_EQ(open(d, "scroll.asx"), 0);
    ASSERT_EQ(callLong(d, u"NumberOfFrames"), LONG(expected.size()));
    // Runs forward and backward of one to a few frames, now and then a jump.
    std::mt19937 random(5);
    LONG at = 0, direction = 1;
    int wrong = 0;
    for (int step = 0; step < kSteps; ++step) {
        if (random() % 40 == 0) direction = -direction;
        if (random() % 100 == 0)
            at = LONG(random() % expected.size());
        else
            at += direction * LONG(1 + random() % 4);
        if (at < 0 || at >= LONG(expected.size())) {
            direction = -direction;
            at = std::clamp<LONG>(at, 0, LONG(expected.size()) - 1);
        }
        const Frame& want = expected[size_t(at)];
        Pic p = callPicture(
            d, u"PicturePartExPix",
            {i4(at), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), obj(nullptr)});
        const bool missing = want.file == "gone.avi";
        const std::u16string file = callText(d, kFilename);
        const bool right = missing ? !p && file.empty()
                                   : p && file == vx::toUtf16(path(want.file)) &&
                                         callLong(d, u"AVIFrame") == want.frame;
        if (!right && ++wrong <= 5)
            ADD_FAILURE() << "step " << step << ": list frame " << at << " is not frame "
                          << want.frame << " of " << want.file << " (" << vx::toUtf8(file)
                          << ", frame " << callLong(d, u"AVIFrame") << ")";
        // The allowed three, and a fourth while the worker replaces the clip
        // of a slot (the new one is taken before the old one is given back).
        if (const size_t open = openClips(); open > 4 && ++wrong <= 5)
            ADD_FAILURE() << "step " << step << ": " << open << " clips open";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(changes.all.size(), size_t(kSteps / 20));  // the item changed again and again
    EXPECT_EQ(callLong(d, u"AVIClose"), 0);
    EXPECT_EQ(openClips(), 0u);
}

}  // namespace
