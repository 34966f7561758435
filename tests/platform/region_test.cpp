// Region data: what a host sends with a draw request and the helper rebuilds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vx/gdi.h"

namespace {

struct TwoRects {
    RGNDATAHEADER rdh{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 2, 32, {0, 0, 0, 0}};
    RECT rects[2] = {{10, 10, 50, 40}, {60, 20, 90, 30}};
};

TEST(RegionData, RoundTripsAndRefusesLyingHeaders) {
    TwoRects in;
    HRGN region = ExtCreateRegion(nullptr, sizeof in, reinterpret_cast<const RGNDATA*>(&in));
    ASSERT_NE(region, 0u);
    const DWORD needed = GetRegionData(region, 0, nullptr);
    EXPECT_EQ(needed, sizeof in);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(GetRegionData(region, needed - 1, reinterpret_cast<RGNDATA*>(out.data())), 0u);
    EXPECT_EQ(GetRegionData(region, 4096, reinterpret_cast<RGNDATA*>(out.data())), 4096u);
    TwoRects back;
    std::memcpy(&back, out.data(), sizeof back);
    EXPECT_EQ(back.rdh.nCount, 2u);
    EXPECT_EQ(back.rdh.rcBound.left, 10);
    EXPECT_EQ(back.rdh.rcBound.right, 90);
    EXPECT_EQ(back.rdh.rcBound.bottom, 40);
    EXPECT_EQ(std::memcmp(back.rects, in.rects, sizeof in.rects), 0);
    DeleteObject(region);

    // A header that claims more than the data holds builds nothing.
    TwoRects lying;
    lying.rdh.nCount = 3;
    EXPECT_EQ(ExtCreateRegion(nullptr, sizeof lying, reinterpret_cast<const RGNDATA*>(&lying)), 0u);
    lying.rdh.nCount = 2;
    lying.rdh.dwSize = 0x10000;  // a header larger than the area
    EXPECT_EQ(ExtCreateRegion(nullptr, sizeof lying, reinterpret_cast<const RGNDATA*>(&lying)), 0u);
}

}  // namespace
