// A private X server for tests that draw into windows: Xvfb on a free display
// number, started for the test and stopped afterwards.
#pragma once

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
    // Starts the server; running() tells whether it came up.
    explicit Xvfb(const char* screen = "640x480x24") {
        for (int n = 97; n < 160 && m_pid <= 0; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            struct stat st;
            if (stat(socket.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
            const std::string display = ":" + std::to_string(n);
            const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
            // Ready when its socket exists.
            for (int i = 0; i < 100 && stat(socket.c_str(), &st) != 0; ++i) {
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (pid > 0 && stat(socket.c_str(), &st) == 0) {
                m_pid = pid;
                m_display = display;
            } else if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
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
