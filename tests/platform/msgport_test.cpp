// Message windows of another process: a peer program serves a window, this
// test process reaches it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "threadwindows.h"
#include "vx/errortext.h"
#include "vx/msgwin.h"
#include "vx/unique.h"
#include "wire.h"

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

std::vector<std::string> peerCommand(std::vector<std::string> args) {
    args.insert(args.begin(), MSGPEER_PATH);
    return args;
}

struct Peer {
    explicit Peer(std::vector<std::string> args = {"serve"})
        : process(peerCommand(std::move(args))), window(firstWindowOf(process.pid())) {}
    test::ChildProcess process;
    HWND window;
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

// A stopped peer answers nothing: posts, window queries and window lists
// give up after their limit instead of holding the caller for ever.
TEST_F(MessagePort, RequestsToAStoppedPeerGiveUp) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    ASSERT_TRUE(IsWindow(peer.window));
    ::kill(peer.process.pid(), SIGSTOP);
    // Stopped once all of it is, its port's thread too (until then that
    // thread may still answer).
    siginfo_t stop{};
    ASSERT_EQ(::waitid(P_PID, id_t(peer.process.pid()), &stop, WSTOPPED), 0);
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread caller([&] {
        EXPECT_FALSE(PostMessage(peer.window, WM_USER + 7, 0, 0));
        EXPECT_FALSE(IsWindow(peer.window));
        done.set_value();
    });
    // Three limits and room to spare; without a limit the caller never returns.
    const bool gaveUp = finished.wait_for(120s) == std::future_status::ready;
    ::kill(peer.process.pid(), SIGCONT);
    caller.join();
    EXPECT_TRUE(gaveUp);
    // Going on again, the peer is reached as before.
    EXPECT_TRUE(IsWindow(peer.window));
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

// A send that gave up while a send further out on the same connection waits:
// its late answer, coming first, is dropped, and the send further out gets
// its own.
TEST_F(MessagePort, TheAnswerOfASendThatGaveUpIsDropped) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    static HWND peerWindow;
    static bool gaveUp;
    peerWindow = peer.window;
    gaveUp = false;
    HWND own = CreateMessageWindow(
        [](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message != WM_USER + 3) return 0;
            // The peer, waiting for this answer, serves our send meanwhile and
            // answers it long after we stopped waiting.
            constexpr WPARAM kPeerBusyMs = 300;
            constexpr UINT kWaitMs = 20;
            UINT_PTR result = 0;
            gaveUp = SendMessageTimeout(peerWindow, WM_USER + 9, kPeerBusyMs, 0, SMTO_NORMAL,
                                        kWaitMs, &result) == 0;
            // Served by the peer after the send given up: once this is
            // answered, the answer given up is on its way, before ours.
            std::async(std::launch::async, [] {
                return SendMessage(peerWindow, WM_USER + 1, 0, 0);
            }).wait();
            return LRESULT(wParam * 10);
        },
        nullptr);
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 2, own, 0), 71);
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(SendMessage(peer.window, WM_USER + 1, 5, 2), 17);
    DestroyWindow(own);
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

// ---- peers that misbehave ----

using vx::wire::Header;

// How long another peer's send may take, at most, whatever the misbehaving
// peers do: far above what serving it takes.
constexpr auto kServeBound = 10s;

