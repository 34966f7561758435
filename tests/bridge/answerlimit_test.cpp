// A helper that stops answering (stopped by a signal, as a debugger or a
// job control would) must not hold the host: every request fails once the
// answer limit is over, with the value the export has for no helper.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qrn/qrn32.h"
#include "threadwindows.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The answer limit of these tests, and the bound within which a request must
// have failed: far above the limit, and far below waiting for ever.
constexpr const char* kAnswerLimitMs = "300";
constexpr auto kFailBound = 10s;

// The children of this process whose main thread has a window: its helpers.
pid_t helperOfThisProcess() {
    const std::string tasks = "/proc/self/task";
    for (auto end = Clock::now() + kFailBound; Clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        if (DIR* dir = opendir(tasks.c_str())) {
            pid_t found = 0;
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream list(tasks + "/" + e->d_name + "/children");
                for (pid_t child; !found && list >> child;)
                    if (test::firstWindowOf(DWORD(child))) found = child;
            }
            closedir(dir);
            if (found) return found;
        }
    }
    return 0;
}

struct Request {
    const char* name;
    std::function<int32_t()> call;
    int32_t failure;  // the export's value for no helper
};

TEST(StoppedHelper, EveryRequestFailsOnceTheAnswerLimitIsOver) {
    setenv("VX_HELPER_ANSWER_LIMIT_MS", kAnswerLimitMs, 1);
    QRN32_Init(46);
    const pid_t helper = helperOfThisProcess();
    ASSERT_NE(helper, 0);
    ASSERT_EQ(QRN32_vxaviSize(100), -1);  // it answers
    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    siginfo_t stop{};
    ASSERT_EQ(waitid(P_PID, id_t(helper), &stop, WSTOPPED), 0);  // all its threads stopped

    const vx::gdi::WindowDc screenDc(0);
    const HDC screen = screenDc.get();
    // A frame larger than a socket takes at once: the write itself waits.
    constexpr int kFrameSide = 1024;
    HBITMAP frame = CreateBitmap(kFrameSide, kFrameSide, 1, 32, nullptr);
    ASSERT_NE(frame, 0u);
    qrn::ChannelEntry channel{};
    const std::vector<Request> requests = {
        {"OpenAs", [] { return QRN32_vxaviOpenAs(0, "/nothing.avi", 0, 0, "", "", 0); }, -1},
        {"Close", [] { return QRN32_vxaviClose(0); }, 0},
        {"Draw without a device context", [] { return QRN32_vxaviDraw(0, 0, 0, 0, 0, 8, 8, 0); },
         -1},
        {"Draw", [&] { return QRN32_vxaviDraw(0, screen, 0, 0, 0, 8, 8, 0); }, -1},
        {"Size", [] { return QRN32_vxaviSize(0); }, 0},
        {"WriteOpen", [] { return QRN32_vxaviWriteOpen("/tmp/never.avi", 8, 8, 1, 25); }, -1},
        {"WriteAppendFrame", [&] { return QRN32_vxaviWriteAppendFrame(frame, 0, 0); }, -1},
        {"WriteClose", [] { return QRN32_vxaviWriteClose(); }, -1},
        {"ChannelDraw",
         [&] { return QRN32_vxaviChannelDraw(&channel, 1, screen, 0, 0, 8, 8, 0, "", "", 0); }, -1},
        {"ChannelSize", [&] { return QRN32_vxaviChannelSize(&channel, 1, "", "", 0); }, -1},
        {"CommDlgExtendedError", [] { return QRN32_CommDlgExtendedError(); }, 0},
    };
    for (const Request& request : requests) {
        auto answer = std::async(std::launch::async, request.call);
        if (answer.wait_for(kFailBound) != std::future_status::ready) {
            ADD_FAILURE() << request.name << " still waits for the stopped helper";
            // A helper that is gone fails the send at once.
            kill(helper, SIGKILL);
        }
        EXPECT_EQ(answer.get(), request.failure) << request.name;
    }
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    DeleteObject(frame);
}

}  // namespace
