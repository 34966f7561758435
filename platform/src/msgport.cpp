// Message windows across processes. A process that opens its port listens on
// a Unix-domain socket named after its process id, in a folder only its user
// can enter. Another process of the same user reaches a window there by
// connecting (one connection per sending thread and peer) and exchanging
// requests and answers; a thread of the port hands each request to the
// window's owner thread as a sent message and writes the answer back when the
// owner is done, so the port never waits on one request while others come.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "msgqueue.h"
#include "vx/msgwin.h"
#include "vx/unique.h"

using namespace vx::msg;

namespace {

// ---- the per-user folder ----

// A folder of ours: a real directory (no link), owned by this user, that
// nobody else may enter. It is made when missing.
bool privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The user's folder of ports and names: the one a parent process chose and
// passed on ($VX_RUNTIME_DIR), else $XDG_RUNTIME_DIR/vexa, else /tmp/vexa-UID.
// When none of them is private (another user may have made /tmp/vexa-UID
// first), a fresh private folder; processes started by this one learn it
// through VX_RUNTIME_DIR (see GetMessagePortFolder). Empty when nothing works.
const std::string& runtimeFolder() {
    static const std::string folder = []() -> std::string {
        if (const char* chosen = std::getenv(kMessagePortFolderVariable); chosen && *chosen == '/')
            if (privateFolder(chosen)) return chosen;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
            std::string path = std::string(runtime) + "/vexa";
            if (privateFolder(path)) return path;
        }
        const std::string path = "/tmp/vexa-" + std::to_string(::getuid());
        if (privateFolder(path)) return path;
        std::string fresh = path + "-XXXXXX";
        return ::mkdtemp(fresh.data()) ? fresh : std::string();
    }();
    return folder;
}

std::string socketPath(pid_t process) {
    return runtimeFolder() + "/win-" + std::to_string(process);
}

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// ---- the wire ----

enum class Kind : uint32_t {
    kSend = 1,   // a message for a window; WM_COPYDATA carries its data
    kPost = 2,   // queued, answered at once
    kQuery = 3,  // window facts
    kEnum = 4,   // windows of a thread
    kAnswer = 5,
};

constexpr uint32_t kMagic = 0x5658574D;  // "MWXV"
// Above any record the system sends (a 4096 × 4096 frame is 64 MiB).
constexpr uint64_t kMaxPayload = uint64_t(256) << 20;
// A request or answer whose header has come but whose rest does not come
// within this time ends its connection.
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;

struct Header {
    uint32_t magic;
    Kind kind;
    uint32_t id;
    uint32_t hwnd;
    uint32_t message;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;  // the result, in answers
    uint64_t dataTag;
    uint64_t payload;  // bytes that follow
};

struct Facts {
    uint32_t thread;
    uint32_t drawable;
};

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly size bytes; a peer that stalls longer than the read timeout
// between pieces fails the read.
bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeMessage(int fd, const Header& h, const void* payload) {
    return writeAll(fd, &h, sizeof h) && (h.payload == 0 || writeAll(fd, payload, h.payload));
}

bool readMessage(int fd, Header& h, std::vector<uint8_t>& payload) {
    if (!readAll(fd, &h, sizeof h) || h.magic != kMagic || h.payload > kMaxPayload) return false;
    payload.resize(h.payload);
    return h.payload == 0 || readAll(fd, payload.data(), payload.size());
}

// The peer's credentials; its uid must be ours.
bool peerOfOurs(int fd, pid_t* process) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    if (cred.uid != ::getuid()) return false;
    if (process) *process = cred.pid;
    return true;
}

// ---- the listening side ----

class Port {
public:
    bool open() {
        const std::string& folder = runtimeFolder();
        if (folder.empty()) return false;
        sweepStale(folder);
        sockaddr_un address;
        const std::string path = socketPath(::getpid());
        if (!fillAddress(address, path)) return false;
        vx::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener) return false;
        // A socket of this process id can only be left by a process that
        // died: the id is ours now.
        ::unlink(path.c_str());
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0)
            return false;
        m_path = path;
        m_listener = std::move(listener);
        m_stop = vx::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_stop) return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    ~Port() {
        if (m_thread.joinable()) {
            uint64_t one = 1;
            ssize_t n = ::write(m_stop.get(), &one, sizeof one);
            (void)n;
            m_thread.join();
        }
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }

