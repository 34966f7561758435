// Settings store with the shape of the Windows registry: keys addressed by
// backslash paths under a root, typed values (REG_DWORD, REG_SZ). Each key is
// a folder under $VX_REGISTRY_ROOT, or $XDG_CONFIG_HOME/vexa/registry, whose
// values live in one file that is replaced atomically on every write.
#pragma once

#include <string>

#include "vx/com.h"

namespace vx::registry {
struct Key;
}
using HKEY = vx::registry::Key*;
using REGSAM = DWORD;

extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_BADDB = 1009;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Texts are UTF-8 (the byte-oriented form of the registry calls).
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result,
                    DWORD* disposition);
// data may be null to ask for the size; a too small buffer gives ERROR_MORE_DATA
// and the needed size in *cbData. A REG_SZ is returned with its terminating NUL.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData);
LONG RegDeleteValue(HKEY key, const char* name);
LONG RegCloseKey(HKEY key);

namespace vx::registry {
// Folder that holds a root's keys ($VX_REGISTRY_ROOT is read at each call).
std::string rootFolder(HKEY root);
}  // namespace vx::registry
