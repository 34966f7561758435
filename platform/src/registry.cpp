/*
 * Emulates the registry calls on the file system. Each key is a folder below a root chosen from
 * environment variables, with its name case-folded and escaped. Each folder's values live in one
 * text file: a header line, then one name=value line per value. Open and create calls hand out
 * heap Key handles that RegCloseKey frees, while the two predefined roots are static. A query
 * parses the whole file on every call; set and delete reread it, change it and atomically replace
 * it under an exclusive lock on the folder.
 */
#include "vx/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vx/unique.h"

namespace vx::registry {

// A key handle. For opened keys, folder holds the full path; predefined roots work theirs out from
// rootName on each use.
struct Key {
    std::string folder;  // empty for the predefined roots
    HKEY root = nullptr;
    // This is checked only for KEY_SET_VALUE, and only when values are changed.
    REGSAM access = 0;
    bool predefined = false;
    const char* rootName = "";
};

namespace {

Key gCurrentUser{"", nullptr, KEY_ALL_ACCESS, true, "HKEY_CURRENT_USER"};
Key gLocalMachine{"", nullptr, KEY_ALL_ACCESS, true, "HKEY_LOCAL_MACHINE"};

constexpr const char* kValuesFile = ".values";
constexpr const char* kHeader = "VXREG1";
// Files over 4 MiB (4194304 bytes) are refused as ERROR_BADDB.
constexpr size_t kMaxFileSize = 4u << 20;
// These limit one subKey path to at most 64 non-empty components, each at most 255 characters
// long.
constexpr size_t kMaxPathComponents = 64;
constexpr size_t kMaxNameLength = 255;

struct Value {
    DWORD type = REG_NONE;
    std::string data;  // raw bytes; REG_SZ without its NUL
};
// Values by lower-cased name; the stored spelling is kept beside.
struct ValueSet {
    std::map<std::string, std::pair<std::string, Value>> values;
};

// Only ASCII letters are folded; all other bytes, UTF-8 among them, pass unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// One key name becomes one folder name: case folded (registry names are
// case-insensitive), '/', '%' and a leading '.' escaped so that no name can
// leave its folder or collide with the values file.
std::string escapeComponent(const std::string& name) {
    std::string out;
    std::string l = lower(name);
    for (size_t i = 0; i < l.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(l[i]);
        // For example, "A/b" becomes "a%2Fb" and ".values" becomes "%2Evalues"; control characters
        // are escaped as well. buf holds the '%', two hex digits and the NUL.
        if (c == '/' || c == '%' || c < 0x20 || (i == 0 && c == '.')) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::optional<std::string> joinPath(const std::string& base, const char* subKey) {
    std::string path = base;
    if (!subKey) return path;
    std::string s(subKey);
    size_t count = 0, start = 0;
    // Backslashes separate components, and empty components are skipped, so a leading, doubled or
    // trailing backslash adds nothing. "Software\App" appends "/software/app", and a null subKey
    // returns base itself.
    while (start <= s.size()) {
        size_t end = s.find('\\', start);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(start, end - start);
        if (!part.empty()) {
            if (part.size() > kMaxNameLength || ++count > kMaxPathComponents) return std::nullopt;
            path += "/" + escapeComponent(part);
        }
        start = end + 1;
    }
    return path;
}

std::string escapeText(const std::string& s) {
    // This is the inverse of readQuoted. Only backslash, quote, CR, LF and NUL are escaped, which
    // keeps each value on one line.
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> readQuoted(const std::string& s, size_t& pos) {
    // Parsing fails on an unknown escape or when the closing quote is missing.
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= s.size()) return std::nullopt;
            switch (s[pos]) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case '0': out.push_back('\0'); break;
                case '\\': out.push_back('\\'); break;
                case '"': out.push_back('"'); break;
                default: return std::nullopt;
            }
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

std::optional<std::string> readHex(const std::string& s) {
    std::string out;
    size_t i = 0;
    // Commas are skipped wherever they stand, and each byte must be two hex digits. So "0a,ff"
    // gives two bytes, while "0a,f" fails.
    while (i < s.size()) {
        if (s[i] == ',') {
            ++i;
            continue;
        }
        if (i + 2 > s.size()) return std::nullopt;
        char buf[3] = {s[i], s[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(buf, &end, 16);
        if (*end) return std::nullopt;
        out.push_back(static_cast<char>(v));
        i += 2;
    }
    return out;
}

// Parses a values file. Lines that do not parse are skipped: a damaged file
// loses only its damaged values, whose readers then take their defaults.
ValueSet parseValues(const std::string& text) {
    ValueSet set;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The header is recognised only as the first line. A file without it is still read, and
        // its first line is parsed as a value.
        if (first) {
            first = false;
            if (line == kHeader) continue;
        }
        size_t pos = 0;
        std::string name;
        // "@" stands for the default value, which is stored under the empty name.
        if (!line.empty() && line[0] == '@') {
            pos = 1;
        } else {
            auto n = readQuoted(line, pos);
            if (!n) continue;
            name = *n;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        Value v;
        std::string rest = line.substr(pos);
        // A dword needs exactly eight hex digits and is kept as 4 bytes in host byte order.
        if (rest.rfind("dword:", 0) == 0) {
            std::string digits = rest.substr(6);
            if (digits.size() != 8) continue;
            char* e = nullptr;
            unsigned long d = std::strtoul(digits.c_str(), &e, 16);
            if (*e) continue;
            uint32_t d32 = static_cast<uint32_t>(d);
            v.type = REG_DWORD;
            v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        } else if (!rest.empty() && rest[0] == '"') {
            size_t p = 0;
            auto t = readQuoted(rest, p);
            if (!t || p != rest.size()) continue;
            v.type = REG_SZ;
            v.data = *t;
        } else if (rest.rfind("hex(", 0) == 0) {
            // For "hex(3):01,02" the type is 3, read exactly up to "):", and the data is the two
            // bytes 01 and 02.
            size_t close = rest.find("):");
            if (close == std::string::npos) continue;
            char* e = nullptr;
            unsigned long type = std::strtoul(rest.c_str() + 4, &e, 16);
            if (e != rest.c_str() + close) continue;
            auto bytes = readHex(rest.substr(close + 2));
            if (!bytes) continue;
            v.type = static_cast<DWORD>(type);
            v.data = *bytes;
        } else {
            continue;
        }
        // A later line whose name differs only in case replaces the earlier one.
        set.values[lower(name)] = {name, v};
    }
    return set;
}

std::string formatValues(const ValueSet& set) {
    std::string out = std::string(kHeader) + "\n";
    // Entries come out sorted by lower-cased name. A REG_DWORD whose data is not 4 bytes falls
    // through to the hex form, and parseValues reads that back with the same type.
    for (const auto& [key, entry] : set.values) {
        const auto& [name, v] = entry;
        out += name.empty() ? "@" : "\"" + escapeText(name) + "\"";
        out += "=";
        if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            std::memcpy(&d, v.data.data(), 4);
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", d);
            out += buf;
        } else if (v.type == REG_SZ) {
            out += "\"" + escapeText(v.data) + "\"";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out += buf;
            for (size_t i = 0; i < v.data.size(); ++i) {
                std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x",
                              static_cast<unsigned char>(v.data[i]));
                out += buf;
            }
        }
        out += "\n";
    }
    return out;
}

// ERROR_SUCCESS with the file's text, ERROR_FILE_NOT_FOUND when there is
// no values file yet, another code when it cannot be read.
LONG readFile(const std::string& path, std::string& text) {
    // Without blocking: a FIFO in place of the file must not hang every reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // Any open failure other than a missing file is reported as ERROR_ACCESS_DENIED.
    if (fd.get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(st.st_mode)) {
        // Its values are neither read nor written: every reader takes its defaults.
        static std::atomic<bool> said{false};
        // The warning is printed once per process, whichever path triggers it.
        if (!said.exchange(true))
            std::fprintf(stderr, "settings: %s is not a regular file; default values are used\n",
                         path.c_str());
        return ERROR_ACCESS_DENIED;
    }
    // The size is checked before reading and again while reading, because the file can grow in
    // between.
    if (static_cast<size_t>(st.st_size) > kMaxFileSize) return ERROR_BADDB;
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ERROR_ACCESS_DENIED;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    // write may take only part of the data. The loop continues from where it stopped, and retries
    // when a signal interrupts it.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the file as a whole under a temporary name and renames it into
// place, so a crash leaves either the old or the new file, never a half one.
LONG replaceFile(const std::string& path, const std::string& data) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    // The process id and a per-thread random number keep concurrent writers from sharing a
    // temporary name. O_EXCL makes any clash fail instead of reusing an existing file.
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng());
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) return ERROR_ACCESS_DENIED;
        // fsync before rename makes the new contents durable before they replace the old file. On
        // any failure the temporary file is removed.
        if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
            ::unlink(tmp.c_str());
            return ERROR_WRITE_FAULT;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

bool makeFolders(const std::string& path) {
    // Each prefix is created in turn with mode 0700, and prefixes that already exist are accepted:
    // "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the empty prefix before a leading
    // slash.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = end + 1;
    }
    struct stat st;
    // The final check fails when something that is not a folder already holds the last name.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> keyFolder(HKEY key) {
    if (!key) return std::nullopt;
    // Predefined roots have no stored folder, so theirs is worked out again from the environment
    // on each call.
    if (key->predefined) return rootFolder(key);
    return key->folder;
}

}  // namespace

std::string rootFolder(HKEY root) {
    std::string base;
    // VX_REGISTRY_ROOT comes first, then XDG_CONFIG_HOME, then HOME, then /tmp. The root's name
    // becomes the last component, so with VX_REGISTRY_ROOT=/r the current-user root is
    // /r/HKEY_CURRENT_USER.
    if (const char* r = std::getenv("VX_REGISTRY_ROOT"); r && *r) {
        base = r;
    } else if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = std::string(x) + "/vexa/registry";
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config/vexa/registry";
    }
    return base + "/" + (root ? root->rootName : "");
}

}  // namespace vx::registry

