// A private X server for tests that draw into windows: Xvfb on a free display
// number, started for the test and stopped afterwards.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace test {

class Xvfb {
public:
    // Starts the server; running() tells whether it came up. The server picks
    // a free display number itself and reports it through a pipe.
    explicit Xvfb(const char* screen = "640x480x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const char* argv[] = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                              screen, "-nolisten",  "tcp", nullptr};
        pid_t pid = 0;
        const bool spawned =
            posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        if (spawned) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            m_pid = pid;
            m_display = ":" + number;
        } else if (spawned) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& display() const { return m_display; }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

}  // namespace test
