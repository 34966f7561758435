// Drawing into a real X11 window (on a private Xvfb): the pixels land inside
// the clipping region's rectangles and nowhere else; a window or display that
// goes away makes drawing fail, never the process.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "../windowpixels.h"
#include "../xvfb.h"
#include "fixtures.h"
#include "helpers.h"

namespace {

using namespace test;

constexpr uint32_t kBackground = 0x00123456;

// Whether (x, y) lies in one of the rectangles.
template <size_t N>
bool inside(const RECT (&rects)[N], int x, int y) {
    for (const RECT& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

class WindowDrawing : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_server = std::make_unique<Xvfb>(m_screen);
        if (!m_server->running()) GTEST_SKIP() << "Xvfb is not available";
        const char* old = std::getenv("DISPLAY");
        m_oldDisplay = old ? old : "";
        setenv("DISPLAY", m_server->display().c_str(), 1);
        m_x = xcb_connect(m_server->display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_x), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        m_window = xcb_generate_id(m_x);
        const uint32_t values[] = {kBackground};
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0,
                          uint16_t(m_width), uint16_t(m_height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(m_x, m_window);
        xcb_clear_area(m_x, 0, m_window, 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x),
                                       nullptr));  // a round trip: mapped
        ASSERT_TRUE(SetWindowDrawable(kHwnd, m_window));
    }
    void TearDown() override {
        SetWindowDrawable(kHwnd, 0);
        if (m_x) xcb_disconnect(m_x);
        m_server.reset();
        if (m_oldDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        TempFolder::TearDown();
    }
    // The window's pixel (x, y) as 0x00RRGGBB.
    std::vector<uint32_t> readWindow() {
        return windowPixels(m_x, m_window, 0, 0, m_width, m_height);
    }
    // Pixels of the window that differ from expected(x, y) (0x00RRGGBB).
    int wrongPixels(const std::vector<uint32_t>& pixels,
                    const std::function<uint32_t(int x, int y)>& expected) const {
        return test::wrongPixels(pixels, m_width, expected);
    }
    static constexpr int kWidth = 160, kHeight = 120;
    static constexpr HWND kHwnd = 0x7E57;
    // The screen and the window (the derived fixture below asks for larger ones).
    const char* m_screen = "640x480x24";
    int m_width = kWidth, m_height = kHeight;
    std::unique_ptr<Xvfb> m_server;
    std::string m_oldDisplay;
    xcb_connection_t* m_x = nullptr;
    xcb_window_t m_window = 0;
};

TEST_F(WindowDrawing, DrawExPixPutsPixelsOnlyInsideTheRegion) {
    for (int n = 0; n < 2; ++n)
        writePatternBmp(path("w_" + std::to_string(n) + ".bmp"), n, 100, 80);
    auto ctl = newControl();
    ASSERT_EQ(callLong(ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("w_%d.bmp"))), i4(0)}), 0);

    // Three rectangles, one reaching past the window's edge.
    struct {
        RGNDATAHEADER header;
        RECT rects[3];
    } data{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 3, 0, {}},
           {{10, 10, 40, 30}, {50, 20, 70, 60}, {90, 70, 200, 200}}};
    HRGN region = ExtCreateRegion(nullptr, sizeof data, reinterpret_cast<const RGNDATA*>(&data));
    ASSERT_NE(region, 0u);
    const vx::gdi::WindowDc windowDc(kHwnd);
    const HDC hdc = windowDc.get();
    EXPECT_EQ(SelectClipRgn(hdc, region), COMPLEXREGION);
    // Frame 1 drawn at (5, 5) at its own size.
    EXPECT_EQ(callLong(ctl.get(), u"DrawExPix",
                       {i4(LONG(hdc)), i4(1), i4(5), i4(5), i4(100), i4(80), i4(0), i4(0), i4(0),
                        i4(0), i4(0), i4(0)}),
              0);
    std::vector<uint32_t> pixels = readWindow();
    EXPECT_EQ(wrongPixels(pixels,
                          [&](int x, int y) {
                              const bool drawn =
                                  inside(data.rects, x, y) && x >= 5 && x < 105 && y >= 5 && y < 85;
                              // The pattern: red = row, green = column, blue = frame.
                              return drawn ? uint32_t((y - 5) << 16 | (x - 5) << 8 | 1)
                                           : kBackground;
                          }),
              0);

    // A failed draw fills with BackColor, clipped the same way.
    EXPECT_EQ(put(ctl.get(), -501, i4(0x000000FF)), S_OK);  // red
    EXPECT_EQ(callLong(ctl.get(), u"DrawExPix",
                       {i4(LONG(hdc)), i4(1), i4(0), i4(0), i4(160), i4(120), i4(500), i4(500),
                        i4(10), i4(10), i4(0), i4(0)}),
              -1);
    pixels = readWindow();
    EXPECT_EQ(pixels[size_t(15) * kWidth + 15], 0xFF0000u);
    EXPECT_EQ(pixels[size_t(5) * kWidth + 5], kBackground);
    DeleteObject(region);
}

