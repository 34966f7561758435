// Named objects shared by the processes of one user: a semaphore and a block
// of shared memory. The system's name gets the user id appended, so users
// never share them, and they are made with mode 0600; one found under the
// name that belongs to another user or that others may use is refused.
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

class SharedMemory {
public:
    // Creates the block (zero-filled) or opens the one there, at least size bytes.
    static std::unique_ptr<SharedMemory> create(const std::string& name, size_t size);
    // Opens an existing block that holds at least size bytes.
    static std::unique_ptr<SharedMemory> open(const std::string& name, size_t size);
    // Takes over a mapping.
    SharedMemory(void* data, size_t size) : m_data(data), m_size(size) {}
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    void* m_data;
    size_t m_size;
};

}  // namespace vx
