// What a shell command prints on its standard output (the ffmpeg program's
// ffprobe, mostly), for tests that read files back through another tool.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace test {

inline std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p.get())) out += buffer;
    return out;
}

}  // namespace test
