// The wire between message ports: its reader and its writer (see wire.h).
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vx/msgwin.h"

namespace vx::wire {

namespace {

// The room a payload gets before any of it has come.
constexpr size_t kFirstPiece = size_t(64) << 10;

}  // namespace

std::string headerFault(const Header& h) {
    if (h.magic != kMagic) {
        char magic[16];
        std::snprintf(magic, sizeof magic, "%08X", unsigned(h.magic));
        return std::string("no message of ours (it begins with ") + magic + ")";
    }
    const auto kind = static_cast<uint32_t>(h.kind);
    if (kind < uint32_t(Kind::kSend) || kind > uint32_t(Kind::kAnswer))
        return "a message of unknown kind " + std::to_string(kind);
    if (h.payload > kMaxPayload)
        return "a message of " + std::to_string(h.payload) + " bytes, above the " +
               std::to_string(kMaxPayload) + " bytes any message may have";
    const bool carriesData =
        h.kind == Kind::kAnswer || (h.kind == Kind::kSend && h.message == WM_COPYDATA);
    if (h.payload > 0 && !carriesData)
        return "a message of kind " + std::to_string(kind) + " claiming " +
               std::to_string(h.payload) + " bytes of data it cannot carry";
    return {};
}

std::span<uint8_t> Reader::room(size_t limit) {
    m_room = 0;
    if (m_status != Status::kPartial || limit == 0) return {};
    if (m_have < sizeof(Header)) {
        m_room = std::min(limit, sizeof(Header) - m_have);
        return {m_headerBytes + m_have, m_room};
    }
    // The room is never larger than what came so far (or a first piece), so
    // memory follows the bytes that came, not the size claimed; growing at
    // least twofold, a large payload is not copied over and over.
    const size_t claimed = size_t(m_header.payload);
    const size_t got = m_have - sizeof(Header);
    const size_t want = got + std::min({limit, std::max(kFirstPiece, got), claimed - got});
    // The payload only grows (up to the claimed size at most): a room left
    // partly empty by a short read is handed out again, not made again.
    if (want > m_payload.size()) {
        if (want > m_payload.capacity())
            m_payload.reserve(std::min(claimed, std::max(want, 2 * m_payload.capacity())));
        m_payload.resize(want);
    }
    m_room = want - got;
    return {m_payload.data() + got, m_room};
}

Reader::Status Reader::commit(size_t count) {
    if (m_status != Status::kPartial) return m_status;
    if (count > m_room) return fail("more bytes committed than there was room for");
    m_room = 0;
    if (m_have < sizeof(Header)) {
        m_have += count;
        if (m_have < sizeof(Header)) return m_status;
        std::memcpy(&m_header, m_headerBytes, sizeof m_header);
        if (std::string why = headerFault(m_header); !why.empty()) return fail(std::move(why));
        m_payload.clear();
    } else {
        m_have += count;
    }
    if (m_have == sizeof(Header) + m_header.payload) m_status = Status::kWhole;
    return m_status;
}

Message Reader::take() {
    Message out;
    if (m_status != Status::kWhole) return out;
    out.header = m_header;
    out.payload = std::move(m_payload);
    m_payload = {};
    m_have = 0;
    m_status = Status::kPartial;
    return out;
}

Reader::Status Reader::fail(std::string why) {
    m_status = Status::kBroken;
    m_fault = std::move(why);
    m_payload = {};
    return m_status;
}

namespace {

bool writeAll(int fd, const void* data, size_t size, Deadline deadline) {
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || !deadline || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, int(std::min<int64_t>(left.count(), INT32_MAX))) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

bool writeMessage(int fd, const Header& h, const void* payload, Deadline deadline) {
    return writeAll(fd, &h, sizeof h, deadline) &&
           (h.payload == 0 || writeAll(fd, payload, size_t(h.payload), deadline));
}

}  // namespace vx::wire
