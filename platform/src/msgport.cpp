// Message windows across processes. A process that opens its port listens on
// a Unix-domain socket named after its process id, in a folder only its user
// can enter. Another process of the same user reaches a window there by
// connecting (one connection per sending thread and peer) and exchanging
// requests and answers. One thread of the port serves all connections and
// blocks on none of them: it reads what each has sent so far (a request that
// came in part waits with its connection for its rest, and one connection
// hands over at most kReadBudget bytes a round before the others have their
// turn), hands each whole sent message to the window's owner thread, answers
// posts and window queries itself, and writes each answer as far as the peer
// takes it. A connection whose answers the peer has not taken is not read
// meanwhile: its further requests wait in the socket, and a peer that takes
// nothing for kAnswerTakeLimit loses its connection. So a slow, stalled or
// silent peer holds up its own requests only, never those of the others.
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "msgqueue.h"
#include "vx/errortext.h"
#include "vx/msgwin.h"
#include "vx/unique.h"
#include "wire.h"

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

// ---- the wire, and what goes wrong on it ----

using vx::wire::Header;
using vx::wire::Kind;
using vx::wire::kMagic;
using vx::wire::kMaxPayload;

using Clock = std::chrono::steady_clock;

// The most read from a socket at once, and the most one connection hands
// over in one round of the port before the others have their turn.
constexpr size_t kReadPiece = size_t(1) << 20;
constexpr size_t kReadBudget = size_t(4) << 20;
// Answers wait with their connection while the peer does not take them (its
// requests then wait in turn); a peer that takes nothing of them for this
// long loses its connection.
constexpr std::chrono::milliseconds kAnswerTakeLimit{5000};
// Posts, window queries and window lists are answered by the peer's port
// thread at once, whatever its windows' threads are doing: a peer that has not
// answered within this long is stopped or hung, and the request fails.
constexpr int kPortAnswerLimitMs = 10000;
// Out of descriptors, the port stops accepting for this long and closes this
// share of its idle connections (the longest idle first, at least one).
constexpr std::chrono::milliseconds kAcceptRest{100};
constexpr size_t kIdleShareClosed = 4;

// A line on stderr about something that went wrong at the port, and what
// follows from it.
[[gnu::format(printf, 1, 2)]] void logLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "message port of process %d: %s\n", int(::getpid()), text);
}

struct Facts {
    uint32_t thread;
    uint32_t drawable;
};

// The peer's credentials; its uid must be ours.
bool peerOfOurs(int fd, pid_t* process) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    if (cred.uid != ::getuid()) return false;
    if (process) *process = cred.pid;
    return true;
}

