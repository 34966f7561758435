// Frames per second of PicturePartExPix and of DrawExPix into an X11 window
// (a private Xvfb) for a 1920 × 1080 image sequence in three video modes; the
// cost of repeating the same request (only the final copy); and a plain memcpy
// of one frame, the physical limit of any copy.
//     drawing_bench [FRAMES]
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tests/bmpwriter.h"
#include "../tests/xvfb.h"
#include "typelib.h"
#include "vxavictrl.h"

namespace {

// Size of every BMP frame and of the X window; one 32-bit frame of it is 1920 × 1080 × 4 =
// 8,294,400 bytes, the amount the memcpy baseline copies.
constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr int kRepeats = 100;  // requests of the same frame, timed together
using Clock = std::chrono::steady_clock;

// Frame n shifts the blue and red bytes by n and n * 8 so that each file differs; the bytes wrap,
// so x = 300 with n = 2 gives 302 mod 256 = 46.
void writeFrame(const std::string& path, int n) {
    test::writeBmp24(path, kWidth, kHeight, [n](int x, int y) {
        return test::Bgr{uint8_t(x + n), uint8_t(y), uint8_t((x ^ y) + n * 8)};
    });
}

// Milliseconds per call of fn over 'count' calls.
double msPerCall(int count, const std::function<void(int)>& fn) {
    // One clock span around the whole loop keeps the clock's own cost out of each call; fn gets
    // the index so that it can pick a frame.
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) fn(i);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

}  // namespace

#include "vx/vxavi.h"

int main(int argc, char** argv) {
    // FRAMES from the command line, 8 when absent; each becomes one file f_<n>.bmp.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 8;
    char folder[] = "/tmp/vxdrawbench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    for (int n = 0; n < frames; ++n)
        writeFrame(std::string(folder) + "/f_" + std::to_string(n) + ".bmp", n);
    // The %d pattern names the whole numbered sequence that AVIOpen is given.
    const std::string pattern = std::string(folder) + "/f_%d.bmp";

    test::Xvfb server("1920x1080x24");
    xcb_connection_t* x = nullptr;
    uint32_t window = 0;
    // A fixed handle that SetWindowDrawable ties to the X window, so that GetDC(kHwnd) later gives
    // a DC drawing into it.
    constexpr HWND kHwnd = 0xB0B;
    if (server.running()) {
        setenv("DISPLAY", server.display().c_str(), 1);
        x = xcb_connect(server.display().c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        window = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(x, window);
        // A request with a reply is a round trip: once it returns, the server has handled the
        // create and the map before any drawing starts.
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        SetWindowDrawable(kHwnd, window);
    } else {
        std::fprintf(stderr, "Xvfb is not available: DrawExPix is measured into nothing\n");
    }

    // memcpy of one 32-bit frame: what any frame copy costs at least.
    std::vector<uint8_t> a(size_t(kWidth) * kHeight * 4, 1), b(a.size());
    const double memcpyMs = msPerCall(50, [&](int) {
        std::memcpy(b.data(), a.data(), a.size());
        // The empty asm with a memory clobber makes b look used, so the compiler keeps a copy
        // whose result is never read.
        asm volatile("" ::"r"(b.data()) : "memory");
    });

    vx::control::CVxAVICtrl* ctl = nullptr;
    {
        IClassFactory* factory = nullptr;
        IDispatch* dispatch = nullptr;
        Constructor(reinterpret_cast<void**>(&factory), &vx::typelib::library().controlClsid,
                    &IID_IClassFactory, 0);
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        factory->Release();
        // The cast works only because the object handed out as IDispatch is a CVxAVICtrl; its
        // members are then called directly, not through Invoke.
        ctl = static_cast<vx::control::CVxAVICtrl*>(dispatch);
    }
    std::printf("1920 x 1080 frames from 24-bit BMP files; memcpy of one 32-bit frame: %.2f ms\n\n",
                memcpyMs);
    std::printf("%-12s %-18s %14s %14s %16s %12s\n", "mode", "member", "new frame ms", "frames/s",
                "same frame ms", "same/memcpy");
    struct Mode {
        const char* name;
        LONG value;
    } modes[] = {{"NORMAL", 0}, {"FIELDS", 1}, {"ROTATE_90", 256}};
    HDC hdc = GetDC(kHwnd);
    for (const Mode& m : modes) {
        const std::u16string wide = vx::toUtf16(pattern);
        BSTR file = SysAllocStringLen(wide.data(), UINT(wide.size()));
        // Any non-zero result from AVIOpen ends the run with status 1.
        if (ctl->AVIOpen(file, m.value) != 0) return 1;
        SysFreeString(file);
        // Read after each open, since they belong to the file as opened in that mode.
        const LONG count = ctl->GetNumberOfFrames();
        const LONG w = ctl->GetFrameWidth(), h = ctl->GetFrameHeight();
        // Every mode frame once, in order, then the same one again and again.
        double partNew = msPerCall(count, [&](int i) {
            IUnknown* p = ctl->GetPicturePartExPix(i, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
            if (p) p->Release();
        });
        double partSame = msPerCall(kRepeats, [&](int) {
            IUnknown* p = ctl->GetPicturePartExPix(0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
            if (p) p->Release();
        });
        double drawNew = msPerCall(
            count, [&](int i) { ctl->DrawExPix(LONG(hdc), i, 0, 0, w, h, 0, 0, 0, 0, 0, 0); });
        double drawSame = msPerCall(
            kRepeats, [&](int) { ctl->DrawExPix(LONG(hdc), 0, 0, 0, w, h, 0, 0, 0, 0, 0, 0); });
        // Frames per second is 1000 / ms, so 4 ms gives 250; the last column is a multiple of the
        // memcpy time, so 6 ms against 2 ms prints 3.0x.
        std::printf("%-12s %-18s %14.2f %14.1f %16.2f %11.1fx\n", m.name, "PicturePartExPix",
                    partNew, 1000 / partNew, partSame, partSame / memcpyMs);
        std::printf("%-12s %-18s %14.2f %14.1f %16.2f %11.1fx\n", m.name, "DrawExPix (X11)",
                    drawNew, 1000 / drawNew, drawSame, drawSame / memcpyMs);
    }
    ReleaseDC(kHwnd, hdc);
    ctl->Release();
    // x stays null when Xvfb was not running.
    if (x) xcb_disconnect(x);
    std::filesystem::remove_all(folder);
    return 0;
}