private:
    struct Pending {
        uint32_t id;
        std::shared_ptr<SentMessage> message;
    };
    struct Connection {
        vx::UniqueFd fd;
        pid_t peer = 0;
        std::vector<Pending> pending;
    };

    // Sockets of processes that no longer run.
    static void sweepStale(const std::string& folder) {
        // Only names this layer makes ("win-" and a number) are looked at.
        for (pid_t candidate : listProcesses(folder)) {
            if (candidate != ::getpid() && ::kill(candidate, 0) != 0 && errno == ESRCH)
                ::unlink(socketPath(candidate).c_str());
        }
    }
    static std::vector<pid_t> listProcesses(const std::string& folder);

    void run() {
        auto& self = *threadQueue();
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({m_stop.get(), POLLIN, 0});
            fds.push_back({m_listener.get(), POLLIN, 0});
            fds.push_back({self.wakeFd, POLLIN, 0});
            for (auto& c : m_connections) fds.push_back({c.fd.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[2].revents) self.drainWake();
            // From the back, so that dropping one keeps the others' places.
            for (size_t i = m_connections.size(); i-- > 0;) {
                if (fds[3 + i].revents && !serve(m_connections[i])) dropConnection(i);
            }
            answerDone(self);
            if (fds[1].revents) accept();
        }
    }

    void accept() {
        for (;;) {
            vx::UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) return;
            pid_t peer = 0;
            if (!peerOfOurs(fd.get(), &peer)) continue;  // another user's process
            // A peer that stops reading its answers cannot hold the port:
            // a write that waits this long fails and ends the connection.
            const timeval limit{kWriteTimeoutMs / 1000, (kWriteTimeoutMs % 1000) * 1000};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            m_connections.push_back(Connection{std::move(fd), peer, {}});
        }
    }

    void dropConnection(size_t i) {
        // Messages still with their owners run to the end; their answers go nowhere.
        m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Writes the answers of the messages whose owners are done.
    void answerDone(ThreadQueue& self) {
        for (size_t i = m_connections.size(); i-- > 0;) {
            auto& c = m_connections[i];
            bool broken = false;
            for (auto it = c.pending.begin(); it != c.pending.end();) {
                bool done;
                LRESULT result;
                {
                    std::lock_guard g(self.lock);
                    done = it->message->done;
                    result = it->message->result;
                }
                if (!done) {
                    ++it;
                    continue;
                }
                if (!answer(c, it->id, result)) broken = true;
                it = c.pending.erase(it);
            }
            if (broken) dropConnection(i);
        }
    }

    static bool answer(Connection& c, uint32_t id, LRESULT result, const void* payload = nullptr,
                       size_t size = 0) {
        Header h{kMagic, Kind::kAnswer, id, 0, 0, 0, 0, static_cast<int64_t>(result), 0, size};
        return writeMessage(c.fd.get(), h, payload);
    }

    // One request of a connection; false ends the connection.
    bool serve(Connection& c) {
        Header h;
        std::vector<uint8_t> payload;
        if (!readMessage(c.fd.get(), h, payload)) return false;
        switch (h.kind) {
            case Kind::kSend: {
                if (!isOwnHandle(h.hwnd) || (h.message != WM_COPYDATA && !payload.empty()))
                    return answer(c, h.id, 0);
                auto s = std::make_shared<SentMessage>();
                s->msg = MSG{h.hwnd,
                             h.message,
                             static_cast<WPARAM>(h.wParam),
                             static_cast<LPARAM>(h.lParam),
                             GetTickCount(),
                             {0, 0}};
                s->sender = threadQueue();
                s->fromProcess = c.peer;
                s->data = std::move(payload);
                s->copy.dwData = static_cast<uintptr_t>(h.dataTag);
                if (!queueSent(s)) return answer(c, h.id, 0);
                c.pending.push_back(Pending{h.id, std::move(s)});
                return true;
            }
            case Kind::kPost: {
                // Data cannot wait in a queue for a pump: WM_COPYDATA is sent only.
                BOOL ok = FALSE;
                if (isOwnHandle(h.hwnd) && h.message != WM_COPYDATA && payload.empty())
                    ok = PostMessage(h.hwnd, h.message, static_cast<WPARAM>(h.wParam),
                                     static_cast<LPARAM>(h.lParam));
                return answer(c, h.id, ok);
            }
            case Kind::kQuery: {
                Facts facts{};
                const pid_t thread = isOwnHandle(h.hwnd) ? windowThread(h.hwnd) : 0;
                if (thread) {
                    facts.thread = static_cast<uint32_t>(thread);
                    facts.drawable = vx::gdi::windowDrawable(h.hwnd);
                }
                return answer(c, h.id, thread != 0, &facts, sizeof facts);
            }
            case Kind::kEnum: {
                auto windows = threadWindows(static_cast<pid_t>(h.wParam));
                return answer(c, h.id, LRESULT(windows.size()), windows.data(),
                              windows.size() * sizeof(HWND));
            }
            default: return false;
        }
    }

    std::string m_path;
    vx::UniqueFd m_listener;
    vx::UniqueFd m_stop;
    std::vector<Connection> m_connections;  // the port thread's own
    std::thread m_thread;
};

