/*
 * Tests a Win32-style message-window layer: synchronous sends, queued posts drained by
 * PumpMessages, repeating timers, cross-thread sends served by the owner's pump, destruction and
 * WM_QUIT. Each test passes a Log to CreateMessageWindow as user data. recordingProc reads it back
 * through GetWindowUserData, so the log shows which messages reached the procedure and in what
 * order.
 */
#include "vx/msgwin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The two vectors grow together, one entry per call of recordingProc, so index i of each describes
// the same message.
struct Log {
    std::vector<UINT> messages;
    std::vector<WPARAM> params;
};

// Returns wParam doubled so a send's answer proves the procedure ran: 21 gives 42, and 50 gives
// 100. A window made with null user data records nothing but still answers.
LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    auto* log = static_cast<Log*>(GetWindowUserData(hwnd));
    if (log) {
        log->messages.push_back(message);
        log->params.push_back(wParam);
    }
    return static_cast<LRESULT>(wParam * 2);
}

TEST(MessageWindows, PostQueuesAndSendCallsDirectly) {
    Log log;
    HWND w = CreateMessageWindow(recordingProc, &log);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    ASSERT_EQ(log.messages.size(), 1u);  // sends on the owner thread run at once
    EXPECT_TRUE(PostMessage(w, WM_USER + 1, 1, 0));
    EXPECT_TRUE(PostMessage(w, WM_USER + 2, 2, 0));
    EXPECT_EQ(log.messages.size(), 1u);  // posts wait for the pump
    // PumpMessages(0) still dispatches the two posts already queued and returns that count, 2.
    EXPECT_EQ(PumpMessages(0), 2u);
    EXPECT_EQ(log.messages, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2}));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    // Destroying on the owner thread delivers WM_DESTROY to the procedure as its last message.
    EXPECT_EQ(log.messages.back(), WM_DESTROY);
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    // The procedure would answer 2 for wParam 1, so 0 shows the send never reached it.
    EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);
}

TEST(MessageWindows, TimersFireRepeatedlyUntilKilled) {
    Log log;
    HWND w = CreateMessageWindow(recordingProc, &log);
    // Timer id 7 with a 20 ms period; the id comes back as the WM_TIMER wParam checked below.
    ASSERT_NE(SetTimer(w, 7, 20, nullptr), 0u);
    auto start = std::chrono::steady_clock::now();
    PumpMessages(130);
    auto ticks = std::count(log.messages.begin(), log.messages.end(), WM_TIMER);
    // 130 ms at 20 ms is about 6 ticks; the range 3 to 7 leaves room for scheduling jitter.
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 7);
    EXPECT_EQ(log.params.front(), 7u);
    // PumpMessages keeps pumping for its whole argument in milliseconds, not just until the first
    // message.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(130));
    EXPECT_TRUE(KillTimer(w, 7));
    log.messages.clear();
    PumpMessages(60);
    EXPECT_TRUE(log.messages.empty());
    // Killing again fails because id 7 no longer exists.
    EXPECT_FALSE(KillTimer(w, 7));
    DestroyWindow(w);
}

TEST(MessageWindows, CrossThreadSendRunsOnOwnerAndAnswers) {
    Log log;
    HWND w = CreateMessageWindow(recordingProc, &log);
    std::atomic<LRESULT> answer{-1};
    // The sender blocks inside SendMessage until the owner thread's pump runs the procedure.
    std::thread sender([&] { answer = SendMessage(w, WM_USER, 50, 0); });
    // The owner serves the send from its pump.
    for (int i = 0; i < 100 && answer == -1; ++i) PumpMessages(10);
    sender.join();
    EXPECT_EQ(answer, 100);
    // A single WM_USER entry shows the cross-thread send ran exactly once.
    EXPECT_EQ(log.messages, std::vector<UINT>{WM_USER});
    DestroyWindow(w);
}

TEST(MessageWindows, SendToWindowOfEndedThreadFailsAtOnce) {
    HWND w = 0;
    std::thread owner([&] { w = CreateMessageWindow(recordingProc, nullptr); });
    owner.join();
    EXPECT_FALSE(IsWindow(w));  // the windows of an ended thread are gone
    auto start = std::chrono::steady_clock::now();
    // Returns 0 quickly instead of waiting for a pump that will never run.
    EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(MessageWindows, DestroyFromAnotherThreadLeavesNothingBehind) {
    Log log;
    HWND w = CreateMessageWindow(recordingProc, &log);
    PostMessage(w, WM_USER, 1, 0);
    SetTimer(w, 1, 10, nullptr);
    std::thread([&] { EXPECT_TRUE(DestroyWindow(w)); }).join();
    EXPECT_FALSE(IsWindow(w));
    // The owner pumps past the 10 ms timer period, but the queued post and the timer were
    // discarded with the window.
    PumpMessages(30);
    EXPECT_TRUE(log.messages.empty());  // no message, timer or WM_DESTROY reached the procedure
}

TEST(MessageWindows, QuitEndsGetMessage) {
    PostQuitMessage(3);
    MSG msg;
    // GetMessage returns 0 for WM_QUIT, and the message's wParam carries the exit code 3.
    EXPECT_EQ(GetMessage(&msg, 0, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // A null MSG pointer is refused with -1.
    EXPECT_EQ(GetMessage(nullptr, 0, 0, 0), -1);
}

}  // namespace
