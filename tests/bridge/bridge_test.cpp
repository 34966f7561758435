// The whole chain as a host meets it: this test process is the host, loads
// the bridge, which starts the helper, which drives the control and draws into
// the host's X11 window.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bmpwriter.h"
#include "childprocess.h"
#include "command.h"
#include "cvxavi.h"
#include "hostwindow.h"
#include "picturepixels.h"
#include "qrn/qrn32.h"
#include "tempfolder.h"
#include "threadwindows.h"
#include "tiffpages.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "vx/named.h"
#include "vx/vxavi.h"
#include "windowpixels.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- processes ----

// The children of every thread of a process.
std::vector<pid_t> childrenOf(pid_t process) {
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream list(tasks + "/" + e->d_name + "/children");
            for (pid_t child; list >> child;) out.push_back(child);
        }
        closedir(dir);
    }
    return out;
}

// The newest helper a process started, once its window is up; 0 when none comes.
pid_t helperOf(pid_t host, const std::vector<pid_t>& before = {}) {
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
        for (pid_t child : childrenOf(host)) {
            if (std::find(before.begin(), before.end(), child) != before.end()) continue;
            if (test::firstWindowOf(DWORD(child))) return child;
        }
    }
    return 0;
}

// Waits for a process to end: a child (or, as subreaper, an orphaned
// grandchild) is reaped; another process's child counts as ended once it is
// a zombie or gone.
bool endsWithin(pid_t process, std::chrono::milliseconds limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
        int status;
        const pid_t reaped = waitpid(process, &status, WNOHANG);
        if (reaped == process) return true;
        if (reaped < 0 && errno == ECHILD) {
            std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
            std::string pid, name, state;
            if (!(stat >> pid >> name >> state) || state == "Z") return true;
        }
    }
    return false;
}

// ---- the host's side ----

// A private X server, this process as a subreaper (orphaned helpers come back
// here to be reaped), and the bridge started once.
class Host : public test::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // GTK's settings (of the helper's dialogs) kept in memory, not in the user's store.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        if (!server()) GTEST_SKIP() << "Xvfb is not available";
        static const pid_t helper = [] {
            const auto before = childrenOf(getpid());
            QRN32_Init(42);
            return helperOf(getpid(), before);
        }();
        m_helper = helper;
        ASSERT_NE(m_helper, 0);
    }
    static constexpr int kScreenWidth = 1920, kScreenHeight = 1200;
    static test::Xvfb* server() {
        // As large as a dialog the helper shows over a host window.
        static std::unique_ptr<test::Xvfb> x = [] {
            const std::string screen =
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            auto s = std::make_unique<test::Xvfb>(screen.c_str());
            if (s->running()) setenv("DISPLAY", s->display().c_str(), 1);
            return s;
        }();
        return x->running() ? x.get() : nullptr;
    }
    // A video of 80 × 60 uncompressed frames: pixel (x, y) of frame n is
    // red 5n, green 3x, blue 4y (each mod 256).
    std::string patternVideo() {
        const std::string file = path("pattern.avi");
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i nullsrc=s=80x60:r=25 -vf "
            "\"format=rgb24,geq=r='mod(N*5,256)':g='mod(X*3,256)':b='mod(Y*4,256)'\" "
            "-frames:v 50 -c:v rawvideo -pix_fmt bgr24 '" +
            file + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return file;
    }
    static uint32_t patternPixel(int n, int x, int y) {
        return uint32_t((n * 5) % 256) << 16 | uint32_t((x * 3) % 256) << 8 |
               uint32_t((y * 4) % 256);
    }
    pid_t m_helper = 0;
};

using test::HostWindow;

// A region of the given rectangles.
HRGN regionOf(const std::vector<RECT>& rects) {
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATAHEADER h{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()),
                    DWORD(rects.size() * sizeof(RECT)), RECT{0, 0, 0, 0}};
    std::memcpy(data.data(), &h, sizeof h);
    std::memcpy(data.data() + sizeof h, rects.data(), rects.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
}