// What a socket has to give now, without waiting for more, into its reader;
// at most `budget` bytes. `whole` takes each message as it becomes whole and
// says whether the connection goes on. False when it does not: the peer is
// gone, broke the wire, or `whole` refused.
template <typename OnWhole>
bool readAvailable(int fd, vx::wire::Reader& reader, size_t budget, OnWhole&& whole) {
    using Status = vx::wire::Reader::Status;
    while (budget > 0) {
        const std::span<uint8_t> room = reader.room(std::min(budget, kReadPiece));
        if (room.empty()) return false;
        const ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        budget -= size_t(n);
        const Status status = reader.commit(size_t(n));
        if (status == Status::kBroken) return false;
        if (status == Status::kWhole && !whole(reader.take())) return false;
    }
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
        vx::wire::Reader reader;        // the request coming in
        std::vector<Pending> pending;   // requests with their windows' owners
        Clock::time_point lastHeard{};  // when the peer last sent bytes (or connected)
        std::vector<uint8_t> unsent;    // answers the peer has not taken yet
        size_t unsentFrom = 0;          // (from this byte on)
        Clock::time_point takenLast{};  // when it last took some, while some wait

        // No request of the peer's is with a window's owner (a part of one
        // may have come, and the rest may never come).
        bool idle() const { return pending.empty(); }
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

    // No failure leaves the thread: each is told and serving goes on.
    void run() {
        auto& self = *threadQueue();
        for (bool serving = true; serving;) {
            try {
                serving = serveRound(self);
            } catch (const std::exception& e) {
                logLine("%s; serving goes on", e.what());
            }
        }
    }

    // Waits for any connection, a new one or the owners' answers, and serves
    // what came; false when the port stops.
    bool serveRound(ThreadQueue& self) {
        const auto now = Clock::now();
        const bool listening = now >= m_restUntil;
        m_fds.clear();
        m_fds.push_back({m_stop.get(), POLLIN, 0});
        m_fds.push_back({listening ? m_listener.get() : -1, POLLIN, 0});
        m_fds.push_back({self.wakeFd, POLLIN, 0});
        // A connection whose answers wait is written to, not read from: its
        // further requests wait in the socket until it takes them.
        std::optional<Clock::time_point> until;
        if (!listening) until = m_restUntil;
        for (auto& c : m_connections) {
            const bool waiting = !c.unsent.empty();
            m_fds.push_back({c.fd.get(), short(waiting ? POLLOUT : POLLIN), 0});
            if (waiting && (!until || c.takenLast + kAnswerTakeLimit < *until))
                until = c.takenLast + kAnswerTakeLimit;
        }
        const int wait =
            until ? int(std::max<int64_t>(
                        0, std::chrono::ceil<std::chrono::milliseconds>(*until - now).count()))
                  : -1;
        if (::poll(m_fds.data(), m_fds.size(), wait) < 0) {
            if (errno == EINTR) return true;
            logLine("waiting for requests failed (%s); the port stops serving",
                    vx::errorText(errno).c_str());
            return false;
        }
        if (m_fds[0].revents) return false;
        if (m_fds[2].revents) self.drainWake();
        for (size_t i = m_connections.size(); i-- > 0;) {
            Connection& c = m_connections[i];
            if (!m_fds[kFirstConnection + i].revents) continue;
            if (!(c.unsent.empty() ? receive(c) : flush(c))) dropConnection(i);
        }
        answerDone(self);
        dropThoseNotTakingAnswers();
        if (m_fds[1].revents) accept();
        return true;
    }

    // Takes what a connection has sent, serving each request as it becomes
    // whole; a part of a request waits with the connection for its rest.
    // False ends the connection.
    bool receive(Connection& c) {
        try {
            c.lastHeard = Clock::now();
            const bool open = readAvailable(c.fd.get(), c.reader, kReadBudget,
                                            [&](vx::wire::Message m) { return serve(c, m); });
            if (c.reader.status() == vx::wire::Reader::Status::kBroken)
                logLine("process %d sent %s; its connection is closed", int(c.peer),
                        c.reader.fault().c_str());
            return open;
        } catch (const std::exception& e) {
            // A request too large for the memory there is, most often.
            logLine("a request of process %d could not be taken (%s); its connection is closed",
                    int(c.peer), e.what());
            return false;
        }
    }

    void accept() {
        for (;;) {
            vx::UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    makeRoom(errno);
                } else if (m_atLimit) {
                    // None waits any more.
                    logLine("new connections are taken again; %zu idle ones were closed for them",
                            m_closedForRoom);
                    m_atLimit = false;
                    m_closedForRoom = 0;
                }
                return;
            }
            pid_t peer = 0;
            if (!peerOfOurs(fd.get(), &peer)) continue;  // another user's process
            Connection c;
            c.fd = std::move(fd);
            c.peer = peer;
            c.lastHeard = Clock::now();
            m_connections.push_back(std::move(c));
        }
    }

    // Out of descriptors (or of memory for a connection), the listener stays
    // readable and every accept fails at once: the listener rests a while,
    // and the connections idle the longest make room.
    void makeRoom(int error) {
        m_restUntil = Clock::now() + kAcceptRest;
        std::vector<size_t> idle;
        for (size_t i = 0; i < m_connections.size(); ++i)
            if (m_connections[i].idle()) idle.push_back(i);
        std::sort(idle.begin(), idle.end(), [&](size_t a, size_t b) {
            return m_connections[a].lastHeard < m_connections[b].lastHeard;
        });
        idle.resize(idle.empty() ? 0 : std::max<size_t>(1, idle.size() / kIdleShareClosed));
        if (!m_atLimit)
            logLine("no new connection can be taken (%s): new ones wait, idle ones are closed",
                    vx::errorText(error).c_str());
        m_atLimit = true;
        m_closedForRoom += idle.size();
        std::sort(idle.begin(), idle.end(), std::greater<>());
        for (size_t i : idle) dropConnection(i);
    }

    // Dropping a connection moves those after it down one place: loops that
    // drop go from the back, so that the places still to come stay put.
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
                bool handled;
                LRESULT result;
                {
                    std::lock_guard g(self.lock);
                    done = it->message->done;
                    handled = it->message->handled;
                    result = it->message->result;
                }
                if (!done) {
                    ++it;
                    continue;
                }
                const HWND taker = handled ? it->message->msg.hwnd : 0;
                if (!answer(c, it->id, result, taker)) broken = true;
                it = c.pending.erase(it);
            }
            if (broken) dropConnection(i);
        }
    }

    // Queues an answer and writes what the peer takes now; a peer that is
    // not reading never holds the port. False when the connection broke.
    static bool answer(Connection& c, uint32_t id, LRESULT result, HWND taker = 0,
                       const void* payload = nullptr, size_t size = 0) {
        Header h{kMagic, Kind::kAnswer, id, taker, 0, 0, 0, static_cast<int64_t>(result), 0, size};
        if (c.unsent.empty()) c.takenLast = Clock::now();
        const auto* head = reinterpret_cast<const uint8_t*>(&h);
        c.unsent.insert(c.unsent.end(), head, head + sizeof h);
        if (size) {
            const auto* data = static_cast<const uint8_t*>(payload);
            c.unsent.insert(c.unsent.end(), data, data + size);
        }
        return flush(c);
    }

    // Writes the answers waiting on a connection as far as the peer takes
    // them now. False when the connection broke.
    static bool flush(Connection& c) {
        while (c.unsentFrom < c.unsent.size()) {
            const ssize_t n = ::send(c.fd.get(), c.unsent.data() + c.unsentFrom,
                                     c.unsent.size() - c.unsentFrom, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            c.unsentFrom += size_t(n);
            c.takenLast = Clock::now();
        }
        c.unsent.clear();
        c.unsentFrom = 0;
        return true;
    }

    void dropThoseNotTakingAnswers() {
        const auto now = Clock::now();
        for (size_t i = m_connections.size(); i-- > 0;) {
            const Connection& c = m_connections[i];
            if (c.unsent.empty() || now - c.takenLast < kAnswerTakeLimit) continue;
            logLine("process %d took none of its answers for %lld ms; its connection is closed",
                    int(c.peer), static_cast<long long>(kAnswerTakeLimit.count()));
            dropConnection(i);
        }
    }

    // One whole request of a connection; false ends the connection.
    bool serve(Connection& c, vx::wire::Message& m) {
        const Header& h = m.header;
        switch (h.kind) {
            case Kind::kSend: {
                if (!isOwnHandle(h.hwnd)) return answer(c, h.id, 0);
                auto s = std::make_shared<SentMessage>();
                s->msg = MSG{h.hwnd,
                             h.message,
                             static_cast<WPARAM>(h.wParam),
                             static_cast<LPARAM>(h.lParam),
                             GetTickCount(),
                             {0, 0}};
                s->sender = threadQueue();
                s->fromProcess = c.peer;
                s->data = std::move(m.payload);
                s->copy.dwData = static_cast<uintptr_t>(h.dataTag);
                if (!queueSent(s)) return answer(c, h.id, 0);
                c.pending.push_back(Pending{h.id, std::move(s)});
                return true;
            }
            case Kind::kPost: {
                // Data cannot wait in a queue for a pump: WM_COPYDATA is sent only.
                BOOL ok = FALSE;
                if (isOwnHandle(h.hwnd) && h.message != WM_COPYDATA)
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
                return answer(c, h.id, thread != 0, 0, &facts, sizeof facts);
            }
            case Kind::kEnum: {
                auto windows = threadWindows(static_cast<pid_t>(h.wParam));
                return answer(c, h.id, LRESULT(windows.size()), 0, windows.data(),
                              windows.size() * sizeof(HWND));
            }
            default:
                logLine("process %d sent an answer where requests come; its connection is closed",
                        int(c.peer));
                return false;
        }
    }

    // The places in m_fds: the stop event, the listener, this thread's wake
    // event, then one per connection.
    static constexpr size_t kFirstConnection = 3;

    std::string m_path;
    vx::UniqueFd m_listener;
    vx::UniqueFd m_stop;
    // All of these are the port thread's own.
    std::vector<Connection> m_connections;
    std::vector<pollfd> m_fds;
    Clock::time_point m_restUntil{};  // the listener rests until then
    bool m_atLimit = false;           // new connections could not be taken, and some wait
    size_t m_closedForRoom = 0;       // idle connections closed for them meanwhile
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

// A connection of this thread to another process's port. Answers may come
// for a request other than the one a wait is for: while a thread waits, it
// serves messages sent to it, and those may send on the same connection; the
// port answers each request when its window's owner is done. An answer for
// another request is kept here until its wait comes for it; the answer of a
// request whose send gave up is dropped when it comes.
struct Outgoing {
    vx::UniqueFd fd;
    bool broken = false;
    vx::wire::Reader reader;  // the answer coming in
    std::unordered_map<uint32_t, vx::wire::Message> early;
    std::unordered_set<uint32_t> abandoned;
};

// This thread's connections to other processes' ports.
class Connections {
public:
    // The connection to a process's port, made when missing or when the port
    // closed the one there was (its process ended, or it made room for
    // others); null when there is no port of that process for this user.
    std::shared_ptr<Outgoing> to(pid_t process) {
        if (auto it = m_open.find(process); it != m_open.end()) {
            // A hang-up is told whatever the events asked for.
            pollfd pfd{it->second->fd.get(), 0, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLHUP | POLLERR))) return it->second;
            drop(process, *it->second);
        }
        sockaddr_un address;
        if (runtimeFolder().empty() || !fillAddress(address, socketPath(process))) return nullptr;
        vx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return nullptr;
        // A port whose backlog is full (its process stopped taking
        // connections) would hold connect() for ever: it waits as long as a
        // request to that port may wait for its answer, and no longer. The
        // limit is lifted again for the requests, which bring their own.
        const timeval limit{kPortAnswerLimitMs / 1000, (kPortAnswerLimitMs % 1000) * 1000};
        const timeval none{};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0)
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

