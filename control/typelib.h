// The control's type information, declared once: every member of the dispatch
// interface and of the event interface with its identifier, name, kind,
// parameters, result type and help string, and every enumeration. Dispatch,
// name lookup, the command-line client and the Python client derive from it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/com.h"

namespace vx::typelib {

enum class MemberKind {
    Method,
    PropertyGet,     // read-only property
    PropertyGetPut,  // read/write property
    IndexedGet,      // read-only property with parameters
    StockGetPut,     // stock property, read/write
};

struct Param {
    std::string type;  // as declared: "long", "BSTR", "VxAVI_Mode", "long*", ...
    std::string name;
    VARTYPE vt;  // automation type the argument is coerced to
};

struct Member {
    DISPID id;
    std::string name;
    MemberKind kind;
    std::vector<Param> params;
    std::string resultType;
    VARTYPE resultVt;
    std::string help;

    bool isProperty() const { return kind != MemberKind::Method; }
    bool isWritable() const {
        return kind == MemberKind::PropertyGetPut || kind == MemberKind::StockGetPut;
    }
};

struct EnumValue {
    std::string name;
    int32_t value;
};

struct Enumeration {
    std::string name;
    std::string help;
    std::vector<EnumValue> values;
};

struct Library {
    std::string name;
    std::string help;
    GUID libid;
    GUID dispatchIid;
    GUID eventsIid;
    GUID controlClsid;
    GUID propPageClsid;
    std::string controlProgId;
    std::string propPageProgId;
    std::span<const Member> members;
    std::span<const Member> events;
    std::span<const Enumeration> enumerations;
};

const Library& library();

// Lookup by name ignores case, as automation name resolution does.
const Member* findMember(std::span<const Member> members, std::u16string_view name);
const Member* findMember(std::span<const Member> members, DISPID id);
int findParam(const Member& member, std::u16string_view name);

// Maps a declared type to its automation type; VT_EMPTY for an unknown type name.
VARTYPE automationType(std::string_view typeName);

const char* kindName(MemberKind kind);

}  // namespace vx::typelib