using vx::registry::Key;

HKEY const HKEY_CURRENT_USER = &vx::registry::gCurrentUser;
HKEY const HKEY_LOCAL_MACHINE = &vx::registry::gLocalMachine;

LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = vx::registry::keyFolder(root);
    if (!base) return ERROR_INVALID_HANDLE;
    auto path = vx::registry::joinPath(*base, subKey);
    if (!path) return ERROR_INVALID_PARAMETER;
    // Opening never creates a key: a missing folder gives ERROR_FILE_NOT_FOUND. The new handle
    // belongs to the caller until RegCloseKey.
    if (!vx::registry::isFolder(*path)) return ERROR_FILE_NOT_FOUND;
    try {
        *result = new Key{*path, root, access, false, ""};
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result,
                    DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = vx::registry::keyFolder(root);
    if (!base) return ERROR_INVALID_HANDLE;
    auto path = vx::registry::joinPath(*base, subKey);
    if (!path) return ERROR_INVALID_PARAMETER;
    // disposition reports whether the folder existed before this call; makeFolders also builds any
    // missing parent folders.
    bool existed = vx::registry::isFolder(*path);
    if (!existed && !vx::registry::makeFolders(*path)) return ERROR_ACCESS_DENIED;
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    try {
        *result = new Key{*path, root, access, false, ""};
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData) {
    auto folder = vx::registry::keyFolder(key);
    if (!folder) return ERROR_INVALID_HANDLE;
    // A data buffer without cbData has no size to check against, so the call is rejected.
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    std::string text;
    LONG rc = vx::registry::readFile(*folder + "/" + vx::registry::kValuesFile, text);
    // A key with no values file reports ERROR_FILE_NOT_FOUND, just as a missing value does.
    if (rc != ERROR_SUCCESS) return rc;
    auto set = vx::registry::parseValues(text);
    auto it = set.values.find(vx::registry::lower(name ? name : ""));
    if (it == set.values.end()) return ERROR_FILE_NOT_FOUND;
    const auto& v = it->second.second;
    std::string bytes = v.data;
    // A REG_SZ value "abc" reaches the caller as 4 bytes, the last of them NUL.
    if (v.type == REG_SZ) bytes.push_back('\0');
    if (type) *type = v.type;
    if (!cbData) return ERROR_SUCCESS;
    // Once cbData is given, it receives the size needed, even when ERROR_MORE_DATA follows. With
    // data null, the call is only a size query.
    DWORD room = *cbData;
    *cbData = static_cast<DWORD>(bytes.size());
    if (!data) return ERROR_SUCCESS;
    if (room < bytes.size()) return ERROR_MORE_DATA;
    // Strings were given their terminator above; other values have none.
    std::memcpy(data, bytes.data(), bytes.size());  // NOLINT(bugprone-not-null-terminated-result)
    return ERROR_SUCCESS;
}

namespace {
// Read-modify-write of a key's values under an exclusive lock on the folder,
// so that two processes writing different values do not lose each other's.
template <class Change>
LONG modifyValues(HKEY key, Change change) {
    auto folder = vx::registry::keyFolder(key);
    if (!folder) return ERROR_INVALID_HANDLE;
    // Predefined roots skip the access check; opened keys need KEY_SET_VALUE.
    if (!key->predefined && !(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    vx::UniqueFd lock(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A root whose folder has not been created yet fails here with ERROR_FILE_NOT_FOUND.
    if (lock.get() < 0) return ERROR_FILE_NOT_FOUND;
    // The lock lasts until the descriptor is closed, so it covers the read, the change and the
    // replace.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return ERROR_ACCESS_DENIED;
    std::string path = *folder + "/" + vx::registry::kValuesFile;
    std::string text;
    LONG rc = vx::registry::readFile(path, text);
    // An oversized file (ERROR_BADDB) is handled like a missing one: the rewrite starts from an
    // empty set, and the values it held are dropped.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_BADDB) return rc;
    auto set = rc == ERROR_SUCCESS ? vx::registry::parseValues(text) : vx::registry::ValueSet{};
    // A change that returns false writes nothing.
    if (!change(set)) return ERROR_FILE_NOT_FOUND;
    return vx::registry::replaceFile(path, vx::registry::formatValues(set));
}
}  // namespace

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData) {
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    std::string n = name ? name : "";
    // Names longer than 16383 characters are refused.
    if (n.size() > 16383) return ERROR_INVALID_PARAMETER;
    vx::registry::Value v;
    v.type = type;
    v.data.assign(reinterpret_cast<const char*>(data), cbData);
    // A REG_DWORD must be exactly 4 bytes.
    if (type == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    if (type == REG_SZ) {
        // Stored without the terminating NUL that the caller includes.
        size_t nul = v.data.find('\0');
        // Anything after the first NUL is dropped as well.
        if (nul != std::string::npos) v.data.resize(nul);
    }
    return modifyValues(key, [&](vx::registry::ValueSet& set) {
        // The entry is keyed by the lower-cased name but keeps the given spelling. Setting "Foo"
        // over "foo" replaces that value and keeps the spelling "Foo".
        set.values[vx::registry::lower(n)] = {n, v};
        return true;
    });
}

LONG RegDeleteValue(HKEY key, const char* name) {
    return modifyValues(key, [&](vx::registry::ValueSet& set) {
        // Erasing nothing reports ERROR_FILE_NOT_FOUND and leaves the file as it was.
        return set.values.erase(vx::registry::lower(name ? name : "")) > 0;
    });
}

LONG RegCloseKey(HKEY key) {
    if (!key) return ERROR_INVALID_HANDLE;
    // The static predefined roots are never freed, yet closing them still succeeds.
    if (!key->predefined) delete key;
    return ERROR_SUCCESS;
}
