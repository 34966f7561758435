// Objects shared by processes: a named semaphore of one user, and a block of
// memory handed from a process to its children. The semaphore's name gets the
// user id appended, so users never share it, and it is made with mode 0600;
// one found under the name that belongs to another user or that others may
// use is refused.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vx {

// "/NAME.UID": the object name of the system's name for this user.
std::string userObjectName(const std::string& name);

class NamedSemaphore {
public:
    // Creates the semaphore with the given count, or opens the one there.
    static std::unique_ptr<NamedSemaphore> create(const std::string& name, unsigned initial);
    static std::unique_ptr<NamedSemaphore> open(const std::string& name);
    // Takes over an open semaphore.
    explicit NamedSemaphore(sem_t* s) : m_sem(s) {}
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Releases by one unless the count is already `maximum`.
    bool release(int maximum);
    // Waits up to milliseconds for a count; true when one was taken.
    bool wait(int milliseconds);
    // Takes every count there is (what a process that died left behind).
    void drain();

private:
    sem_t* m_sem;
};

// A block of memory shared with the processes it is handed to, never by
// name: it lives in an anonymous memory file that no other user can make
// first or open, and that is sealed at its size, so no process that holds it
// can shrink it under another one's mapping (which would end that process
// with SIGBUS). A child gets it as an inherited descriptor.
class SharedMemory {
public:
    // A new zero-filled block of `size` bytes; `name` labels it for tools.
    static std::unique_ptr<SharedMemory> create(const std::string& name, size_t size);
    // The block behind an inherited descriptor (which is closed), when it is
    // sealed against shrinking and holds at least `size` bytes.
    static std::unique_ptr<SharedMemory> adopt(int descriptor, size_t size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return m_data; }
    size_t size() const { return m_size; }
    // The block's descriptor (close-on-exec) to hand to a child; -1 for an
    // adopted block.
    int descriptor() const { return m_descriptor; }

private:
    SharedMemory(void* data, size_t size, int descriptor)
        : m_data(data), m_size(size), m_descriptor(descriptor) {}
    void* m_data;
    size_t m_size;
    int m_descriptor;
};

}  // namespace vx