bool inside(const std::vector<RECT>& rects, int x, int y) {
    for (const RECT& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

// ---- start-up and the helper's life ----

TEST(HelperStart, AHelperNobodyAttachesToCloses) {
    const auto start = Clock::now();
    test::ChildProcess helper({HELPER_PATH});
    ASSERT_GT(helper.pid(), 0);
    const int status = helper.waitFor(5s);
    ASSERT_NE(status, -1) << "the helper is still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(Clock::now() - start, 2s);  // the first tick, 500 ms after its window
}

TEST(HelperStart, EachHostHasItsHelperWhichEndsWithTheHostThread) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Hosts starting at the same time share the user's start-up semaphore:
    // each must still find and attach its own helper.
    std::vector<std::unique_ptr<test::ChildProcess>> hosts;
    for (int i = 0; i < 4; ++i)
        hosts.push_back(
            std::make_unique<test::ChildProcess>(std::vector<std::string>{TESTHOST_PATH}));
    std::vector<pid_t> helpers;
    for (auto& host : hosts) helpers.push_back(helperOf(host->pid()));
    for (size_t i = 0; i < helpers.size(); ++i) {
        ASSERT_NE(helpers[i], 0) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(helpers[i], helpers[j]);
    }
    // Attached: all outlive several ticks of their watch.
    std::this_thread::sleep_for(1500ms);
    for (pid_t helper : helpers) EXPECT_EQ(kill(helper, 0), 0) << helper;
    // A host killed by a signal: its helper ends at its next tick; the others stay.
    kill(hosts[0]->pid(), SIGKILL);
    EXPECT_TRUE(endsWithin(helpers[0], 3s));
    EXPECT_EQ(kill(helpers[1], 0), 0);
    // A host whose calling thread ended while the process runs on.
    test::ChildProcess threadHost({TESTHOST_PATH, "thread"});
    const pid_t threadHelper = helperOf(threadHost.pid());
    ASSERT_NE(threadHelper, 0);
    EXPECT_TRUE(endsWithin(threadHelper, 3s));
    EXPECT_EQ(kill(threadHost.pid(), 0), 0);
}

TEST(HelperStart, OtherHostsStartingMeanwhileDoNotLoseUsOurHelper) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Other hosts share the user's start-up semaphore: their helpers release
    // it (before ours has a window), and their bridges take the count ours gives.
    auto startup = vx::NamedSemaphore::create(qrn::kStartupSemaphore, 0);
    ASSERT_TRUE(startup);
    for (bool taking : {false, true}) {
        std::atomic<bool> starting{true};
        std::thread others([&] {
            while (starting) {
                if (taking) {
                    startup->wait(1);
                } else {
                    startup->release(1);
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
        const auto before = childrenOf(getpid());
        const auto start = Clock::now();
        QRN32_Init(44);
        starting = false;
        others.join();
        EXPECT_LT(Clock::now() - start, 2s) << taking;
        const pid_t helper = helperOf(getpid(), before);
        ASSERT_NE(helper, 0) << taking;
        EXPECT_EQ(QRN32_vxaviSize(100), -1) << taking;  // found: it answers
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(kill(helper, 0), 0) << taking;  // attached: it outlives its first tick
    }
}

TEST(HelperStart, AFolderTakenByAnotherUserDoesNotStopTheStart) {
    if (getuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
    // Another user made /tmp/vexa-UID before this user's first host ran.
    const uid_t user = 65533;
    const std::string squatted = "/tmp/vexa-" + std::to_string(user);
    std::filesystem::remove_all(squatted);
    ASSERT_EQ(mkdir(squatted.c_str(), 0700), 0);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("VX_RUNTIME_DIR");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    test::ChildProcess host({TESTHOST_PATH, "as", std::to_string(user)});
    const int status = host.waitFor(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The helper ends at its next tick; then the folders go.
    for (auto end = Clock::now() + 3s; Clock::now() < end && waitpid(-1, nullptr, WNOHANG) >= 0;)
        std::this_thread::sleep_for(10ms);
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind("vexa-" + std::to_string(user), 0) == 0)
            std::filesystem::remove_all(entry.path());
}

// ---- video requests ----

using Video = Host;

TEST_F(Video, SlotsNeverOpenedAndOutsideTheRangeAnswerTheirFailure) {
    EXPECT_EQ(QRN32_vxaviSize(100), -1);
    EXPECT_EQ(QRN32_vxaviSize(-1), -1);
    EXPECT_EQ(QRN32_vxaviClose(3), -1);
    EXPECT_EQ(QRN32_vxaviClose(100), -1);
    EXPECT_EQ(QRN32_vxaviOpenAs(-1, patternVideo().c_str(), 0, 0, "", "", 0), -1);
    EXPECT_EQ(QRN32_vxaviOpenAs(100, patternVideo().c_str(), 0, 0, "", "", 0), -1);
    EXPECT_EQ(QRN32_vxaviOpenAs(7, path("missing.avi").c_str(), 0, 0, "", "", 0), -1);
    EXPECT_EQ(QRN32_CommDlgExtendedError(), 0);
    // No device context: an all-zero record for slot 0, which holds no control.
    EXPECT_EQ(QRN32_vxaviDraw(3, 0, 5, 0, 0, 10, 10, 0), 0);
}

TEST_F(Video, PathsTooLongForTheirRecordAreRefusedAndClosedSlotsHaveNoSize) {
    // A path of 259 characters fits the record; a longer one would reach the
    // helper cut to 259 and name another file: this one, which is not opened.
    const std::string full = m_dir + "/" + std::string(258 - m_dir.size(), 'p');
    ASSERT_EQ(full.size(), 259u);
    std::filesystem::copy_file(patternVideo(), full);
    EXPECT_EQ(QRN32_vxaviOpenAs(6, (full + "-and-more").c_str(), 0, 0, "", "", 0), -1);
    EXPECT_EQ(QRN32_vxaviSize(6), -1);  // nothing reached the helper: no control
    EXPECT_EQ(QRN32_vxaviWriteOpen((full + ".avi").c_str(), 8, 8, 1, 25), -1);
    ASSERT_EQ(QRN32_vxaviOpenAs(6, full.c_str(), 0, 0, "", "", 0), 0);
    EXPECT_EQ(QRN32_vxaviSize(6), 60 << 16 | 80);
    // Closed, the slot keeps its control, which has no frame size.
    EXPECT_EQ(QRN32_vxaviClose(6), 0);
    EXPECT_EQ(QRN32_vxaviSize(6), 0);
}

TEST_F(Video, AFrameIsDrawnIntoTheHostWindowInsideTheClipOnly) {
    ASSERT_EQ(QRN32_vxaviOpenAs(3, patternVideo().c_str(), 0, 0, "", "", 0), 0);
    EXPECT_EQ(QRN32_vxaviSize(3), 60 << 16 | 80);
    HostWindow window(160, 120);
    const vx::gdi::WindowDc windowDc(window.hwnd());
    const HDC dc = windowDc.get();
    const int left = 30, top = 20;
    const std::vector<RECT> clip = {{20, 25, 70, 50}, {60, 55, 150, 100}};
    HRGN region = regionOf(clip);
    ASSERT_EQ(QRN32_vxaviDraw(3, dc, 42, left, top, 80, 60, region), 0);
    auto expected = [&](int x, int y) {
        const bool drawn =
            x >= left && x < left + 80 && y >= top && y < top + 60 && inside(clip, x, y);
        return drawn ? patternPixel(42, x - left, y - top) : HostWindow::kBackground;
    };
    EXPECT_EQ(window.wrongPixels(expected), 0);

    // 254 rectangles fill the record's region area and are sent; 255 are not,
    // and the helper draws unclipped.
    for (size_t count : {size_t(254), size_t(255)}) {
        std::vector<RECT> many = clip;
        while (many.size() < count) {
            const LONG i = LONG(many.size());
            many.push_back(RECT{155, i % 100, 156, i % 100 + 1});  // outside the picture
        }
        HRGN big = regionOf(many);
        window.clear();
        ASSERT_EQ(QRN32_vxaviDraw(3, dc, 7, left, top, 80, 60, big), 0);
        const bool clipped = count == 254;
        EXPECT_EQ(window.wrongPixels([&](int x, int y) {
            const bool in = x >= left && x < left + 80 && y >= top && y < top + 60;
            return in && (!clipped || inside(clip, x, y)) ? patternPixel(7, x - left, y - top)
                                                          : HostWindow::kBackground;
        }),
                  0)
            << count;
        DeleteObject(big);
    }
    DeleteObject(region);
    EXPECT_EQ(QRN32_vxaviClose(3), 0);
}

TEST_F(Video, TwoHostThreadsDrawingAtOnceBothFinish) {
    // The helper, waiting for one host thread's window facts, serves the other
    // thread's draw, which asks for its own on the same connection.
    ASSERT_EQ(QRN32_vxaviOpenAs(3, patternVideo().c_str(), 0, 0, "", "", 0), 0);
    HostWindow first(80, 60), second(80, 60, 100);
    auto drawMany = [](HWND window, int start) {
        const vx::gdi::WindowDc dc(window);
        for (int n = 0; n < 200; ++n)
            QRN32_vxaviDraw(3, dc.get(), (start + n) % 50, 0, 0, 80, 60, 0);
    };
    auto a = std::async(std::launch::async, drawMany, first.hwnd(), 0);
    auto b = std::async(std::launch::async, drawMany, second.hwnd(), 25);
    if (a.wait_for(60s) != std::future_status::ready ||
        b.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "a draw never returned";
        std::fflush(stdout);
        std::_Exit(1);  // the threads cannot be joined
    }
    // Each window shows the last frame its thread drew.
    EXPECT_EQ(first.wrongPixels([](int x, int y) { return patternPixel(199 % 50, x, y); }), 0);
    EXPECT_EQ(second.wrongPixels([](int x, int y) { return patternPixel(224 % 50, x, y); }), 0);
}

TEST_F(Video, AStillImageIsReopenedWithTheFrameAsItsSubFrame) {
    test::writePages(path("pages.tif"), {0x110000, 0x002200, 0x000033});
    ASSERT_EQ(QRN32_vxaviOpenAs(5, path("pages.tif").c_str(), 0, 0, "", "", 0), 0);
    HostWindow window(16, 16);
    const vx::gdi::WindowDc windowDc(window.hwnd());
    const HDC dc = windowDc.get();
    for (int page : {2, 0, 1}) {
        ASSERT_EQ(QRN32_vxaviDraw(5, dc, page, 0, 0, 4, 4, 0), 0);
        const uint32_t colour = std::vector<uint32_t>{0x110000, 0x002200, 0x000033}[size_t(page)];
        EXPECT_EQ(window.wrongPixels([&](int x, int y) {
            return x < 4 && y < 4 ? colour : HostWindow::kBackground;
        }),
                  0)
            << page;
    }
}

TEST_F(Video, FramesAppendedByTheHostAreTheFramesOfTheFile) {
    const std::string out = path("written.avi");
    ASSERT_EQ(QRN32_vxaviWriteOpen(out.c_str(), 64, 48, 1, 25), 0);
    // Three 32-bit frames and a 24-bit one, each of its own pattern of flat
    // 8 × 8 blocks: the writer's default coder (MS Video 1, 15-bit colour)
    // keeps flat blocks to within its colour steps of 8.
    auto pixel = [](int n, int x, int y) {
        return uint32_t((n * 40) % 256) << 16 | uint32_t((x / 8) * 32 % 256) << 8 |
               uint32_t((y / 8) * 40 % 256);
    };
    for (int n = 0; n < 4; ++n) {
        const int bits = n == 3 ? 24 : 32;
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{40, 64, 48, 1, WORD(bits), BI_RGB, 0, 0, 0, 0, 0};
        void* data = nullptr;
        HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &data, 0, 0);
        ASSERT_NE(bitmap, 0u);
        const size_t stride = vx::gdi::dibStride(64, bits);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Rows are bottom-up.
                uint8_t* p =
                    static_cast<uint8_t*>(data) + size_t(47 - y) * stride + size_t(x * bits / 8);
                const uint32_t c = pixel(n, x, y);
                p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
            }
        EXPECT_EQ(QRN32_vxaviWriteAppendFrame(bitmap, 0, 0), 0);
        DeleteObject(bitmap);
    }
    EXPECT_EQ(QRN32_vxaviWriteAppendFrame(0, 0, 0), -1);
    EXPECT_EQ(QRN32_vxaviWriteClose(), 0);
    constexpr int kCoderStep = 8;
    const std::string raw = out + ".rgb";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -i '" + out + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'")
                        .c_str()),
        0);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size_t(4 * 64 * 48 * 3));
    int wrong = 0;
    for (int n = 0; n < 4; ++n)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) +
                                ((size_t(n) * 48 + size_t(y)) * 64 + size_t(x)) * 3;
                const uint32_t want = pixel(n, x, y);
                const bool close = std::abs(p[0] - int(want >> 16 & 255)) <= kCoderStep &&
                                   std::abs(p[1] - int(want >> 8 & 255)) <= kCoderStep &&
                                   std::abs(p[2] - int(want & 255)) <= kCoderStep;
                const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (!close && ++wrong < 4)
                    ADD_FAILURE() << "frame " << n << " pixel " << x << ", " << y << ": "
                                  << std::hex << got;
            }
    EXPECT_EQ(wrong, 0);
}