// A connection to a process's port, as any peer makes it; the bytes written
// to it are the test's to choose.
vx::UniqueFd rawConnection(pid_t process, int socketFlags = 0) {
    vx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path =
        std::string(GetMessagePortFolder()) + "/win-" + std::to_string(process);
    if (!fd || path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

bool writeBytes(int fd, const void* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
}

// A request header as our own sending side writes it.
Header requestHeader(vx::wire::Kind kind, HWND window, uint64_t payload) {
    Header h{};
    h.magic = vx::wire::kMagic;
    h.kind = kind;
    h.id = 1;
    h.hwnd = window;
    h.message = kind == vx::wire::Kind::kSend ? WM_COPYDATA : 0;
    h.payload = payload;
    return h;
}

// Whether the port closes a connection, within the bound: no answer, but the
// end of the stream (or a reset, when bytes of ours were left unread there).
bool closedByThePort(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, int(std::chrono::milliseconds(kServeBound).count())) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Whether a connection is still open and unanswered.
bool stillOpen(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 0;
}

// A send of this thread: whether the window answered it within the bound.
bool answeredWithinTheBound(HWND window) {
    UINT_PTR result = 0;
    const auto bound = UINT(std::chrono::milliseconds(kServeBound).count());
    return SendMessageTimeout(window, WM_USER + 1, 5, 2, SMTO_NORMAL, bound, &result) &&
           result == 17;
}

// A send of another peer (a thread of this process, with a connection of its
// own): whether the window answered it within the bound.
bool servedPromptly(HWND window) {
    return std::async(std::launch::async, answeredWithinTheBound, window).get();
}

// The processor time a process has used.
std::chrono::milliseconds processorTime(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string field;
    // utime and stime are the 14th and 15th fields; the name (2nd) has no blanks here.
    for (int i = 1; i < 14 && stat >> field;) ++i;
    long long user = 0, system = 0;
    stat >> user >> system;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

// Sends its bytes one at a time at its pace until they are all sent or it is
// stopped, as a peer may trickle a request.
class Trickler {
public:
    Trickler(int fd, std::vector<uint8_t> bytes, std::chrono::milliseconds pace)
        : m_thread([this, fd, bytes = std::move(bytes), pace] {
              for (size_t i = 0; i < bytes.size(); ++i) {
                  if (!writeBytes(fd, &bytes[i], 1)) return;
                  std::unique_lock lock(m_lock);
                  m_started = true;
                  m_changed.notify_all();
                  if (m_changed.wait_for(lock, pace, [this] { return m_stopping; })) return;
              }
          }) {}
    ~Trickler() {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Waits until the first byte is out.
    bool started() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kServeBound, [this] { return m_started; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;   // guarded by m_lock
    bool m_stopping = false;  // guarded by m_lock
    std::thread m_thread;
};

TEST_F(MessagePort, PeersThatStallHoldNobodyUp) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    // Each has sent a part of its request, and no more.
    constexpr int kStalled = 8;
    std::vector<vx::UniqueFd> stalled;
    for (int i = 0; i < kStalled; ++i) {
        stalled.push_back(rawConnection(peer.process.pid()));
        ASSERT_TRUE(stalled.back());
        const Header h = requestHeader(vx::wire::Kind::kSend, peer.window, 1000);
        const std::vector<uint8_t> part(10, uint8_t(i));
        ASSERT_TRUE(writeBytes(stalled.back().get(), &h, sizeof h));
        ASSERT_TRUE(writeBytes(stalled.back().get(), part.data(), part.size()));
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedPromptly(peer.window)) << i;
    // Their requests wait for their rest.
    for (auto& fd : stalled) EXPECT_TRUE(stillOpen(fd.get()));
}

TEST_F(MessagePort, APeerTricklingItsRequestHoldsNobodyUp) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    vx::UniqueFd fd = rawConnection(peer.process.pid());
    ASSERT_TRUE(fd);
    // One byte every 4 seconds, of a header and the start of its data.
    const Header h = requestHeader(vx::wire::Kind::kSend, peer.window, 1 << 20);
    std::vector<uint8_t> bytes(sizeof h + 64, 7);
    std::memcpy(bytes.data(), &h, sizeof h);
    Trickler trickler(fd.get(), bytes, 4s);
    ASSERT_TRUE(trickler.started());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedPromptly(peer.window)) << i;
}

TEST_F(MessagePort, PeersSendingGarbageOrLyingSizesLoseTheirConnection) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    using vx::wire::Kind;
    std::vector<std::vector<uint8_t>> messages;
    // Bytes that are no message.
    std::vector<uint8_t> garbage(200);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    messages.push_back(garbage);
    // Kinds that carry no data, claiming some; an answer where requests come.
    for (Kind kind : {Kind::kQuery, Kind::kPost, Kind::kEnum, Kind::kAnswer}) {
        const Header h = requestHeader(kind, peer.window, kind == Kind::kAnswer ? 0 : 16);
        std::vector<uint8_t> message(sizeof h + size_t(h.payload));
        std::memcpy(message.data(), &h, sizeof h);
        messages.push_back(message);
    }
    // A send of a message other than WM_COPYDATA with data.
    Header h = requestHeader(Kind::kSend, peer.window, 16);
    h.message = WM_USER + 1;
    std::vector<uint8_t> message(sizeof h + 16);
    std::memcpy(message.data(), &h, sizeof h);
    messages.push_back(message);
    for (size_t i = 0; i < messages.size(); ++i) {
        vx::UniqueFd fd = rawConnection(peer.process.pid());
        ASSERT_TRUE(fd);
        ASSERT_TRUE(writeBytes(fd.get(), messages[i].data(), messages[i].size()));
        EXPECT_TRUE(closedByThePort(fd.get())) << i;
        EXPECT_TRUE(servedPromptly(peer.window)) << i;
    }
}

// Peers that send requests and never read the answers: their answers wait
// with their connections (and their further requests in their sockets)
// while everyone else is served; after a while they lose their connections.
TEST_F(MessagePort, PeersThatNeverTakeTheirAnswersHoldNobodyUp) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    constexpr int kDeaf = 10;
    const Header query = requestHeader(vx::wire::Kind::kQuery, peer.window, 0);
    std::vector<vx::UniqueFd> deaf;
    for (int i = 0; i < kDeaf; ++i) {
        deaf.push_back(rawConnection(peer.process.pid(), SOCK_NONBLOCK));
        ASSERT_TRUE(deaf.back());
        // Queries until the socket takes no more.
        while (::send(deaf.back().get(), &query, sizeof query, MSG_NOSIGNAL) ==
               ssize_t(sizeof query))
            ;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedPromptly(peer.window)) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The peer has little address space to spare: a claimed size taken at its
// word would end it.
constexpr const char* kSpareMiB = "128";

TEST_F(MessagePort, AClaimOfGigabytesTakesNoMemory) {
    Peer peer({"serve-within", "0", kSpareMiB});
    ASSERT_NE(peer.window, 0u);
    // Above what any message may have: refused at once.
    vx::UniqueFd huge = rawConnection(peer.process.pid());
    ASSERT_TRUE(huge);
    const Header h = requestHeader(vx::wire::Kind::kSend, peer.window, uint64_t(4) << 30);
    ASSERT_TRUE(writeBytes(huge.get(), &h, sizeof h));
    EXPECT_TRUE(closedByThePort(huge.get()));
    // The most a message may have, of which only a little comes: memory is
    // taken as bytes come.
    vx::UniqueFd most = rawConnection(peer.process.pid());
    ASSERT_TRUE(most);
    const Header m = requestHeader(vx::wire::Kind::kSend, peer.window, vx::wire::kMaxPayload);
    const std::vector<uint8_t> part(4096, 1);
    ASSERT_TRUE(writeBytes(most.get(), &m, sizeof m));
    ASSERT_TRUE(writeBytes(most.get(), part.data(), part.size()));
    EXPECT_TRUE(servedPromptly(peer.window));
    EXPECT_TRUE(stillOpen(most.get()));
    EXPECT_EQ(peer.process.waitFor(0ms), -1) << "the peer ended";
}

TEST_F(MessagePort, ARequestTooLargeForTheMemoryThereIsLosesOnlyItsConnection) {
    Peer peer({"serve-within", "0", kSpareMiB});
    ASSERT_NE(peer.window, 0u);
    std::vector<uint8_t> data(size_t(200) << 20, 5);
    COPYDATASTRUCT copy{1, DWORD(data.size()), data.data()};
    UINT_PTR result = 0;
    const auto bound = UINT(std::chrono::milliseconds(kServeBound).count());
    EXPECT_EQ(SendMessageTimeout(peer.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                 SMTO_NORMAL, bound, &result),
              0);
    EXPECT_TRUE(servedPromptly(peer.window));
    EXPECT_EQ(peer.process.waitFor(0ms), -1) << "the peer ended";
}

TEST_F(MessagePort, FiftyPeersAtOnceAtTheDescriptorLimitHoldNobodyUp) {
    // Room for a few connections only.
    constexpr const char* kFiles = "24";
    Peer peer({"serve-within", kFiles, "0"});
    ASSERT_NE(peer.window, 0u);
    // This thread's connection, idle the longest once the crowd comes.
    ASSERT_TRUE(answeredWithinTheBound(peer.window));
    const auto start = std::chrono::steady_clock::now();
    const auto usedBefore = processorTime(peer.process.pid());
    constexpr int kPeers = 50;
    std::vector<vx::UniqueFd> crowd;
    for (int i = 0; i < kPeers; ++i) {
        crowd.push_back(rawConnection(peer.process.pid()));
        ASSERT_TRUE(crowd.back()) << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedPromptly(peer.window)) << i;
    // Closed to make room, it is made again.
    EXPECT_TRUE(answeredWithinTheBound(peer.window));
    // Waiting for descriptors, the port rests instead of trying again at once.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(processorTime(peer.process.pid()) - usedBefore, elapsed / 2 + 200ms);
}

// A stopped peer whose port takes no more connections (its backlog is full)
// does not hold a request at its connect either.
TEST_F(MessagePort, AStoppedPeerWithAFullBacklogIsNotWaitedForEver) {
    Peer peer;
    ASSERT_NE(peer.window, 0u);
    ::kill(peer.process.pid(), SIGSTOP);
    siginfo_t stop{};
    ASSERT_EQ(::waitid(P_PID, id_t(peer.process.pid()), &stop, WSTOPPED), 0);
    // Connections nobody takes, until the port's backlog is full (a
    // connection that would wait is refused at once here).
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::vector<vx::UniqueFd> backlog;
    for (bool full = false; !full;) {
        vx::UniqueFd fd = rawConnection(peer.process.pid(), SOCK_NONBLOCK);
        full = !fd && errno == EAGAIN;
        if (!fd && !full) {
            ::kill(peer.process.pid(), SIGCONT);
            GTEST_SKIP() << "the backlog cannot be filled: " << vx::errorText(errno);
        }
        backlog.push_back(std::move(fd));
    }
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread caller([&] {
        EXPECT_FALSE(PostMessage(peer.window, WM_USER + 7, 0, 0));
        done.set_value();
    });
    const bool gaveUp = finished.wait_for(60s) == std::future_status::ready;
    backlog.clear();
    ::kill(peer.process.pid(), SIGCONT);
    caller.join();
    EXPECT_TRUE(gaveUp);
    EXPECT_TRUE(IsWindow(peer.window));
}

}  // namespace
