// The helper's reading of records: fields as the host wrote them, and records
// whose sizes lie refused before anything is read past their end.
#include "records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace qrn;
using namespace qrn::helper;

TEST(HelperRecords, FieldsComeAsWritten) {
    OpenAsRecord open{};
    open.slot = 3;
    std::memset(open.path, 'a', sizeof open.path);  // no NUL anywhere: the area bounds it
    open.sourceType = 2;
    open.subFrame = int16_t(uint16_t(65535));
    auto o = readOpenAs(&open, sizeof open);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->slot, 3);
    EXPECT_EQ(o->path, std::string(kPathArea, 'a'));
    EXPECT_EQ(o->subFrame, -1);
    EXPECT_FALSE(readOpenAs(&open, sizeof open - 1));

    DrawRecord draw{};
    draw.frame = 42;
    auto d = readDraw(&draw, sizeof draw);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->region.empty());  // all zero: no clipping
    draw.region[0] = 32;
    EXPECT_EQ(readDraw(&draw, sizeof draw)->region.size(), kRegionArea);
    EXPECT_FALSE(readDraw(&draw, 28));
    EXPECT_FALSE(readWriteOpen(&draw, kWriteOpenRecordSize - 1));
}

TEST(HelperRecords, AppendFrameSizesMustAgree) {
    const int w = 5, h = 3;
    std::vector<uint8_t> record(kAppendFrameHeaderSize + size_t(w * h * 4));
    AppendFrameHeader header{40, w, h, 1, 32, 0, 0, 0, 0, 0, 0};
    std::memcpy(record.data(), &header, sizeof header);
    auto f = readAppendFrame(record.data(), record.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes, size_t(w * h * 4));
    // One byte more or less than the rows, or a header that is no 32-bit RGB picture.
    EXPECT_FALSE(readAppendFrame(record.data(), record.size() - 1));
    record.push_back(0);
    EXPECT_FALSE(readAppendFrame(record.data(), record.size()));
    record.pop_back();
    for (auto broken : {+[](AppendFrameHeader& x) { x.biBitCount = 24; },
                        +[](AppendFrameHeader& x) { x.biCompression = 1; },
                        +[](AppendFrameHeader& x) { x.biWidth = -5; },
                        +[](AppendFrameHeader& x) { x.biHeight = 0x7FFFFFFF; },
                        +[](AppendFrameHeader& x) { x.biSize = 41; }}) {
        AppendFrameHeader lying = header;
        broken(lying);
        std::memcpy(record.data(), &lying, sizeof lying);
        EXPECT_FALSE(readAppendFrame(record.data(), record.size()));
    }
}

TEST(HelperRecords, ChannelCountsFollowTheSizeUpToTwenty) {
    for (size_t n : {size_t(0), size_t(3), size_t(20), size_t(25)}) {
        std::vector<uint8_t> record(kChannelRecordSize + n * kChannelEntrySize + 100);
        auto c = readChannels(record.data(), record.size());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->entries.size(), std::min<size_t>(n, kChannelCount));
    }
    std::vector<uint8_t> shortRecord(kChannelRecordSize - 1);
    EXPECT_FALSE(readChannels(shortRecord.data(), shortRecord.size()));
}

}  // namespace