// ---- what the helper refuses, and a helper that dies ----

// Image channels through the bridge: a stack of three layers drawn into a
// host window shows the composite the control's picture members make of
// them in the channels' order, pixel for pixel.
TEST_F(Video, AChannelStackIsDrawnAsThePictureMembersMakeIt) {
    constexpr int kW = 80, kH = 60;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(path("layer" + std::to_string(i) + ".bmp"));
        test::writeBmp24(files.back(), kW, kH, [i](int x, int y) {
            return test::Bgr{uint8_t(x * 3 + 50 * i), uint8_t(y * 4), uint8_t(220 - 70 * i)};
        });
    }
    std::vector<qrn::ChannelEntry> entries(3);
    const int16_t opacities[] = {100, 60, 40};
    for (size_t i = 0; i < entries.size(); ++i) {
        std::strncpy(entries[i].path, files[i].c_str(), sizeof entries[i].path - 1);
        entries[i].enabled = 1;
        entries[i].opacity = opacities[i];
    }
    constexpr LONG kLightness = 0, kContrast = 1, kGamma = 2, kTint = 0x40A060;
    entries[0].contrast = 25;
    entries[1].gamma = 20;
    entries[1].tint = kTint;
    entries[2].lightness = -15;
    HostWindow window(160, 120);
    const vx::gdi::WindowDc windowDc(window.hwnd());
    const HDC dc = windowDc.get();
    const int left = 40, top = 30;
    ASSERT_EQ(QRN32_vxaviChannelDraw(entries.data(), 3, dc, left, top, kW, kH, 0, "", "", 0), 0);

    // The same stack made here with a control of our own (the files are of
    // 24 bits: no conversions).
    auto control = qrn::helper::CVxAVI::create(Constructor, 1);
    ASSERT_TRUE(control);
    auto read = [&](const std::string& file) {
        EXPECT_EQ(control->AVIOpenAs(file, 0, 4), 0);
        return control->PicturePart(0, 100, 0, 0, 0, 0);
    };
    auto blend = [&](const vx::ComPtr<IUnknown>& below, const vx::ComPtr<IUnknown>& above,
                     LONG alpha) {
        return control->PictureBlendAlpha(below.get(), above.get(), 0, 0, 0, 0, 0, 0, 0, 0, alpha);
    };
    const auto bottom = control->PictureAdjust(read(files[0]).get(), kContrast, 25);
    const auto middle =
        control->PictureTint(control->PictureAdjust(read(files[1]).get(), kGamma, 20).get(), kTint);
    const auto upper = control->PictureAdjust(read(files[2]).get(), kLightness, -15);
    const std::vector<uint8_t> want =
        test::picturePixels(blend(blend(bottom, middle, 153), upper, 102).get());
    ASSERT_EQ(want.size(), size_t(kW * kH * 4));
    EXPECT_EQ(window.wrongPixels([&](int x, int y) {
        if (x < left || x >= left + kW || y < top || y >= top + kH) return HostWindow::kBackground;
        const uint8_t* p = &want[(size_t(y - top) * kW + size_t(x - left)) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }),
              0);
    EXPECT_EQ(QRN32_vxaviChannelSize(entries.data(), 3, "", "", 0), kH << 16 | kW);
    // A count beyond the helper's channels reads no more of the host's array
    // than those (here all there is); a negative count is refused.
    entries.resize(qrn::kChannelCount);
    EXPECT_EQ(QRN32_vxaviChannelSize(entries.data(), 1000000, "", "", 0), kH << 16 | kW);
    EXPECT_EQ(QRN32_vxaviChannelSize(entries.data(), -1, "", "", 0), -1);
    EXPECT_EQ(QRN32_vxaviChannelDraw(entries.data(), -5, dc, left, top, kW, kH, 0, "", "", 0), -1);
}