std::vector<pid_t> Port::listProcesses(const std::string& folder) {
    std::vector<pid_t> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (std::strncmp(name, "win-", 4) != 0) continue;
            char* end = nullptr;
            long value = std::strtol(name + 4, &end, 10);
            if (end && *end == 0 && value > 0 && value <= INT32_MAX) out.push_back(pid_t(value));
        }
        ::closedir(dir);
    }
    return out;
}

std::mutex gPortLock;
std::unique_ptr<Port> gPort;  // guarded by gPortLock; closed at exit

// ---- the sending side ----

// This thread's connections to other processes' ports.
// A connection of this thread to another process's port. Answers may come
// for a request other than the one a wait is for: while a thread waits, it
// serves messages sent to it, and those may send on the same connection; the
// port answers in the order the requests came. An answer for another request
// is kept here until its wait comes for it.
struct Outgoing {
    vx::UniqueFd fd;
    bool broken = false;
    std::unordered_map<uint32_t, std::pair<Header, std::vector<uint8_t>>> early;
};

// This thread's connections to other processes' ports.
class Connections {
public:
    // The connection to a process's port, made when missing; null when there
    // is no port of that process for this user.
    std::shared_ptr<Outgoing> to(pid_t process) {
        auto it = m_open.find(process);
        if (it != m_open.end()) return it->second;
        sockaddr_un address;
        if (runtimeFolder().empty() || !fillAddress(address, socketPath(process))) return nullptr;
        vx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return nullptr;
        // The socket must be served by that process and by our user.
        pid_t peer = 0;
        if (!peerOfOurs(fd.get(), &peer) || peer != process) return nullptr;
        auto c = std::make_shared<Outgoing>();
        c->fd = std::move(fd);
        m_open.emplace(process, c);
        return c;
    }
    // A broken connection is forgotten: the next request makes a new one.
    // Waits still holding it see it broken.
    void drop(pid_t process, Outgoing& c) {
        c.broken = true;
        auto it = m_open.find(process);
        if (it != m_open.end() && it->second.get() == &c) m_open.erase(it);
    }
    uint32_t nextId() { return ++m_lastId; }

private:
    std::unordered_map<pid_t, std::shared_ptr<Outgoing>> m_open;
    uint32_t m_lastId = 0;
};

Connections& connections() {
    thread_local Connections c;
    return c;
}

// One request and its answer. While waiting, the thread serves messages sent
// to its own windows (from its process or, through the port, from others), so
// two processes sending to each other do not deadlock.
bool roundTrip(pid_t process, Header h, const void* payload, Header& reply,
               std::vector<uint8_t>& replyPayload, int timeoutMs = -1) {
    auto& conns = connections();
    const std::shared_ptr<Outgoing> c = conns.to(process);
    if (!c) return false;
    h.magic = kMagic;
    h.id = conns.nextId();
    if (!writeMessage(c->fd.get(), h, payload)) {
        conns.drop(process, *c);
        return false;
    }
    auto& self = *threadQueue();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        serveSent(self);
        // A wait served above may have read this request's answer, or found
        // the connection broken.
        if (auto it = c->early.find(h.id); it != c->early.end()) {
            reply = it->second.first;
            replyPayload = std::move(it->second.second);
            c->early.erase(it);
            return true;
        }
        if (c->broken) return false;
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Given up: the answer, when it comes, is kept with the early
            // ones and never taken.
            if (left.count() <= 0) return false;
            wait = int(left.count());
        }
        pollfd fds[2] = {{c->fd.get(), POLLIN, 0}, {self.wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            conns.drop(process, *c);
            return false;
        }
        if (ready == 0) continue;  // the time is up: decided above
        if (fds[1].revents) self.drainWake();
        if (fds[0].revents) {
            Header got;
            std::vector<uint8_t> gotPayload;
            if (!readMessage(c->fd.get(), got, gotPayload) || got.kind != Kind::kAnswer ||
                got.id > h.id) {
                conns.drop(process, *c);
                return false;
            }
            if (got.id == h.id) {
                reply = got;
                replyPayload = std::move(gotPayload);
                return true;
            }
            // An earlier request's, still waited for further out.
            c->early.emplace(got.id, std::make_pair(got, std::move(gotPayload)));
        }
    }
}

}  // namespace

