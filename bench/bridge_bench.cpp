// Drawing through the bridge: round trips per second of one frame from this
// host through the helper into an X11 window (a private Xvfb), beside the
// limit, a put of the same pixels from the host itself (plain, and through
// shared memory as the helper puts them) with the same wait for the server; frames drawn in order
// (decoding included); and the reference viewer playing a 1280 × 720 H.264 file against the file's
// rate.
//     bridge_bench [SECONDS]
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/command.h"
#include "../tests/xvfb.h"
#include "qrn/qrn32.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "xwindow.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kSlot = 1;

// Calls per second of fn, run for about `seconds`.
double perSecond(double seconds, const std::function<void(int)>& fn) {
    const auto start = Clock::now();
    int n = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) fn(n++);
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera-like clip: moving texture with grain, as uncompressed frames (so
// that decoding costs little) or H.264.
std::string makeClip(const std::string& folder, int w, int h, int frames, int rate, bool h264) {
    const std::string file = folder + "/clip_" + std::to_string(w) + (h264 ? ".mp4" : ".avi");
    const std::string codec = h264 ? "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p"
                                   : "-c:v rawvideo -pix_fmt bgr24";
    const std::string command = "ffmpeg -v error -y -f lavfi -i \"testsrc2=s=" + std::to_string(w) +
                                "x" + std::to_string(h) + ":r=" + std::to_string(rate) +
                                ",noise=alls=24:allf=t\" -frames:v " + std::to_string(frames) +
                                " " + codec + " '" + file + "'";
    return std::system(command.c_str()) == 0 ? file : std::string();
}

// The reference viewer playing a file: the rate its title reports after a few seconds.
double viewerRate(const std::string& demo, const std::string& file, double seconds) {
    if (test::commandOutput("command -v xdotool").empty()) return -1;
    const char* argv[] = {demo.c_str(), "view", file.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, demo.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window = test::commandOutput("xdotool search --name '^kestrom-demo - frame' 2>/dev/null");
        window = window.substr(0, window.find('\n'));
    }
    double rate = -1;
    if (!window.empty()) {
        std::system(("xdotool key --window " + window + " space 2>/dev/null").c_str());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::string title =
            test::commandOutput("xdotool getwindowname " + window + " 2>/dev/null");
        const size_t at = title.find("playing, ");
        if (at != std::string::npos) rate = std::atof(title.c_str() + at + 9);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    test::Xvfb server("1920x1080x24");
    if (!server.running()) {
        std::fprintf(stderr, "bridge_bench: Xvfb is not available\n");
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("GSETTINGS_BACKEND", "memory", 0);
    char folder[] = "/tmp/vxbridgebench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    QRN32_Init(1);

    std::printf("Draw round trips: host -> bridge -> helper -> control -> X11 window (Xvfb)\n");
    std::printf("%-10s %14s %14s %16s %14s %18s\n", "size", "same frame /s", "host put /s",
                "host shm put /s", "ratio to best", "frames in order /s");
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        const std::string clip = makeClip(folder, w, h, 100, 25, false);
        if (clip.empty() || QRN32_vxaviOpenAs(kSlot, clip.c_str(), 0, 0, "", "", 0) != 0) {
            std::fprintf(stderr, "bridge_bench: cannot make or open the %dx%d clip\n", w, h);
            return 1;
        }
        XWindow window(w, h);
        HDC dc = GetDC(window.hwnd);
        QRN32_vxaviDraw(kSlot, dc, 0, 0, 0, w, h, 0);  // decoded and held
        const double same = perSecond(seconds, [&](int) {
            QRN32_vxaviDraw(kSlot, dc, 0, 0, 0, w, h, 0);
            window.sync();  // drawn by the time the host goes on
        });
        // The limit: the host puts the same pixels itself (32-bit, as the
        // helper does), waiting for the server in the same way.
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + (i >> 12));
        xcb_gcontext_t gc = xcb_generate_id(window.x);
        xcb_create_gc(window.x, gc, window.window, 0, nullptr);
        // Requests have a size limit: a put goes in bands of rows below it.
        const uint32_t maxBytes = xcb_get_maximum_request_length(window.x) * 4 - 64;
        const int bandRows = std::max(1, int(maxBytes / uint32_t(w * 4)));
        const double put = perSecond(seconds, [&](int) {
            for (int y = 0; y < h; y += bandRows) {
                const int rows = std::min(bandRows, h - y);
                xcb_put_image(window.x, XCB_IMAGE_FORMAT_Z_PIXMAP, window.window, gc, uint16_t(w),
                              uint16_t(rows), 0, int16_t(y), 0, 24, uint32_t(rows * w * 4),
                              pixels.data() + size_t(y) * size_t(w) * 4);
            }
            window.sync();
        });
        // The same through a shared-memory segment: no copy into the request.
        double shmPut = 0;
        const int segment = shmget(IPC_PRIVATE, pixels.size(), IPC_CREAT | 0600);
        if (segment >= 0) {
            auto* shared = static_cast<uint8_t*>(shmat(segment, nullptr, 0));
            std::copy(pixels.begin(), pixels.end(), shared);
            const xcb_shm_seg_t seg = xcb_generate_id(window.x);
            xcb_shm_attach(window.x, seg, uint32_t(segment), 0);
            shmPut = perSecond(seconds, [&](int) {
                xcb_shm_put_image(window.x, window.window, gc, uint16_t(w), uint16_t(h), 0, 0,
                                  uint16_t(w), uint16_t(h), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                                  seg, 0);
                window.sync();
            });
            xcb_shm_detach(window.x, seg);
            window.sync();
            shmdt(shared);
            shmctl(segment, IPC_RMID, nullptr);
        }
        const double ordered = perSecond(seconds, [&](int n) {
            QRN32_vxaviDraw(kSlot, dc, n % 100, 0, 0, w, h, 0);
            window.sync();
        });
        std::printf("%4d x %-4d %14.1f %14.1f %16.1f %13.2fx %18.1f\n", w, h, same, put, shmPut,
                    same / std::max(put, shmPut), ordered);
        ReleaseDC(window.hwnd, dc);
        QRN32_vxaviClose(kSlot);
    }

    // The reference viewer playing H.264 at 1280 x 720.
    const std::string demo = std::filesystem::path(argv[0]).parent_path() / "kestrom-demo";
    const std::string movie = makeClip(folder, 1280, 720, 300, 30, true);
    if (!movie.empty() && QRN32_vxaviOpenAs(kSlot, movie.c_str(), 0, 0, "", "", 0) == 0) {
        XWindow window(1280, 720);
        HDC dc = GetDC(window.hwnd);
        const double most = perSecond(seconds, [&](int n) {
            QRN32_vxaviDraw(kSlot, dc, n % 300, 0, 0, 1280, 720, 0);
            window.sync();
        });
        ReleaseDC(window.hwnd, dc);
        QRN32_vxaviClose(kSlot);
        const double viewer = viewerRate(demo, movie, seconds);
        std::printf(
            "\n1280 x 720 H.264 at 30 fps: frames in order through the bridge %.1f/s; "
            "the viewer playing reaches %.1f fps (%s)\n",
            most, viewer,
            viewer < 0 ? "not measured: xdotool or the viewer missing" : "file rate 30");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
