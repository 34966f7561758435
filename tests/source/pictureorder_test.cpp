// The showing order MPEG-1/2 pictures take from their types, and the times
// they carry put into that order: a stream whose clock lies (a B-picture
// carrying its reference's time, two pictures of one time) keeps every
// picture in its place.
#include "backends/ffmpeg/pictureorder.h"

#include <gtest/gtest.h>

namespace {

using vx::source::mpegShowingOrder;
using vx::source::placeTimes;

constexpr uint8_t I = 1, P = 2, B = 3;
constexpr int64_t kStep = 3600;  // one frame at 25 per second, in 90 kHz ticks

TEST(PictureOrder, ReferencePicturesAreShownWhenTheNextOneComes) {
    struct Case {
        std::vector<uint8_t> types;  // decoding order
        std::vector<size_t> shown;   // decoding indexes in showing order
    };
    const Case cases[] = {
        {{I, P, P}, {0, 1, 2}},
        {{I, P, B, B, P, B, B}, {0, 2, 3, 1, 5, 6, 4}},
        // An open group: its I-picture comes before the B-pictures shown first.
        {{I, P, B, I, B, B, P}, {0, 2, 1, 4, 5, 3, 6}},
        {{I, B, B}, {1, 2, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(mpegShowingOrder(c.types), c.shown);
    EXPECT_FALSE(mpegShowingOrder({I, 0, P}));  // a picture of unknown type
}

// A group's temporal references place its pictures even where one was lost:
// by their types alone the reference picture before the lost one would be
// shown after the B-pictures that follow the loss.
TEST(PictureOrder, GroupsPlaceTheirPicturesByTheirNumbers) {
    using vx::source::MpegPlace;
    const std::vector<MpegPlace> lost = {{I, true, 2},  {B, false, 0}, {B, false, 1},
                                         {P, false, 5}, {B, false, 3}, {B, false, 4},
                                         {B, false, 6}, {B, false, 7}};  // P 8 lost
    EXPECT_EQ(mpegShowingOrder(lost), (std::vector<size_t>{1, 2, 0, 4, 5, 3, 6, 7}));
    std::vector<uint8_t> types;
    for (const MpegPlace& p : lost) types.push_back(p.type);
    EXPECT_EQ(mpegShowingOrder(types), (std::vector<size_t>{1, 2, 0, 4, 5, 6, 7, 3}));
    // Numbers that repeat tell nothing: the types decide.
    const std::vector<MpegPlace> repeated = {{I, true, 0}, {P, false, 0}, {B, false, 0}};
    EXPECT_EQ(mpegShowingOrder(repeated), (std::vector<size_t>{0, 2, 1}));
}

TEST(PictureOrder, TimesThatLieAreOnlyAHint) {
    struct Case {
        const char* what;
        std::vector<uint8_t> types;
        std::vector<int64_t> carried;  // decoding order
        std::vector<int64_t> placed;
    };
    const int64_t t = 48600;
    const Case cases[] = {
        {"clean",
         {I, P, B, B},
         {t, t + 3 * kStep, t + kStep, t + 2 * kStep},
         {t, t + 3 * kStep, t + kStep, t + 2 * kStep}},
        {"a B-picture with its reference's time",
         {I, P, B, B},
         {t, t + 3 * kStep, t, t + 2 * kStep},
         {t, t + 3 * kStep, t + kStep, t + 2 * kStep}},
        {"two pictures of one time",
         {I, P, P, P},
         {t, t + kStep, t + kStep, t + 3 * kStep},
         {t, t + kStep, t + 2 * kStep, t + 3 * kStep}},
        {"AVI: decoding ticks only", {I, P, B, B}, {0, 1, 2, 3}, {0, 3, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> times = c.carried;
        const auto order = mpegShowingOrder(c.types);
        ASSERT_TRUE(order);
        placeTimes(times, *order, c.what[0] == 'A' ? 1 : kStep);
        EXPECT_EQ(times, c.placed);
    }
}

}  // namespace