using Robustness = Host;

TEST_F(Robustness, TheHelperRefusesUnknownKindsAndRecordsThatLie) {
    const HWND helper = test::firstWindowOf(DWORD(m_helper));
    ASSERT_NE(helper, 0u);
    auto send = [&](uint32_t kind, const void* data, size_t size) {
        COPYDATASTRUCT copy{kind, DWORD(size), const_cast<void*>(data)};
        return SendMessage(helper, WM_COPYDATA, 42, reinterpret_cast<LPARAM>(&copy));
    };
    std::vector<uint8_t> zeros(8192);
    EXPECT_EQ(send(999, zeros.data(), 404), 0);
    EXPECT_EQ(send(1006, zeros.data(), 404), 0);
    // Records shorter than their kind's.
    ASSERT_EQ(QRN32_vxaviOpenAs(9, patternVideo().c_str(), 0, 0, "", "", 0), 0);
    EXPECT_EQ(send(qrn::CD_OPENAS, zeros.data(), qrn::kOpenAsRecordSize - 1), 0);
    EXPECT_EQ(send(qrn::CD_DRAW, zeros.data(), 100), 0);
    EXPECT_EQ(send(qrn::CD_WRITEOPEN, zeros.data(), 10), 0);
    EXPECT_EQ(send(qrn::CD_CHANNELSIZE, zeros.data(), qrn::kChannelRecordSize - 1), 0);
    // An appended frame whose header promises more rows than came.
    const std::string out = path("lying.avi");
    ASSERT_EQ(QRN32_vxaviWriteOpen(out.c_str(), 8, 8, 1, 25), 0);
    qrn::AppendFrameHeader header{40, 8, 8, 1, 32, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> record(qrn::kAppendFrameHeaderSize + 8 * 4 * 4);
    std::memcpy(record.data(), &header, sizeof header);
    EXPECT_EQ(send(qrn::CD_APPENDFRAME, record.data(), record.size()), 0);
    record.resize(qrn::kAppendFrameHeaderSize + 8 * 8 * 4);
    EXPECT_EQ(send(qrn::CD_APPENDFRAME, record.data(), record.size()), 1);
    EXPECT_EQ(QRN32_vxaviWriteClose(), 0);
    // Still serving.
    EXPECT_EQ(QRN32_vxaviSize(9), 60 << 16 | 80);
}

TEST_F(Robustness, AHostKilledWhileItsDrawIsInFlightLeavesNothingRunning) {
    test::ChildProcess host({TESTHOST_PATH, "draw", patternVideo()});
    const pid_t helper = helperOf(host.pid());
    ASSERT_NE(helper, 0);
    std::this_thread::sleep_for(500ms);  // drawing, one request after another
    ASSERT_EQ(host.waitFor(0ms), -1) << "the host stopped drawing";
    kill(host.pid(), SIGKILL);
    EXPECT_TRUE(endsWithin(helper, 3s));
}

// The descriptor by which a process holds the file-dialog block: an anonymous
// memory file of that name; -1 when it holds none.
int blockDescriptor(pid_t process) {
    const std::string wanted = "/memfd:" + std::string(qrn::kSharedBlockName);
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with(wanted))
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// The bridge's file-dialog block, mapped once more.
std::unique_ptr<vx::SharedMemory> bridgeBlock() {
    const int descriptor = blockDescriptor(getpid());
    return descriptor < 0 ? nullptr
                          : vx::SharedMemory::adopt(dup(descriptor), qrn::kSharedBlockSize);
}

TEST_F(Robustness, TheUsersNamedObjectsAreHisAlone) {
    const std::string uid = std::to_string(getuid());
    const std::string name = "/dev/shm/sem." + std::string(qrn::kStartupSemaphore) + "." + uid;
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_uid, getuid()) << name;
    // The file-dialog block has no name another process could take first: an
    // object made in its old place, open to everyone, takes nothing away.
    const std::string squatted = "/dev/shm/" + std::string(qrn::kSharedBlockName) + "." + uid;
    std::filesystem::remove(squatted);
    {
        std::ofstream squat(squatted);
        squat << "taken";
    }
    chmod(squatted.c_str(), 0666);
    test::ChildProcess host({TESTHOST_PATH, "fileinfo"});
    EXPECT_EQ(host.waitFor(20s), 0);
    std::filesystem::remove(squatted);
}

