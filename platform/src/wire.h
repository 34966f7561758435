// The bytes that cross between message ports. Every request and every answer
// is a fixed header followed by the payload bytes the header announces. The
// sending side writes them with writeMessage; each end reads them through a
// Reader per connection, which takes the bytes as they come, in pieces of
// any size, so that no connection has to be read to the end of a message
// before the others are looked at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::wire {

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

struct Header {
    uint32_t magic;
    Kind kind;
    uint32_t id;
    // Requests: the window. Answers to sends: the window that took the
    // message, 0 when none did (no such window, or its thread ended first).
    uint32_t hwnd;
    uint32_t message;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;  // the result, in answers
    uint64_t dataTag;
    uint64_t payload;  // bytes that follow
};
static_assert(sizeof(Header) == 56, "the header's size is part of the wire");

struct Message {
    Header header{};
    std::vector<uint8_t> payload;
};

// Why a header cannot begin a message: not ours, of no known kind, with a
// payload where its kind carries none (only a sent WM_COPYDATA and an answer
// carry one), or with more than kMaxPayload bytes. Empty when it can.
std::string headerFault(const Header& h);

// Assembles one connection's messages from its bytes. room() never reaches
// past the message in hand, so a message is whole exactly when its last byte
// is committed and the next one starts fresh. The payload grows with the
// bytes that came, never with what the header claims.
class Reader {
public:
    enum class Status { kPartial, kWhole, kBroken };

    // Where the next bytes go: at most `limit` bytes, up to the end of the
    // message in hand; empty once the message is whole (until take()) or the
    // connection is broken.
    std::span<uint8_t> room(size_t limit);
    // `count` bytes (at most the last room's size) were put into the room.
    Status commit(size_t count);
    // The whole message; the reader starts on the next one.
    Message take();

    Status status() const { return m_status; }
    // Why the connection is broken.
    const std::string& fault() const { return m_fault; }

private:
    Status fail(std::string why);

    uint8_t m_headerBytes[sizeof(Header)]{};
    Header m_header{};
    size_t m_have = 0;  // bytes of the message in hand, header included
    size_t m_room = 0;  // size of the room last handed out
    // Its first m_have - sizeof(Header) bytes have come; whole, it is as large
    // as the header claims.
    std::vector<uint8_t> m_payload;
    Status m_status = Status::kPartial;
    std::string m_fault;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Writes one message to a stream socket: the header, then the payload. Gives
// up (false) when the peer is gone or, with a deadline, when the socket does
// not take the bytes before it; the connection is then half written and is
// of no further use.
bool writeMessage(int fd, const Header& h, const void* payload, Deadline deadline = {});

}  // namespace vx::wire