// The answers that have come on a connection, each kept for its wait, those
// of requests given up dropped. False when the connection is broken: the
// port closed it, or sent what is no answer to a request still waited for.
bool readAnswers(Outgoing& c, uint32_t waited) {
    return readAvailable(c.fd.get(), c.reader, SIZE_MAX, [&](vx::wire::Message m) {
        const uint32_t id = m.header.id;
        if (c.abandoned.erase(id)) return true;
        // Waits further in have all ended: a later request is no longer waited for.
        if (m.header.kind != Kind::kAnswer || id > waited) return false;
        c.early.insert_or_assign(id, std::move(m));
        return true;
    });
}

// One request and its answer, within timeoutMs (-1: no limit). While
// waiting, the thread serves messages sent to its own windows (from its
// process or, through the port, from others), so two processes sending to
// each other do not deadlock.
bool roundTrip(pid_t process, Header h, const void* payload, vx::wire::Message& reply,
               int timeoutMs = -1) {
    auto& conns = connections();
    const std::shared_ptr<Outgoing> c = conns.to(process);
    if (!c) return false;
    h.magic = kMagic;
    h.id = conns.nextId();
    vx::wire::Deadline deadline;
    if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A request written only in part leaves the connection of no use.
    if (!vx::wire::writeMessage(c->fd.get(), h, payload, deadline)) {
        conns.drop(process, *c);
        return false;
    }
    auto& self = *threadQueue();
    for (;;) {
        serveSent(self);
        // A wait served above may have read this request's answer, or found
        // the connection broken.
        if (auto it = c->early.find(h.id); it != c->early.end()) {
            reply = std::move(it->second);
            c->early.erase(it);
            return true;
        }
        if (c->broken) return false;
        int wait = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                c->abandoned.insert(h.id);
                return false;
            }
            wait = int(std::min<int64_t>(left.count(), INT32_MAX));
        }
        pollfd fds[2] = {{c->fd.get(), POLLIN, 0}, {self.wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            conns.drop(process, *c);
            return false;
        }
        if (fds[1].revents) self.drainWake();
        if (fds[0].revents && !readAnswers(*c, h.id)) {
            if (c->reader.status() == vx::wire::Reader::Status::kBroken)
                logLine("answers from process %d break off: %s", int(process),
                        c->reader.fault().c_str());
            conns.drop(process, *c);
            // An answer read before the break still counts.
            if (c->early.count(h.id)) continue;
            return false;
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
    vx::wire::Message reply;
    // A window that did not take the message (none such, or its thread ended
    // first) gave no answer.
    if (!roundTrip(handleProcess(hwnd), h, payload, reply, timeoutMs) || !reply.header.hwnd)
        return false;
    result = static_cast<LRESULT>(reply.header.lParam);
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
    vx::wire::Message reply;
    return roundTrip(handleProcess(hwnd), h, nullptr, reply, kPortAnswerLimitMs) &&
                   reply.header.lParam
               ? TRUE
               : FALSE;
}

WindowFacts query(HWND hwnd) {
    Header h{};
    h.kind = Kind::kQuery;
    h.hwnd = hwnd;
    vx::wire::Message reply;
    WindowFacts out;
    if (!roundTrip(handleProcess(hwnd), h, nullptr, reply, kPortAnswerLimitMs) ||
        reply.payload.size() != sizeof(Facts))
        return out;
    Facts facts;
    std::memcpy(&facts, reply.payload.data(), sizeof facts);
    out.exists = reply.header.lParam != 0;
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
    vx::wire::Message reply;
    std::vector<HWND> out;
    if (!roundTrip(process, h, nullptr, reply, kPortAnswerLimitMs) ||
        reply.payload.size() % sizeof(HWND))
        return out;
    // (A thread without windows answers nothing: no copy from no bytes.)
    out.resize(reply.payload.size() / sizeof(HWND));
    if (!out.empty()) std::memcpy(out.data(), reply.payload.data(), reply.payload.size());
    return out;
}

}  // namespace vx::port

VXPLATFORM_API BOOL OpenMessagePort() {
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

VXPLATFORM_API UINT RegisterWindowMessage(const char* name) {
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
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken for the end, a failed read would have the names after it
            // cut off below and their numbers given again.
            logLine("the registered messages of %s cannot be read (%s): no number is given",
                    path.c_str(), vx::errorText(errno).c_str());
            return 0;
        }
        text.append(buffer, size_t(n));
    }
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

VXPLATFORM_API const char* GetMessagePortFolder() {
    const std::string& folder = runtimeFolder();
    return folder.empty() ? nullptr : folder.c_str();
}
