/*
 * Finds the module's settings key by selector, reads numbers and texts from it with fallbacks to
 * the caller's defaults, and reopens the same path with create rights on the first write. Open
 * must come first: it records the root and path that every later write reuses, even when the
 * read-only open fails because the key is not there yet.
 */
#include "registrykey.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace vx::control {

// dladdr on this function's own address names the shared object holding this code; only the part
// after the last '/' is kept, or the whole name when it has no slash.
std::string CVxRegistryKey::moduleFileName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CVxRegistryKey::moduleFileName), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

LONG CVxRegistryKey::Open(int selector, const char* subKey, HKEY root) {
    // Closing first means a failed open leaves no handle behind, so reads fall back to their
    // defaults.
    Close();
    std::string path;
    switch (selector) {
        case 0: path = "Software\\Vexa"; break;
        case 1: {
            std::string module = moduleFileName();
            // Without a module file name, selector 1 has no key to name.
            if (module.empty()) return ERROR_INVALID_PARAMETER;
            path = "Software\\Vexa\\Components\\" + module;
            break;
        }
        case 2: path = "Software\\Vexa\\Components"; break;
        case 3: path = "Software\\Vexa\\Tolvane"; break;
        case 4: path = "Software\\Vexa\\Brenlo"; break;
        default: return ERROR_INVALID_PARAMETER;
    }
    if (subKey && *subKey) path += std::string("\\") + subKey;
    if (path.size() > kMaxPath) return ERROR_INVALID_PARAMETER;
    // Root and path are stored before the open, so a key absent now can still be created by a
    // later write.
    m_root = root;
    m_path = path;
    return RegOpenKeyEx(root, m_path.c_str(), 0, KEY_READ, &m_key);
}

DWORD CVxRegistryKey::ReadNumber(const char* name, DWORD defaultValue) {
    if (!m_key) return defaultValue;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueEx(m_key, name, &type, reinterpret_cast<BYTE*>(&value), &size);
    // Anything but a 4-byte REG_DWORD, a missing value included, yields the default.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return defaultValue;
    return value;
}

std::string CVxRegistryKey::ReadText(const char* name, const std::string& defaultValue) {
    if (!m_key) return defaultValue;
    // First try: a buffer of 1024 characters, of which 512 bytes are announced.
    std::vector<char> buffer(1024);
    DWORD type = 0, size = 512;
    LONG rc = RegQueryValueEx(m_key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (rc == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA, size holds the length needed, so the buffer is resized to exactly
        // that and the value is read again.
        buffer.assign(size, 0);
        rc = RegQueryValueEx(m_key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    }
    if (rc != ERROR_SUCCESS || type != REG_SZ) return defaultValue;
    // The text ends at its first NUL or at the end of what was read, whichever comes first.
    size_t length = std::min<size_t>(size, buffer.size());
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), 0, length));
    return std::string(buffer.data(), end ? static_cast<size_t>(end - buffer.data()) : length);
}

bool CVxRegistryKey::ensureWritable() {
    if (m_key && m_writable) return true;
    // With no earlier Open there is no path to create, and writes report ERROR_ACCESS_DENIED.
    if (!m_root || m_path.empty()) return false;
    HKEY key = nullptr;
    if (RegCreateKeyEx(m_root, m_path.c_str(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key,
                       nullptr) != ERROR_SUCCESS)
        return false;
    // The read handle is closed only once the writable one exists, so a failed create leaves
    // reading as it was.
    if (m_key) RegCloseKey(m_key);
    m_key = key;
    m_writable = true;
    return true;
}

LONG CVxRegistryKey::WriteNumber(const char* name, DWORD value) {
    if (!ensureWritable()) return ERROR_ACCESS_DENIED;
    return RegSetValueEx(m_key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
}

LONG CVxRegistryKey::WriteText(const char* name, const std::string& value) {
    if (!ensureWritable()) return ERROR_ACCESS_DENIED;
    // The stored length counts the terminating NUL.
    return RegSetValueEx(m_key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
}

void CVxRegistryKey::Close() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
    m_writable = false;
}

}  // namespace vx::control
