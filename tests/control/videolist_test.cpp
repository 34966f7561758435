// The video list's timeline: where items lie among the list's frames and
// which file frames they show, as the list's attributes and files give them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "videolisttimeline.h"

namespace {

using namespace vx::control;

// An ASX list of entries, each given as its PARAM, STARTTIME and DURATION tags.
PlaylistFile listOf(const std::vector<std::string>& entries) {
    std::string asx = "<asx>";
    for (size_t i = 0; i < entries.size(); ++i)
        asx +=
            "<entry><ref href=\"/clips/" + std::to_string(i) + ".avi\">" + entries[i] + "</entry>";
    return *PlaylistFile::parse(asx, "/", ".asx");
}

const std::string k25 = "<param name=VEXA_FramesPerSecond value=25>";

TEST(VideoListTimeline, ItemsGivenRateAndDurationLieEndToEndUnopened) {
    int opened = 0;
    const auto opener = [&](size_t, int32_t) -> std::optional<VideoListTimeline::FileFacts> {
        ++opened;
        return VideoListTimeline::FileFacts{50, 1000};
    };
    const std::string item = k25 + "<duration value=0:04>";
    const auto t = VideoListTimeline::build(listOf({item, item, item}), 0, 0, opener, ".");
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(
        std::vector<int32_t>({t.listStart(0), t.listStart(1), t.listStart(2), t.listStart(3)}),
        (std::vector<int32_t>{0, 100, 200, 300}));
    EXPECT_EQ(opened, 0);
    // Frames are found from any item, forward and back, and from none.
    for (int32_t from : {-1, 0, 1, 2})
        for (auto [n, want] : {std::pair{0, 0}, {99, 0}, {100, 1}, {250, 2}, {299, 2}, {5000, 2}})
            EXPECT_EQ(t.itemOf(n, from), want) << n << " from " << from;
    EXPECT_EQ(t.fileFrame(1, 130), 30);
}

TEST(VideoListTimeline, StartDurationAndPretendDurationSetTheFramesShown) {
    const auto t = VideoListTimeline::build(
        listOf({k25 + "<starttime value=0:02><duration value=0:04>",
                k25 + "<duration value=0:04><param name=VEXA_PretendDuration value=0:06>",
                k25 + "<duration value=0:04><param name=VEXA_PretendDuration value=00:00:02.00>",
                k25 + "<duration value=0:01>"}),
        0, 0, nullptr, ".");
    // StartTime 2 + Duration 4: file frames 50 ... 150; the item's first list
    // frame shows file frame 50.
    EXPECT_EQ(t.start(0), 50);
    EXPECT_EQ(t.end(0), 150);
    EXPECT_EQ(t.fileFrame(0, 0), 50);
    EXPECT_EQ(t.fileFrame(0, 99), 149);
    // Pretending six seconds of four: 150 list frames, those past the end show the end.
    EXPECT_EQ(t.listStart(2) - t.listStart(1), 150);
    EXPECT_EQ(t.fileFrame(1, t.listStart(1) + 140), 100);
    // Pretending two seconds of four: the item is two seconds long.
    EXPECT_EQ(t.listStart(3) - t.listStart(2), 50);
    EXPECT_EQ(t.end(2), 50);
    EXPECT_EQ(t.listStart(4), 100 + 150 + 50 + 25);
}

TEST(VideoListTimeline, SecondsAndClockTexts) {
    EXPECT_DOUBLE_EQ(secondsOfText("1,5", ","), 1.5);
    EXPECT_DOUBLE_EQ(secondsOfText("1.5", ","), 1.0);  // not the locale's separator
    EXPECT_DOUBLE_EQ(secondsOfText("2.25", "."), 2.25);
    EXPECT_DOUBLE_EQ(secondsOfText("3.999", "."), 3.99);  // hundredths kept within 99
    EXPECT_DOUBLE_EQ(secondsOfText(".5", "."), 0.0);      // separator first: whole seconds
    EXPECT_DOUBLE_EQ(secondsOfText("-4", "."), 0.0);
    EXPECT_DOUBLE_EQ(secondsOfText("junk", "."), 0.0);
    EXPECT_DOUBLE_EQ(secondsOfClock("01:02:03.5"), 3723.5);
    EXPECT_DOUBLE_EQ(secondsOfClock("2:30"), 150.0);
    EXPECT_DOUBLE_EQ(secondsOfClock("-1:-5"), 0.0);
}

TEST(VideoListTimeline, ItemsWithoutTimingAreOpenedAndUnopenableOnesTakeNoFrames) {
    std::vector<size_t> asked;
    const auto opener = [&](size_t i, int32_t mode) -> std::optional<VideoListTimeline::FileFacts> {
        asked.push_back(i);
        EXPECT_EQ(mode, i == 1 ? 7 : 3);            // the list's mode, or the item's own
        if (i == 2 || i == 4) return std::nullopt;  // cannot be opened
        return VideoListTimeline::FileFacts{10, 40};
    };
    const auto t = VideoListTimeline::build(
        listOf({"", "<param name=VEXA_VideoMode value=7>", "",
                k25 + "<duration value=2><param name=VEXA_Preload value=1>",
                k25 + "<starttime value=9>"}),
        3, 4, opener, ".");
    EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.mode(1), 7);
    EXPECT_EQ(t.mode(4), 3);  // the item the mode was asked for
    // 40 frames at 10 per second: 4 seconds, 40 list frames each.
    EXPECT_EQ(t.listStart(1), 40);
    EXPECT_EQ(t.listStart(2), 80);
    // The unopenable item keeps its place and takes no frames; the one
    // after it keeps the list in order.
    EXPECT_EQ(t.listStart(3), 80);
    EXPECT_EQ(t.listStart(4), 80 + 50);
    // A start but no duration, and no file to give one: it would end (at 0)
    // before it starts; it takes no frames either.
    EXPECT_EQ(t.start(4), 225);
    EXPECT_EQ(t.end(4), 0);
    EXPECT_EQ(t.listStart(5), 130);
    EXPECT_EQ(t.fileFrame(4, 129), 225);
    EXPECT_EQ(t.itemOf(85, -1), 3);
}

TEST(VideoListTimeline, LongListsAreCutTo250Items) {
    std::vector<std::string> entries(300, k25 + "<duration value=1>");
    const auto t = VideoListTimeline::build(listOf(entries), 0, 0, nullptr, ".");
    EXPECT_EQ(t.count(), 250u);
    EXPECT_EQ(t.listStart(250), 250 * 25);
}

}  // namespace
