// The file of registered window message names (one name a line, the line
// number giving the message) over arbitrary contents, as another process of
// the user may have left it: the first input byte is the length of the name
// asked for, then the name, then the file.
//
// A name gets a number of the registered range or none, and the same name
// asked again gets the same number; another name never gets it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vx/msgwin.h"

namespace {

constexpr UINT kLastRegisteredMessage = 0xFFFF;
constexpr char kNamesFile[] = "/messages";

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool registered(UINT number) {
    return number >= kFirstRegisteredMessage && number <= kLastRegisteredMessage;
}

// The port's folder: a private folder of this run, removed at its end. It
// is chosen before the port first looks for its folder.
const std::string& portFolder() {
    static const struct Folder {
        std::string path;
        Folder() {
            char name[] = "/tmp/vx-registeredmessages-fuzz-XXXXXX";
            if (::mkdtemp(name)) path = name;
            ::setenv(kMessagePortFolderVariable, path.c_str(), 1);
        }
        ~Folder() {
            std::remove((path + kNamesFile).c_str());
            ::rmdir(path.c_str());
        }
    } folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = portFolder();
    const char* used = GetMessagePortFolder();
    check(!folder.empty() && used && folder == used);
    if (size < 1) return 0;
    const size_t nameLength = std::min<size_t>(data[0], size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string path = folder + kNamesFile;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1 + nameLength, 1, size - 1 - nameLength, f);
        std::fclose(f);
    }
    const UINT number = RegisterWindowMessage(name.c_str());
    check(number == 0 || registered(number));
    if (number == 0) return 0;
    check(RegisterWindowMessage(name.c_str()) == number);
    // A name no other matches: no letter has another case, no line holds it.
    const std::string other = "\x01" + name;
    const UINT otherNumber = RegisterWindowMessage(other.c_str());
    check(otherNumber != number && (otherNumber == 0 || registered(otherNumber)));
    check(RegisterWindowMessage(name.c_str()) == number);
    return 0;
}
