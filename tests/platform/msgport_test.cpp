// Message windows of another process: a peer program serves a window, this
// test process reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "childprocess.h"
#include "threadwindows.h"
#include "vx/msgwin.h"

namespace {

using namespace std::chrono_literals;

// The first window of a process's main thread, as a host finds its helper's.
HWND firstWindowOf(pid_t process) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (HWND found = test::firstWindowOf(static_cast<DWORD>(process))) return found;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

struct Peer {
    test::ChildProcess process{{MSGPEER_PATH, "serve"}};
    HWND window = firstWindowOf(process.pid());
};

std::string runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && ::stat((std::string(runtime) + "/vexa").c_str(), &st) == 0)
        return std::string(runtime) + "/vexa";
    return "/tmp/vexa-" + std::to_string(::getuid());
}

class MessagePort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenMessagePort()); }
};

TEST_F(MessagePort, SendsPostsAndCopiedDataReachAnotherProcess) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    EXPECT_TRUE(IsWindow(peer.window));
    EXPECT_FALSE(IsWindow(peer.window + 1));
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(peer.window, &process), DWORD(peer.process.pid()));
    EXPECT_EQ(process, DWORD(peer.process.pid()));

    EXPECT_EQ(SendMessage(peer.window, WM_USER + 1, 5, 2), 17);
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 4, 0, 0), LRESULT(::getpid()));
    // Copied data of a small record and of a 1920 × 1080 frame.
    for (size_t size : {size_t(404), size_t(40 + 4 * 1920 * 1080)}) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 3);
        const uint64_t sum = std::accumulate(data.begin(), data.end(), uint64_t(0));
        COPYDATASTRUCT copy{1001, DWORD(size), data.data()};
        EXPECT_EQ(SendMessage(peer.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)),
                  LRESULT(1001 * 1000000 + size * 1000 + sum % 1000))
            << size;
    }
    // Copied data cannot be posted; other messages queue in the peer's order.
    COPYDATASTRUCT empty{1, 0, nullptr};
    EXPECT_FALSE(PostMessage(peer.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(peer.window, WM_USER + 7, 0, 0));
    LRESULT posted = 0;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         posted < 3 && std::chrono::steady_clock::now() < end;)
        posted = SendMessage(peer.window, WM_USER + 8, 0, 0);
    EXPECT_EQ(posted, 3);

    // Registered names give one number to every process, whatever the letter case.
    const UINT number = RegisterWindowMessage("VEXA_TEST_MESSAGE");
    EXPECT_GE(number, kFirstRegisteredMessage);
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 6, 0, 0), LRESULT(number));
    EXPECT_NE(RegisterWindowMessage("VEXA_TEST_MESSAGE_2"), number);
    EXPECT_EQ(RegisterWindowMessage("Vexa_Test_Message"), number);

    EXPECT_EQ(SendMessage(peer.window, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(peer.process.waitFor(5s), 0);
}

TEST_F(MessagePort, APeerCallingBackIsServedWhileTheSendWaits) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    HWND own = CreateMessageWindow(
        [](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            return message == WM_USER + 3 ? LRESULT(wParam * 10) : 0;
        },
        nullptr);
    // The peer sends back to our window while our send to it waits.
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 2, own, 0), 71);
    DestroyWindow(own);
}

TEST_F(MessagePort, APeerThatDiesFailsTheSendAtOnce) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 5, 0, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const int status = peer.process.waitFor(5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_FALSE(IsWindow(peer.window));
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 1, 1, 0), 0);
}

// A peer that does not answer in time: the send with a timeout gives up
// then; its late answer does not stand in for a later one.
TEST_F(MessagePort, ASendWithATimeoutGivesUpOnASlowPeer) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    UINT_PTR result = 123;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessageTimeout(peer.window, WM_USER + 9, 1500, 0, SMTO_NORMAL, 200, &result), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 1, 5, 2), 17);
    EXPECT_EQ(SendMessageTimeout(peer.window, WM_USER + 9, 0, 0, SMTO_NORMAL, 2000, &result), 1);
    EXPECT_EQ(result, 9u);
    EXPECT_EQ(SendMessageTimeout(peer.window + 1, WM_USER + 1, 1, 0, SMTO_NORMAL, 200, &result), 0);
}

TEST_F(MessagePort, OnlyTheUserReachesItsWindowsAndStaleSocketsGo) {
    const std::string folder = runtimeFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    pid_t killed;
    {
        Peer peer;
        ASSERT_NE(peer.window, 0u);
        const std::string socket = folder + "/win-" + std::to_string(peer.process.pid());
        ASSERT_EQ(::stat(socket.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (::getuid() == 0) {
            // Another user's process gets nothing through.
            test::ChildProcess stranger(
                {MSGPEER_PATH, "send-as", "65534", std::to_string(peer.window)});
            const int status = stranger.waitFor(10s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        killed = peer.process.pid();
    }  // killed with SIGKILL: its socket stays behind
    const std::string stale = folder + "/win-" + std::to_string(killed);
    EXPECT_EQ(::stat(stale.c_str(), &st), 0);
    Peer next;
    ASSERT_NE(next.window, 0u);
    EXPECT_NE(::stat(stale.c_str(), &st), 0);
    if (::getuid() != 0) GTEST_SKIP() << "a process of another user needs root to be made";
}

}  // namespace
