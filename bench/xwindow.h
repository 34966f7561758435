// An X11 window of the benchmark's host (on the private Xvfb), with the
// message window that stands for it in device contexts.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include "vx/gdi.h"
#include "vx/msgwin.h"

struct XWindow {
    xcb_connection_t* x;
    xcb_window_t window;
    HWND hwnd;
    XWindow(int w, int h) {
        x = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        window = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                          nullptr);
        xcb_map_window(x, window);
        sync();
        hwnd =
            CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
        SetWindowDrawable(hwnd, window);
    }
    ~XWindow() {
        SetWindowDrawable(hwnd, 0);
        DestroyWindow(hwnd);
        xcb_disconnect(x);
    }
    void sync() { free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }
};
