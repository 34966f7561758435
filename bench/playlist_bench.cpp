// Playback of a playlist across its items' boundaries: frames asked for in
// order at the files' rate (one every 40 ms), each handed out as a picture,
// with and without the preload worker. Reports the ordinary frame step and
// the steps that cross into the next item, and, for their share, what opening
// one item alone costs.
//     playlist_bench [SECONDS_PER_ITEM]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "registrykey.h"
#include "settings.h"
#include "typelib.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 4;
constexpr int kRate = 25;
constexpr auto kFrameTime = std::chrono::microseconds(1000000 / kRate);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Camera-like content: a zooming Mandelbrot set under temporal grain, each
// item starting elsewhere in the zoom.
bool makeItem(const std::string& path, int w, int h, int seconds, int item,
              const std::string& options) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'mandelbrot=size=" + std::to_string(w) +
                            "x" + std::to_string(h) +
                            ":rate=25:start_scale=" + std::to_string(3.0 / (1 + item)) +
                            "' -vf noise=alls=6:allf=t" + " -frames:v " +
                            std::to_string(seconds * kRate) + " " + options + " '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

vx::control::CVxAVICtrl* newControl() {
    IClassFactory* factory = nullptr;
    IDispatch* dispatch = nullptr;
    Constructor(reinterpret_cast<void**>(&factory), &vx::typelib::library().controlClsid,
                &IID_IClassFactory, 0);
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    factory->Release();
    return static_cast<vx::control::CVxAVICtrl*>(dispatch);
}

LONG openFile(vx::control::CVxAVICtrl* ctl, const std::string& path) {
    const std::u16string wide = vx::toUtf16(path);
    BSTR name = SysAllocStringLen(wide.data(), UINT(wide.size()));
    const LONG result = ctl->AVIOpen(name, 0);
    SysFreeString(name);
    return result;
}

void setPreload(int seconds) {
    vx::control::CVxRegistryKey key;
    key.Open(1);
    key.WriteNumber("VideoListPreloadPeriodSeconds", DWORD(seconds));
    vx::control::settings::forgetForTests();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Run {
    std::vector<double> ordinary, crossing;
    int missed = 0;  // frames that came back without a picture
};

// Every list frame in order at the file rate, each as a picture reusing the last one.
Run play(const std::string& list, int itemFrames) {
    Run run;
    vx::control::CVxAVICtrl* ctl = newControl();
    if (openFile(ctl, list) != 0) {
        std::fprintf(stderr, "cannot open %s\n", list.c_str());
        std::exit(1);
    }
    const LONG count = ctl->GetNumberOfFrames();
    IUnknown* reuse = nullptr;
    auto next = Clock::now();
    for (LONG n = 0; n < count; ++n) {
        std::this_thread::sleep_until(next);
        next += kFrameTime;
        const auto start = Clock::now();
        IUnknown* p = ctl->GetPicturePartExPix(n, 0, 0, 0, 0, 0, 0, 0, 0, reuse);
        const double ms = msSince(start);
        if (!p) {
            ++run.missed;
        } else if (p == reuse) {
            p->Release();  // the reference the member added to the reused picture
        } else {
            if (reuse) reuse->Release();
            reuse = p;
        }
        if (n == 0) continue;  // the list's opening
        (n % itemFrames == 0 ? run.crossing : run.ordinary).push_back(ms);
    }
    if (reuse) reuse->Release();
    ctl->Release();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
    char folder[] = "/tmp/vxlistbench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    setenv("VX_REGISTRY_ROOT", (dir + "/registry").c_str(), 1);

    struct Format {
        const char* name;
        const char* extension;
        const char* options;
    } formats[] = {
        {"H.264 GOP 25", "mp4", "-c:v libx264 -preset veryfast -crf 20 -g 25 -pix_fmt yuv420p"},
        {"MJPEG 4:2:2", "avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p"},
    };
    struct Size {
        int w, h;
    } sizes[] = {{1280, 720}, {1920, 1080}};

    std::printf(
        "A list of %d items of %d s each, played at %d frames per second; every frame\n"
        "handed out as a picture (PicturePartExPix). Times in ms per frame step.\n\n",
        kItems, seconds, kRate);
    std::printf("%-12s %-10s %-8s %9s %9s %9s %9s %10s %7s\n", "format", "size", "worker",
                "step p50", "step p95", "cross p50", "cross max", "open+first", "missed");
    for (const Size& size : sizes) {
        for (const Format& f : formats) {
            // The list gives every item's rate and duration: no item is opened
            // before playback needs it.
            std::string list = "<ASX version=\"3.0\">\n";
            for (int i = 0; i < kItems; ++i) {
                const std::string item = dir + "/item" + std::to_string(i) + "_" +
                                         std::to_string(size.w) + "." + f.extension;
                if (!makeItem(item, size.w, size.h, seconds, i, f.options)) return 1;
                list += "<Entry><Ref href=\"" + item +
                        "\"/><Duration value=\"0:" + std::to_string(seconds) +
                        "\"/><Param name=\"VEXA_FramesPerSecond\" value=\"25\"/></Entry>\n";
            }
            const std::string listFile = dir + "/list.asx";
            std::ofstream(listFile) << list << "</ASX>\n";
            // What opening one item costs on its own: the share of an unprepared crossing.
            vx::control::CVxAVICtrl* probe = newControl();
            const auto openStart = Clock::now();
            openFile(probe, dir + "/item1_" + std::to_string(size.w) + "." + f.extension);
            IUnknown* first = probe->GetPicturePartExPix(0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
            const double openMs = msSince(openStart);
            if (first) first->Release();
            probe->Release();
            char sizeText[32];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.w, size.h);
            for (int preload : {3, 0}) {
                setPreload(preload);
                const Run r = play(listFile, seconds * kRate);
                std::printf("%-12s %-10s %-8s %9.2f %9.2f %9.2f %9.2f %10.2f %7d\n", f.name,
                            sizeText, preload ? "on" : "off", percentile(r.ordinary, 0.5),
                            percentile(r.ordinary, 0.95), percentile(r.crossing, 0.5),
                            percentile(r.crossing, 1.0), openMs, r.missed);
                std::fflush(stdout);
            }
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