namespace vx::port {

LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    return sendWithin(hwnd, message, wParam, lParam, -1, result) ? result : 0;
}

bool sendWithin(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int timeoutMs,
                LRESULT& result) {
    result = 0;
    Header h{};
    h.kind = Kind::kSend;
    h.hwnd = hwnd;
    h.message = message;
    h.wParam = wParam;
    const void* payload = nullptr;
    if (message == WM_COPYDATA) {
        // The data travels with the message; the pointer does not.
        auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!copy || (copy->cbData && !copy->lpData) || copy->cbData > kMaxPayload) return false;
        h.dataTag = copy->dwData;
        h.payload = copy->cbData;
        payload = copy->lpData;
    } else {
        h.lParam = lParam;
    }
    Header reply;
    std::vector<uint8_t> replyPayload;
    if (!roundTrip(handleProcess(hwnd), h, payload, reply, replyPayload, timeoutMs)) return false;
    result = static_cast<LRESULT>(reply.lParam);
    return true;
}

BOOL post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) return FALSE;
    Header h{};
    h.kind = Kind::kPost;
    h.hwnd = hwnd;
    h.message = message;
    h.wParam = wParam;
    h.lParam = lParam;
    Header reply;
    std::vector<uint8_t> replyPayload;
    return roundTrip(handleProcess(hwnd), h, nullptr, reply, replyPayload) && reply.lParam ? TRUE
                                                                                           : FALSE;
}

WindowFacts query(HWND hwnd) {
    Header h{};
    h.kind = Kind::kQuery;
    h.hwnd = hwnd;
    Header reply;
    std::vector<uint8_t> payload;
    WindowFacts out;
    if (!roundTrip(handleProcess(hwnd), h, nullptr, reply, payload) ||
        payload.size() != sizeof(Facts))
        return out;
    Facts facts;
    std::memcpy(&facts, payload.data(), sizeof facts);
    out.exists = reply.lParam != 0;
    out.thread = static_cast<pid_t>(facts.thread);
    out.drawable = facts.drawable;
    return out;
}

pid_t threadProcess(pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
    }
    return 0;
}

std::vector<HWND> threadWindows(pid_t process, pid_t thread) {
    Header h{};
    h.kind = Kind::kEnum;
    h.wParam = static_cast<uint64_t>(thread);
    Header reply;
    std::vector<uint8_t> payload;
    std::vector<HWND> out;
    if (!roundTrip(process, h, nullptr, reply, payload) || payload.size() % sizeof(HWND))
        return out;
    out.resize(payload.size() / sizeof(HWND));
    std::memcpy(out.data(), payload.data(), payload.size());
    return out;
}

}  // namespace vx::port

VXOLE_API BOOL OpenMessagePort() {
    std::lock_guard g(gPortLock);
    if (gPort) return TRUE;
    auto port = std::make_unique<Port>();
    if (!port->open()) return FALSE;
    gPort = std::move(port);
    // The port's thread uses the window table: it is stopped at exit before
    // the tables, made before this, are destroyed.
    static const bool closedAtExit = [] {
        std::atexit([] {
            std::unique_ptr<Port> closing;
            {
                std::lock_guard atExit(gPortLock);
                closing = std::move(gPort);
            }
        });
        return true;
    }();
    (void)closedAtExit;
    return TRUE;
}

VXOLE_API UINT RegisterWindowMessage(const char* name) {
    if (!name || !*name || std::strpbrk(name, "\r\n")) return 0;
    const std::string& folder = runtimeFolder();
    if (folder.empty()) return 0;
    // One name per line; the line number is the message's offset. The lock
    // keeps two processes from giving one name two numbers.
    const std::string path = folder + "/messages";
    vx::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) return 0;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    UINT number = kFirstRegisteredMessage;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short by a crash is written again
        if (::strcasecmp(text.substr(at, end - at).c_str(), name) == 0) return number;
        if (number == 0xFFFF) return 0;  // the numbers are used up
        ++number;
        at = end + 1;
    }
    // Appended after the last whole line.
    const std::string line = std::string(name) + "\n";
    if (::ftruncate(fd.get(), off_t(at)) != 0 ||
        ::pwrite(fd.get(), line.data(), line.size(), off_t(at)) != ssize_t(line.size()))
        return 0;
    return number;
}

VXOLE_API const char* GetMessagePortFolder() {
    const std::string& folder = runtimeFolder();
    return folder.empty() ? nullptr : folder.c_str();
}