TEST_F(Robustness, AnExportThatRunsOutOfMemoryAnswersItsFailureValue) {
    // The exception of the failed allocation stays inside the bridge: the host
    // gets -1 and goes on (it used to be ended by std::terminate).
    test::ChildProcess host({TESTHOST_PATH, "starved"});
    const int status = host.waitFor(60s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Robustness, NoOtherProcessCanCutTheDialogBlockShort) {
    // A process of the same user that reaches the block (here through this
    // process's descriptors) cannot shrink it under the mappings: reading and
    // writing file information go on.
    const int found = blockDescriptor(getpid());
    ASSERT_GE(found, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(found);
    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(ftruncate(other, 0), 0);
    close(other);
    qrn::FileInfoRecord info{};
    std::strcpy(info.path, "/videos/kept.avi");
    QRN32_SetFileInfo(&info);
    qrn::FileInfoRecord back{};
    QRN32_GetFileInfo(&back);
    EXPECT_STREQ(back.path, "/videos/kept.avi");
    // The helper was handed the block: it has it mapped.
    std::ifstream maps("/proc/" + std::to_string(m_helper) + "/maps");
    const std::string mappings{std::istreambuf_iterator<char>(maps), {}};
    EXPECT_NE(mappings.find("memfd:" + std::string(qrn::kSharedBlockName)), std::string::npos);
}

TEST_F(Robustness, ADeadHelperFailsRequestsAtOnce) {
    ASSERT_EQ(QRN32_vxaviOpenAs(4, patternVideo().c_str(), 0, 0, "", "", 0), 0);
    // A request in flight when the helper dies returns with the failure value.
    ASSERT_EQ(kill(m_helper, SIGSTOP), 0);
    // Stopped once all of it is, its port's thread too (until then that
    // thread may still answer).
    siginfo_t stop{};
    ASSERT_EQ(waitid(P_PID, id_t(m_helper), &stop, WSTOPPED), 0);
    std::atomic<int32_t> answer{12345};
    std::thread request([&] { answer = QRN32_vxaviSize(4); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(answer.load(), 12345);  // waiting for the stopped helper
    const auto start = Clock::now();
    kill(m_helper, SIGKILL);
    request.join();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(endsWithin(m_helper, 5s));
    EXPECT_EQ(QRN32_vxaviOpenAs(4, patternVideo().c_str(), 0, 0, "", "", 0), -1);
    EXPECT_EQ(QRN32_vxaviSize(4), 0);
    EXPECT_EQ(QRN32_vxaviClose(4), 0);
    // A stale count on the start-up semaphore does not make the next start
    // look for the window before the helper made it.
    auto startup = vx::NamedSemaphore::create(qrn::kStartupSemaphore, 0);
    ASSERT_TRUE(startup);
    startup->release(1);
    const auto before = childrenOf(getpid());
    QRN32_Init(43);
    ASSERT_NE(helperOf(getpid(), before), 0);
    EXPECT_EQ(QRN32_vxaviSize(100), -1);  // the new helper answers
}

// ---- the file-dialog block, as the bridge writes and reads it ----

class DialogBlock : public Host {
protected:
    void SetUp() override {
        Host::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_memory = bridgeBlock();
        ASSERT_TRUE(m_memory);
        m_block = static_cast<qrn::SharedDialogBlock*>(m_memory->data());
    }
    std::unique_ptr<vx::SharedMemory> m_memory;
    qrn::SharedDialogBlock* m_block = nullptr;
};

TEST_F(DialogBlock, RequestsAreCopiedIntoTheirAreasCutToFit) {
    // A filter list of exactly 4094 bytes before its closing NULs is kept
    // whole; one byte more is cut there; both end with two NULs.
    for (size_t content : {size_t(4094), size_t(4095)}) {
        std::string list = "Videos";
        list += '\0';
        list += std::string(content - list.size(), '*');
        list += std::string(2, '\0');
        QRN32_OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = list.data();
        const std::string title(300, 't');
        ofn.lpstrTitle = title.c_str();
        EXPECT_EQ(QRN32_GetOpenFileName(&ofn, 0x1234, 1), 0);
        EXPECT_EQ(std::memcmp(m_block->filter, list.data(), 4094), 0);
        EXPECT_EQ(m_block->filter[4094], 0);
        EXPECT_EQ(m_block->filter[4095], 0);
        EXPECT_EQ(std::string(m_block->title), std::string(255, 't'));
        EXPECT_EQ(m_block->notifyWindow, 0x1234u);
        EXPECT_EQ(m_block->infoFlag, 1);
        EXPECT_EQ(m_block->saveDialog, 0);
    }
    // No filter: an empty area. A save request is one, the next open is not.
    QRN32_OPENFILENAME plain{};
    EXPECT_EQ(QRN32_GetSaveFileName(&plain, 0, 0), 0);
    EXPECT_EQ(m_block->filter[0], 0);
    EXPECT_EQ(m_block->saveDialog, 1);
    EXPECT_EQ(QRN32_GetOpenFileName(&plain, 0, 0), 0);
    EXPECT_EQ(m_block->saveDialog, 0);
}

// The host's buffers that come with their sizes are read within them, ended
// or not: here each ends where the memory does.
TEST_F(DialogBlock, BuffersAreReadNoFurtherThanTheirSizes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* memory = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    char* end = memory + page;  // the first byte that cannot be read
    std::memset(end - 8, 'F', 8);
    std::memset(end - 24, 'T', 4);
    std::memcpy(end - 16, "Mine\0*.m\0", 8);  // a list cut before its closing NULs
    QRN32_OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = end - 8;
    ofn.nMaxFile = 8;
    ofn.lpstrFileTitle = end - 24;
    ofn.nMaxFileTitle = 4;
    ofn.lpstrCustomFilter = end - 16;
    ofn.nMaxCustFilter = 8;
    EXPECT_EQ(QRN32_GetOpenFileName(&ofn, 0, 0), 0);
    EXPECT_STREQ(m_block->file, "FFFFFFF");  // what fits with its NUL
    EXPECT_STREQ(m_block->fileTitle, "TTT");
    EXPECT_EQ(std::memcmp(m_block->customFilter, "Mine\0*.m\0\0", 10), 0);
    munmap(memory, 2 * page);
}

TEST_F(DialogBlock, FileInformationLivesUntilTheNextRequest) {
    qrn::FileInfoRecord info{};
    qrn::copyText(info.path, sizeof info.path, "/data/run.avi");
    qrn::copyText(info.project, sizeof info.project, "Project X");
    QRN32_SetFileInfo(&info);
    QRN32_SetFileInfo(nullptr);  // empties the path only
    qrn::FileInfoRecord back{};
    QRN32_GetFileInfo(&back);
    EXPECT_EQ(back.path[0], 0);
    EXPECT_STREQ(back.project, "Project X");
    QRN32_OPENFILENAME ofn{};
    QRN32_GetOpenFileName(&ofn, 0, 1);  // every request starts from an empty block
    QRN32_GetFileInfo(&back);
    EXPECT_STREQ(back.project, "");
}

TEST_F(DialogBlock, ResultsComeBackAsTheDialogLeftThem) {
    QRN32_OPENFILENAME ofn{};
    QRN32_GetOpenFileName(&ofn, 0, 0);
    // As a dialog leaves a multiple selection: the folder, the names, two NULs.
    const char selection[] = "/data\0a.avi\0bb.avi\0";
    std::memcpy(m_block->file, selection, sizeof selection);
    m_block->flags = int32_t(QRN32_OFN_ALLOWMULTISELECT);
    m_block->fileOffset = 6;
    qrn::copyText(m_block->fileTitle, sizeof m_block->fileTitle, "a.avi");
    char file[64];
    std::memset(file, 'x', sizeof file);
    char title[4];
    QRN32_OPENFILENAME back{};
    QRN32_GetOFN(&back, file, sizeof file, title, sizeof title, nullptr, 0);
    EXPECT_EQ(std::memcmp(file, selection, sizeof selection), 0);
    EXPECT_STREQ(title, "a.a");  // cut to the buffer
    EXPECT_EQ(back.Flags, QRN32_OFN_ALLOWMULTISELECT);
    EXPECT_STREQ(back.lpstrFile, "/data");  // the bridge's view of the block
    EXPECT_EQ(back.lpstrFilter, nullptr);   // an empty area is no list
    // A buffer too small for all names still ends with two NULs.
    char small[10];
    QRN32_GetOFN(nullptr, small, sizeof small, nullptr, 0, nullptr, 0);
    EXPECT_EQ(std::memcmp(small, "/data\0a.\0\0", 10), 0);
    // One file chosen, multiple selection allowed: the path alone.
    qrn::copyText(m_block->file, sizeof m_block->file, "/data/a.avi");
    m_block->fileOffset = 6;
    QRN32_GetOFN(nullptr, file, sizeof file, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(file, "/data/a.avi");
    // The custom filter: its name and the pattern the dialog kept, both,
    // cut to the buffer and ending with two NULs.
    std::memcpy(m_block->customFilter, "Mine\0*.avi;*.mp4\0", 18);
    char custom[32];
    std::memset(custom, 'x', sizeof custom);
    QRN32_GetOFN(nullptr, nullptr, 0, nullptr, 0, custom, sizeof custom);
    EXPECT_EQ(std::memcmp(custom, "Mine\0*.avi;*.mp4\0\0", 19), 0);
    char cut[10];
    QRN32_GetOFN(nullptr, nullptr, 0, nullptr, 0, cut, sizeof cut);
    EXPECT_EQ(std::memcmp(cut, "Mine\0*.a\0\0", 10), 0);
}

// ---- the file dialog, shown by the helper over the host's window ----

using HelperFileDialog = Host;

// The notices the host's notification window gets; on a selection notice the
// host stores its information about the file, as a host does.
struct HostNotices {
    UINT message = RegisterWindowMessage(qrn::kFileInfoMessage);
    std::vector<WPARAM> seen;
    static LRESULT proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
        auto* self = static_cast<HostNotices*>(GetWindowUserData(hwnd));
        if (!self || message != self->message) return 0;
        self->seen.push_back(wParam);
        if (wParam == 0) {
            qrn::FileInfoRecord info{};
            QRN32_GetFileInfo(&info);
            qrn::copyText(info.project, sizeof info.project, "Run 7");
            QRN32_SetFileInfo(&info);
        }
        return 0;
    }
};

// How long the dialog may take to show and to answer on a loaded machine
// (the test goes on as soon as it has).
constexpr auto kDialogAnswerLimit = std::chrono::seconds(60);

TEST_F(HelperFileDialog, AFileTypedIntoTheHelpersDialogReachesTheHost) {
    if (test::commandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    std::ofstream(path("clip.avi")) << "x";
    constexpr int kOwnerLeft = 400;
    HostWindow owner(320, 240, kOwnerLeft);
    HostNotices notices;
    const HWND notify = CreateMessageWindow(&HostNotices::proc, &notices);
    const std::string filter = std::string("Videos") + '\0' + "*.avi" + '\0' + '\0';
    QRN32_OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner.hwnd();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrInitialDir = m_dir.c_str();
    ofn.lpstrTitle = "Pick a clip";
    ASSERT_EQ(QRN32_GetOpenFileName(&ofn, notify, 1), 0);
    // The host goes on serving its windows while the helper shows the dialog.
    std::string window;
    for (auto end = Clock::now() + kDialogAnswerLimit; window.empty() && Clock::now() < end;) {
        PumpMessages(50);
        window =
            test::commandOutput("xdotool search --onlyvisible --name '^Pick a clip$' 2>/dev/null");
        window = window.substr(0, window.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no dialog";
    // Just inside the host's owner window.
    const std::string geometry = test::commandOutput("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Position: " + std::to_string(kOwnerLeft + 4) + ",4 "),
              std::string::npos)
        << geometry;
    PumpMessages(200);
    // Typed as a user does: a path starts the location entry; Return opens.
    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + window + " type --delay 10 '" +
                           path("clip.avi") + "' 2>/dev/null")
                              .c_str()),
              0);
    PumpMessages(300);
    EXPECT_EQ(std::system("xdotool key Return 2>/dev/null"), 0);
    for (auto end = Clock::now() + kDialogAnswerLimit;
         Clock::now() < end &&
         std::find(notices.seen.begin(), notices.seen.end(), 1u) == notices.seen.end();)
        PumpMessages(50);
    ASSERT_FALSE(notices.seen.empty());
    EXPECT_EQ(notices.seen.back(), 1u);  // confirmed
    char file[512] = {};
    QRN32_GetOFN(nullptr, file, sizeof file, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(file, path("clip.avi").c_str());
    EXPECT_EQ(QRN32_CommDlgExtendedError(), 0);
    DestroyWindow(notify);
}

// ---- the folder chooser ----

using FolderChooser = Host;

struct ChooserSeen {
    int x = 0, y = 0, width = 0, height = 0;
    bool shown = false;
    GtkResponseType response;
};

// Runs inside the chooser's own loop: notes where it is, then answers it.
gboolean answerChooser(gpointer data) {
    auto* seen = static_cast<ChooserSeen*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
        gtk_window_get_position(GTK_WINDOW(w->data), &seen->x, &seen->y);
        gtk_window_get_size(GTK_WINDOW(w->data), &seen->width, &seen->height);
        seen->shown = true;
        gtk_dialog_response(GTK_DIALOG(w->data), seen->response);
    }
    g_list_free(windows);
    return seen->shown ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(FolderChooser, ItsCentreFollowsSpreadAndPositionAndItAnswersTheFolder) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Spread 0 and position 5 count as 1 and 3: three quarters across the
    // screen, half way down.
    ChooserSeen seen;
    seen.response = GTK_RESPONSE_CANCEL;
    char folder[260];
    qrn::copyText(folder, sizeof folder, m_dir.c_str());
    g_timeout_add(200, answerChooser, &seen);
    EXPECT_EQ(QRN32_GetDirectoryName(folder, 0, "Choose", 0, 5), 0);
    ASSERT_TRUE(seen.shown);
    // Centres in whole pixels, one off at most.
    EXPECT_LE(std::abs(seen.x + seen.width / 2 - kScreenWidth * 3 / 4), 1);
    EXPECT_LE(std::abs(seen.y + seen.height / 2 - kScreenHeight / 2), 1);
    EXPECT_EQ(std::string(folder), m_dir);  // cancelled: the buffer stays
    // Spread 3, position 1: one sixth across. Confirmed: the folder it shows.
    seen = ChooserSeen{};
    seen.response = GTK_RESPONSE_ACCEPT;
    g_timeout_add(200, answerChooser, &seen);
    EXPECT_EQ(QRN32_GetDirectoryName(folder, 0, "Choose", 3, 1), 1);
    EXPECT_LE(std::abs(seen.x + seen.width / 2 - kScreenWidth / 6), 1);
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(m_dir));
}

// ---- the reference host's viewer, driven by key presses ----

using Viewer = Host;

// The title of a window of the display, or "" when there is none.
std::string titleOf(const std::string& window) {
    std::string t = test::commandOutput("xdotool getwindowname " + window + " 2>/dev/null");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

// Pixel (x, y) of an X11 window as 0x00RRGGBB.
uint32_t windowPixel(uint32_t window, int x, int y) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const uint32_t p = test::windowPixels(c, window, x, y, 1, 1)[0];
    xcb_disconnect(c);
    return p;
}

TEST_F(Viewer, KeysStepThroughTheFileAndTheWindowShowsTheFrameAsked) {
    if (test::commandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    test::ChildProcess viewer({KESTROM_DEMO_PATH, "view", patternVideo()});
    std::string window;
    for (auto end = Clock::now() + 10s; window.empty() && Clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        window = test::commandOutput("xdotool search --name '^kestrom-demo - frame' 2>/dev/null");
        window = window.substr(0, window.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no viewer window";
    const auto id = uint32_t(std::stoul(window));
    // The frame a title names, -1 for none.
    auto titleFrame = [&] {
        const std::string title = titleOf(window);
        const std::string prefix = "kestrom-demo - frame ";
        return title.rfind(prefix, 0) == 0 ? std::atoi(title.c_str() + prefix.size()) : -1;
    };
    // Waits for the title to name the frame, then for two pixels of it to be drawn.
    auto shows = [&](int frame, int scale) {
        const std::string want = "kestrom-demo - frame " + std::to_string(frame) + " of 50";
        std::string title;
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms))
            if ((title = titleOf(window)).rfind(want, 0) == 0) break;
        EXPECT_EQ(title.rfind(want, 0), 0u) << title;
        auto drawn = [&] {
            return windowPixel(id, 0, 0) == patternPixel(frame, 0, 0) &&
                   windowPixel(id, 10 * scale, 20 * scale) == patternPixel(frame, 10, 20);
        };
        for (auto end = Clock::now() + 10s; !drawn() && Clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(windowPixel(id, 0, 0), patternPixel(frame, 0, 0)) << frame;
        EXPECT_EQ(windowPixel(id, 10 * scale, 20 * scale), patternPixel(frame, 10, 20)) << frame;
    };
    auto key = [&](const char* keys) {
        std::system(("xdotool key --window " + window + " " + keys + " 2>/dev/null").c_str());
    };
    shows(0, 1);
    struct Step {
        const char* keys;
        int frame;
    };
    for (const Step& s :
         {Step{"Right Right", 2}, Step{"Next", 12}, Step{"End", 49}, Step{"Left", 48},
          Step{"Prior", 38}, Step{"Home", 0}, Step{"Left Prior", 0}}) {
        key(s.keys);
        shows(s.frame, 1);
    }
    // Twice the size: the frame is drawn again, stretched to the window.
    std::system(("xdotool windowsize " + window + " 160 120 2>/dev/null").c_str());
    key("Right");
    shows(1, 2);
    // Space plays at the file's rate until space again: the frames go on by
    // themselves, and once stopped, a step shows the frame after the last.
    key("space");
    int reached = 1;
    for (auto end = Clock::now() + 20s; reached < 10 && Clock::now() < end;)
        reached = std::max(reached, titleFrame());
    EXPECT_GE(reached, 10) << "playing did not go on by itself";
    key("space");
    int last = titleFrame();
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
        std::this_thread::sleep_for(200ms);  // two titles this far apart agree: stopped
        const int now = titleFrame();
        if (now == last) break;
        last = now;
    }
    ASSERT_GE(last, 10);
    key("Right");
    shows(std::min(last + 1, 49), 2);
    key("q");
    const int status = viewer.waitFor(5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
