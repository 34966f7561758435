// A host's window in tests: an X11 window of the test's own on the test's
// server, and the message window (a window handle) that stands for it, as a
// host's window does.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "windowpixels.h"

namespace test {

class HostWindow {
public:
    static constexpr uint32_t kBackground = 0x00123456;
    // At (left, top) on the screen: windows of one test must not overlap, or
    // the one below cannot be read back.
    HostWindow(int width, int height, int left = 0, int top = 0, uint32_t background = kBackground)
        : m_width(width), m_height(height) {
        m_x = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        m_window = xcb_generate_id(m_x);
        const uint32_t values[] = {background};
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(left),
                          int16_t(top), uint16_t(width), uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        xcb_map_window(m_x, m_window);
        clear();
        m_hwnd =
            CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
        SetWindowDrawable(m_hwnd, m_window);
    }
    ~HostWindow() {
        SetWindowDrawable(m_hwnd, 0);
        DestroyWindow(m_hwnd);
        xcb_disconnect(m_x);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // Fills the window with its background; returns once the server has.
    void clear() {
        xcb_clear_area(m_x, 0, m_window, 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
    }
    // The window's pixels, rows top first, as 0x00RRGGBB.
    std::vector<uint32_t> pixels() const {
        return windowPixels(m_x, m_window, 0, 0, m_width, m_height);
    }
    // Pixels that differ from expected(x, y) (0x00RRGGBB).
    int wrongPixels(const std::function<uint32_t(int, int)>& expected) const {
        return test::wrongPixels(pixels(), m_width, expected);
    }

private:
    int m_width, m_height;
    xcb_connection_t* m_x;
    xcb_window_t m_window;
    HWND m_hwnd;
};

}  // namespace test
