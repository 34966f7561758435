/*
 * Wraps POSIX named semaphores and memfd-backed shared memory blocks. Semaphore names get the user
 * id appended. Each opened semaphore must be owned by this user with no group or other permission
 * bits; otherwise it is closed and null is returned. Shared blocks are created sealed against
 * resizing and mapped read-write. adopt maps a received descriptor only if it carries the shrink
 * seal and is at least the requested size, then closes it, so an adopted block holds no
 * descriptor.
 */
#include "vx/named.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace vx {

namespace {

// Only this user may use an object of ours.
bool ours(const struct stat& st) {
    // Mode 0600 passes and 0640 fails.
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Named semaphores live in /dev/shm as "sem." and the name without its slash.
bool semaphoreIsOurs(const std::string& objectName) {
    struct stat st {};
    // For user 1000, the object "/jobs.1000" gives /dev/shm/sem.jobs.1000.
    const std::string path = "/dev/shm/sem." + objectName.substr(1);
    return ::stat(path.c_str(), &st) == 0 && ours(st);
}

}  // namespace

// For name "jobs" and user id 1000 this gives "/jobs.1000".
std::string userObjectName(const std::string& name) {
    return "/" + name + "." + std::to_string(::getuid());
}

namespace {

std::unique_ptr<NamedSemaphore> openSemaphore(const std::string& name, int flags,
                                              unsigned initial) {
    const std::string objectName = userObjectName(name);
    // Without O_EXCL, create also opens an existing semaphore, and then initial and 0600 are
    // ignored.
    sem_t* s = ::sem_open(objectName.c_str(), flags, 0600, initial);
    if (s == SEM_FAILED) return nullptr;
    if (!semaphoreIsOurs(objectName)) {
        ::sem_close(s);
        return nullptr;
    }
    return std::make_unique<NamedSemaphore>(s);
}

}  // namespace

std::unique_ptr<NamedSemaphore> NamedSemaphore::create(const std::string& name, unsigned initial) {
    return openSemaphore(name, O_CREAT, initial);
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::open(const std::string& name) {
    return openSemaphore(name, 0, 0);
}

NamedSemaphore::~NamedSemaphore() {
    ::sem_close(m_sem);
}

// Posts only while the current value is below maximum: with maximum 1 and value 1 it returns
// false. If sem_getvalue fails, the post goes ahead anyway.
bool NamedSemaphore::release(int maximum) {
    int value = 0;
    if (::sem_getvalue(m_sem, &value) == 0 && value >= maximum) return false;
    return ::sem_post(m_sem) == 0;
}

// sem_timedwait takes an absolute CLOCK_REALTIME time, so the delay is added to now with a carry:
// 1500 ms added at x.8 s gives x+2 s and .3 s. A signal restarts the wait against the same
// deadline, while a timeout or any other error returns false.
bool NamedSemaphore::wait(int milliseconds) {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += long(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000;
    }
    for (;;) {
        if (::sem_timedwait(m_sem, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Takes every available count without blocking, leaving the value at 0.
void NamedSemaphore::drain() {
    while (::sem_trywait(m_sem) == 0) {
    }
}

namespace {

// The seals a block carries: its size is fixed, and so are the seals.
constexpr unsigned kBlockSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

}  // namespace

// The size is set before the seals are added, because the grow and shrink seals block later
// ftruncate calls. Any failure closes the memfd and returns null. On success the descriptor stays
// open in the object.
std::unique_ptr<SharedMemory> SharedMemory::create(const std::string& name, size_t size) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* data = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0 && ::fcntl(fd, F_ADD_SEALS, kBlockSeals) == 0)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(data, size, fd));
}

std::unique_ptr<SharedMemory> SharedMemory::adopt(int descriptor, size_t size) {
    if (descriptor < 0) return nullptr;
    struct stat st {};
    // Only a block no one can shrink is mapped: a plain file or a block
    // without the seal could be cut short under the mapping.
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    void* data = MAP_FAILED;
    if (seals >= 0 && (seals & F_SEAL_SHRINK) && ::fstat(descriptor, &st) == 0 && st.st_size >= 0 &&
        size_t(st.st_size) >= size)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    if (data == MAP_FAILED) return nullptr;
    // -1 means no descriptor to close. The mapping stays valid after the descriptor is closed.
    return std::unique_ptr<SharedMemory>(new SharedMemory(data, size, -1));
}

SharedMemory::~SharedMemory() {
    ::munmap(m_data, m_size);
    if (m_descriptor >= 0) ::close(m_descriptor);
}

}  // namespace vx
