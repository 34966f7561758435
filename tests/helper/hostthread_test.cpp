// The helper's watch on its host's thread, with and without a pidfd of the
// host process.
#include "hostthread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "childprocess.h"

namespace {

using qrn::helper::HostThread;

int noPidfd(pid_t) {
    errno = ENOSYS;
    return -1;
}

class HostWatch : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<HostThread> watch(pid_t process, pid_t thread) {
        return GetParam() ? HostThread::watch(process, thread)
                          : HostThread::watch(process, thread, noPidfd);
    }
};

TEST_P(HostWatch, TheHostIsSeenAliveUntilItEnds) {
    test::ChildProcess host({"/bin/sleep", "600"});
    ASSERT_GT(host.pid(), 0);
    auto watched = watch(host.pid(), host.pid());
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->alive());
    ::kill(host.pid(), SIGKILL);
    // Ended but not yet reaped, and then reaped: gone both times.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(host.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(watched->alive());
    host.waitFor(std::chrono::seconds(10));
    EXPECT_FALSE(watched->alive());
}

TEST_P(HostWatch, AThreadOrProcessThatIsNotThereIsNotWatched) {
    EXPECT_FALSE(watch(::getpid(), ::getpid() + 1000000));
    test::ChildProcess ended({"/bin/true"});
    ended.waitFor(std::chrono::seconds(10));
    EXPECT_FALSE(watch(ended.pid(), ended.pid()));
}

INSTANTIATE_TEST_SUITE_P(ByPidfdAndByStartTime, HostWatch, ::testing::Bool());

}  // namespace