TEST_F(WindowDrawing, GoneWindowsAndDisplaysFailQuietly) {
    writePatternBmp(path("g_0.bmp"), 0, 20, 20);
    auto ctl = newControl();
    ASSERT_EQ(callLong(ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("g_%d.bmp"))), i4(0)}), 0);
    auto draw = [&](HDC hdc) {
        return callLong(ctl.get(), u"DrawExPix",
                        {i4(LONG(hdc)), i4(0), i4(0), i4(0), i4(20), i4(20), i4(0), i4(0), i4(0),
                         i4(0), i4(0), i4(1)});
    };
    xcb_destroy_window(m_x, m_window);
    free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
    // Nothing to draw into: nothing drawn, no error.
    EXPECT_EQ(draw(vx::gdi::WindowDc(kHwnd).get()), 0);
    m_server->stop();
    EXPECT_EQ(draw(vx::gdi::WindowDc(kHwnd).get()), 0);
    EXPECT_EQ(callLong(ctl.get(), u"AVIClose"), 0);
}

// Frames larger than a few megabytes go to the window in bands, each copied by
// the server while the next is drawn: the bands meet exactly, also in a
// clipping region whose rectangles cross them and in a drawing turned upside
// down.
class LargeWindowDrawing : public WindowDrawing {
protected:
    LargeWindowDrawing() {
        m_screen = "1280x1024x24";
        m_width = 1280;
        m_height = 1000;
    }
};

TEST_F(LargeWindowDrawing, BandsMeetExactly) {
    constexpr int w = 1200, h = 960, dx = 7, dy = 9;
    writePatternBmp(path("l_0.bmp"), 0, w, h);
    writePatternBmp(path("l_1.bmp"), 1, w, h);
    auto ctl = newControl();
    ASSERT_EQ(callLong(ctl.get(), u"AVIOpen", {text(vx::toUtf16(path("l_%d.bmp"))), i4(0)}), 0);
    struct {
        RGNDATAHEADER header;
        RECT rects[3];
    } data{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 3, 0, {}},
           {{0, 0, 1280, 300}, {100, 300, 900, 700}, {0, 700, 1280, 1000}}};
    HRGN region = ExtCreateRegion(nullptr, sizeof data, reinterpret_cast<const RGNDATA*>(&data));
    ASSERT_NE(region, 0u);
    struct Case {
        const char* name;
        LONG frame, height;  // a negative height turns the frame upside down
    } cases[] = {{"upright", 0, h}, {"upside down", 1, -h}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_clear_area(m_x, 0, m_window, 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
        {
            const vx::gdi::WindowDc windowDc(kHwnd);
            const HDC hdc = windowDc.get();
            EXPECT_EQ(SelectClipRgn(hdc, region), COMPLEXREGION);
            const LONG top = c.height < 0 ? dy + h - 1 : dy;
            EXPECT_EQ(callLong(ctl.get(), u"DrawExPix",
                               {i4(LONG(hdc)), i4(c.frame), i4(dx), i4(top), i4(w), i4(c.height),
                                i4(0), i4(0), i4(0), i4(0), i4(0), i4(0)}),
                      0);
        }
        EXPECT_EQ(wrongPixels(readWindow(),
                              [&](int x, int y) {
                                  const bool drawn = inside(data.rects, x, y) && x >= dx &&
                                                     x < dx + w && y >= dy && y < dy + h;
                                  const int row = c.height < 0 ? dy + h - 1 - y : y - dy;
                                  return drawn ? uint32_t((row & 0xFF) << 16 |
                                                          ((x - dx) & 0xFF) << 8 | c.frame)
                                               : kBackground;
                              }),
                  0);
    }
    DeleteObject(region);
}

}  // namespace
