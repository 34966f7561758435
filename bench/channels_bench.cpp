// Image channels as the helper composites them: a stack of 20 layers of
// camera-like pictures (a Mandelbrot zoom under grain, PNG files), each with
// its own adjustments and opacity, drawn into an X11 window (a private Xvfb)
// at 1280 × 720 and 1920 × 1080. Reports the first draw (every file read,
// every step computed), a redraw of the unchanged stack beside the final
// render alone (with the files removed, so that any file access would fail),
// and a redraw after one setting changed, in the middle of the stack and at
// its top, with the files read and pictures computed for each.
//     channels_bench [REDRAWS]
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/xvfb.h"
#include "channels.h"
#include "qrn/protocol.h"
#include "vx/msgwin.h"
#include "vx/olepicture.h"
#include "vx/vxavi.h"
#include "xwindow.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLayers = 20;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Layer i: the Mandelbrot set further in for each layer, with grain.
bool makeLayer(const std::string& file, int w, int h, int i) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'mandelbrot=size=" + std::to_string(w) +
                            "x" + std::to_string(h) +
                            ":start_scale=" + std::to_string(3.0 / (1 + 0.3 * i)) +
                            "' -vf noise=alls=12:allf=t -frames:v 1 -pix_fmt rgb24 '" + file + "'";
    return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> record(const std::vector<qrn::ChannelEntry>& entries, HWND window, int w,
                            int h) {
    qrn::ChannelRecord head{};
    head.marker = -1;
    head.window = window;
    head.width = w;
    head.height = h;
    std::vector<uint8_t> bytes(sizeof head + entries.size() * sizeof(qrn::ChannelEntry));
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, entries.data(),
                entries.size() * sizeof(qrn::ChannelEntry));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int redraws = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    test::Xvfb server("1920x1080x24");
    if (!server.running()) {
        std::fprintf(stderr, "channels_bench: Xvfb is not available\n");
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    char folder[] = "/tmp/vxchannelsbench-XXXXXX";
    if (!mkdtemp(folder)) return 1;

    std::printf("Image channels: %d layers of camera-like PNG pictures, drawn into an X11 window\n",
                kLayers);
    std::printf("%-10s %-34s %10s %8s %13s\n", "size", "draw", "ms", "files", "computations");
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        std::vector<qrn::ChannelEntry> stack(kLayers);
        for (int i = 0; i < kLayers; ++i) {
            const std::string file = std::string(folder) + "/layer" + std::to_string(i) + ".png";
            if (!makeLayer(file, w, h, i)) {
                std::fprintf(stderr, "channels_bench: cannot make %s\n", file.c_str());
                return 1;
            }
            qrn::ChannelEntry& e = stack[size_t(i)];
            std::strncpy(e.path, file.c_str(), sizeof e.path - 1);
            e.enabled = 1;
            e.opacity = int16_t(i == 0 ? 100 : 30 + (i * 7) % 60);
            if (i % 2 == 0) e.gamma = int16_t(10 + i);
            if (i % 2 == 1) e.contrast = int16_t(5 + i);
            if (i % 3 == 0) e.tint = 0x305070 + i;
        }
        XWindow window(w, h);
        qrn::helper::ChannelCompositor channels(Constructor, nullptr);
        const char* size = w == 1280 ? "1280x720" : "1920x1080";
        auto drawOnce = [&](const char* what, int times) {
            const qrn::helper::ChannelWork before = channels.work();
            const std::vector<uint8_t> r = record(stack, window.hwnd, w, h);
            const auto start = Clock::now();
            for (int n = 0; n < times; ++n) {
                channels.draw(r.data(), r.size());
                window.sync();
            }
            std::printf("%-10s %-34s %10.2f %8ld %13ld\n", size, what, msSince(start) / times,
                        (channels.work().fileLoads - before.fileLoads) / times,
                        (channels.work().computations - before.computations) / times);
        };
        drawOnce("first", 1);
        // Nothing to read any more: a redraw that touched a file would fail.
        for (int i = 0; i < kLayers; ++i) std::filesystem::remove(stack[size_t(i)].path);
        drawOnce("unchanged", redraws);
        // The final render alone, for its share.
        {
            vx::ComPtr<IPicture> picture;
            vx::ComPtr<IUnknown> drawn = channels.drawn();
            if (!drawn || FAILED(drawn->QueryInterface(IID_IPicture,
                                                       reinterpret_cast<void**>(picture.put())))) {
                std::fprintf(stderr, "channels_bench: nothing was drawn\n");
                return 1;
            }
            OLE_XSIZE_HIMETRIC hw = 0;
            OLE_YSIZE_HIMETRIC hh = 0;
            picture->get_Width(&hw);
            picture->get_Height(&hh);
            HDC dc = GetDC(window.hwnd);
            const auto start = Clock::now();
            for (int n = 0; n < redraws; ++n) {
                picture->Render(dc, 0, 0, w, h, 0, hh, hw, -hh, nullptr);
                window.sync();
            }
            std::printf("%-10s %-34s %10.2f %8s %13s\n", size, "render of the composite alone",
                        msSince(start) / redraws, "-", "-");
            ReleaseDC(window.hwnd, dc);
        }
        stack[kLayers / 2].contrast = int16_t(stack[kLayers / 2].contrast + 10);
        drawOnce("contrast of layer 10 changed", 1);
        stack[kLayers - 1].lightness = 20;
        drawOnce("lightness of the top layer changed", 1);
        drawOnce("unchanged again", redraws);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
