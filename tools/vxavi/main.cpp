// vxavi: the command-line automation client of the video control.
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client.h"
#include "playlistfile.h"
#include "typelib.h"
#include "videolisttimeline.h"
#include "vx/connpoint.h"
#include "vx/msgwin.h"
#include "vx/vxavi.h"

namespace {

using vx::cli::AutomationError;
using vx::cli::Control;
using vx::cli::Variant;
namespace tl = vx::typelib;

// Exit statuses of every command: 0 when done, 1 when a call failed or a check found a problem, 2
// for wrong usage and for a file that verify cannot open. A write or append stopped by a signal
// returns 128 plus the signal number instead.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed to stdout for help, -h and --help, and to stderr with status 2 when no command is given.
const char* kHelp =
    "usage: vxavi COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  members [--json]        list every member and event of the control, and its enumerations\n"
    "  info FILE               open FILE and print what the control reports about it\n"
    "  frame FILE N [--mode M] [--rect X,Y,W,H] [--size WxH] [--interp I] [--color C] -o OUT\n"
    "                          save mode frame N of FILE as OUT (.png, .jpg, .tif, .bmp):\n"
    "                          M a video mode (a number or names joined by '|', such as\n"
    "                          VXAVIMODE_FIELDS|VXAVIMODE_ROTATE_90), the rectangle of the\n"
    "                          mode frame (default: all of it), the size to fit it into,\n"
    "                          interpolation 0 (nearest) or 1 (bilinear), colour mode 0-3\n"
    "  call MEMBER [ARG ...] [-- MEMBER [ARG ...]] ...\n"
    "                          call members by name on one control, in order; MEMBER=VALUE\n"
    "                          sets a property. Arguments are coerced as automation does;\n"
    "                          enumeration names (VXAVIMODE_NORMAL) stand for their values,\n"
    "                          an image file (JPEG, PNG, TIFF, BMP) for a picture, 'none' for\n"
    "                          no picture. Out-parameters are not given: they are printed\n"
    "                          after the result. '--out FILE' after a call saves its picture\n"
    "                          result (.png, .jpg, .tif or .bmp; picture out-parameters get\n"
    "                          -1, -2 before the extension).\n"
    "  write OUT IMAGE ... [--codec FCC] [--size WxH] [--rate R[/S]] [--quality Q] [--key N]\n"
    "        [--mode M]        write the images as the frames of the AVI file OUT: FCC a\n"
    "                          compressor code ('vxavi compressors' lists them; default 'DIB '\n"
    "                          for uncompressed frames), the frame size (default: the first\n"
    "                          image's), frames per second R or R/S (default 25), quality\n"
    "                          0-10000, a key frame every N frames, the resize mode\n"
    "                          (VXAVI_RC_RESIZE, default) for images of another size\n"
    "  append OUT SOURCE [--start N] [--count N] [--codec FCC] [--size WxH] [--rate R[/S]]\n"
    "        [--quality Q] [--key N]\n"
    "                          write frames N ... of the video SOURCE to the AVI file OUT\n"
    "                          (default: all of them, at its size and rate); Ctrl-C stops it\n"
    "                          and keeps what was written\n"
    "  save SOURCE OUT [--dialog]\n"
    "                          save a recompressed copy of the AVI file SOURCE as OUT (by\n"
    "                          default Microsoft Video 1 at the best quality; --dialog shows\n"
    "                          the save options first); Ctrl-C stops it and leaves no file\n"
    "  playlist FILE [--mode M]\n"
    "                          print the timeline of the playlist FILE (.asx, .wax, .wvx, .wmx,\n"
    "                          .wpl, .m3u, .m3u8) as the control lays it out: for each item its\n"
    "                          file, the first and the end frame of the file it shows, and its\n"
    "                          first frame on the list\n"
    "  verify FILE [--source-type T] [--mode M] [--random N] [--seed S] [--json]\n"
    "                          prove that random access is exact: read every frame of FILE in\n"
    "                          order, then frames out of order (the first, the last ten\n"
    "                          backwards, N at random, default 200, every fourth followed by\n"
    "                          the one before it; the same ones for the same seed S), and\n"
    "                          compare each picture with the frame's own in order. T is the\n"
    "                          source type to read it with (a number or a name such as\n"
    "                          VXAVI_SOURCE_DIRECTSHOW6; default 0, the automatic order), M a\n"
    "                          video mode. Prints the frame count, the frames reported\n"
    "                          missing, those without a picture and each mismatch (\"asked 17,\n"
    "                          got the picture of frame 18\"); --json prints one JSON object\n"
    "                          instead. Exit status 0 when all agree, 1 when anything is\n"
    "                          missing or wrong, 2 when FILE cannot be opened\n"
    "  compressors             list the compressor codes and names of this machine\n"
    "  properties              show the control's property pages, as a container's\n"
    "                          properties verb does (needs a display)\n"
    "  help                    this text\n"
    "\n"
    "Exit status: 0 done; 1 a call failed (an automation error, or a method answered a\n"
    "negative result or no picture); 2 wrong usage; 128 + N a write or an append stopped\n"
    "by signal N (the file holds the frames written until then).\n";

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Each parameter's type and name, joined by ", " (for example "LONG n, LONG* width"). The result
// is empty for a member without parameters, which prints as "()".
std::string paramList(const tl::Member& m) {
    std::string s;
    for (const auto& p : m.params) s += (s.empty() ? "" : ", ") + p.type + " " + p.name;
    return s;
}

// Builds the whole JSON text in memory and prints it with one printf. The members and events
// arrays share the lambda; the enumerations array is closed by the "]}" of the final printf.
void printMembersJson() {
    const auto& lib = tl::library();
    // The array starts as "[", so a size above 1 means an element is already written and the next
    // one needs a comma.
    auto members = [](std::span<const tl::Member> list) {
        std::string out = "[";
        for (const auto& m : list) {
            if (out.size() > 1) out += ",";
            out += "\n  {\"id\": " + std::to_string(m.id) + ", \"name\": " + jsonText(m.name) +
                   ", \"kind\": " + jsonText(tl::kindName(m.kind)) + ", \"params\": [";
            for (size_t i = 0; i < m.params.size(); ++i) {
                const auto& p = m.params[i];
                out += (i ? ", " : "") + std::string("{\"type\": ") + jsonText(p.type) +
                       ", \"name\": " + jsonText(p.name) + ", \"vt\": " + std::to_string(p.vt) +
                       "}";
            }
            out += "], \"result\": " + jsonText(m.resultType) +
                   ", \"result_vt\": " + std::to_string(m.resultVt) +
                   ", \"help\": " + jsonText(m.help) + "}";
        }
        return out + "]";
    };
    // Members and events are written as arrays of the same shape: id, name, kind, params with
    // their VARENUM codes, result type, result_vt and help.
    std::string out = "{\"library\": " + jsonText(lib.name) +
                      ",\n\"members\": " + members(lib.members) +
                      ",\n\"events\": " + members(lib.events) + ",\n\"enumerations\": [";
    // The first flag keeps the comma off the first enumeration; each enumeration's values become a
    // JSON object from name to number.
    bool first = true;
    for (const auto& e : lib.enumerations) {
        out += std::string(first ? "" : ",") + "\n  {\"name\": " + jsonText(e.name) +
               ", \"help\": " + jsonText(e.help) + ", \"values\": {";
        for (size_t i = 0; i < e.values.size(); ++i)
            out += (i ? ", " : "") + jsonText(e.values[i].name) + ": " +
                   std::to_string(e.values[i].value);
        out += "}}";
        first = false;
    }
    // The final "]" closes the enumerations array and "}" closes the top-level object.
    std::printf("%s]}\n", out.c_str());
}

// Prints a human-readable listing in three sections: dispatch members with id, kind, parameters
// and result; events; and enumerations with name=value pairs. A help text is shown in quotes only
// when it is not empty.
void printMembers() {
    const auto& lib = tl::library();
    std::printf("%s - %s\n\nDispatch interface _DVxAVI:\n", lib.name.c_str(), lib.help.c_str());
    for (const auto& m : lib.members)
        std::printf("%5d  %-30s %-27s (%s) -> %s%s%s\n", m.id, m.name.c_str(), tl::kindName(m.kind),
                    paramList(m).c_str(), m.resultType.c_str(), m.help.empty() ? "" : "  \"",
                    m.help.empty() ? "" : (m.help + "\"").c_str());
    std::printf("\nEvent interface _DVxAVIEvents:\n");
    for (const auto& m : lib.events)
        std::printf("%5d  %-30s (%s)  \"%s\"\n", m.id, m.name.c_str(), paramList(m).c_str(),
                    m.help.c_str());
    std::printf("\nEnumerations:\n");
    for (const auto& e : lib.enumerations) {
        std::printf("  %s \"%s\":", e.name.c_str(), e.help.c_str());
        for (const auto& v : e.values) std::printf(" %s=%d", v.name.c_str(), v.value);
        std::printf("\n");
    }
}

// Matches without regard to case, and only at equal length: strncasecmp is limited to a.size(), so
// without the length test "VXAVIMODE_NORMAL" would also match a longer word that starts with it.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Turns one command-line word into the argument for a parameter.
Variant argument(const tl::Param& p, const std::string& word) {
    // A picture parameter (VT_UNKNOWN) takes an image file path, or "none" in any case for a null
    // picture. loadPicture throws std::invalid_argument for an unreadable file, which main reports
    // with usage status 2.
    if (p.vt == VT_UNKNOWN) {
        Variant v;
        v.v.vt = VT_UNKNOWN;
        v.v.punkVal = nullptr;
        // The variant takes over the picture reference that loadPicture returns; VariantClear in
        // the Variant destructor releases it after the call.
        if (!sameName(word, "none")) v.v.punkVal = vx::cli::loadPicture(word);
        return v;
    }
    // An enumeration name is accepted only in a parameter whose declared type is that enumeration.
    // For example, VXAVIMODE_NORMAL becomes its number only where the parameter's type names the
    // enumeration that lists it.
    for (const auto& e : tl::library().enumerations)
        if (e.name == p.type)
            for (const auto& value : e.values)
                if (sameName(value.name, word)) return Variant::i4(value.value);
    // Any other word goes as text and is left to the control's own coercion, so "12" reaches a
    // LONG parameter as the string "12".
    return Variant::text(word);
}

// Storage for one out-parameter. The by-reference variant handed to the control points straight
// into value or object, so the control writes its answer here.
struct OutSlot {
    std::string name;
    bool isObject = false;
    LONG value = 0;
    IUnknown* object = nullptr;
};

// "name.png" with a suffix before the extension: "name-1.png".
std::string withSuffix(const std::string& path, const std::string& suffix) {
    // Only a dot after the last slash counts as an extension: "out.d/pic" becomes "out.d/pic-1",
    // while "name.png" becomes "name-1.png".
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// Runs one group "MEMBER args [--out FILE]" or "MEMBER=VALUE"; returns the exit status.
int runGroup(const Control& control, std::vector<std::string> group) {
    // Only the first "--out FILE" is taken; it is erased from this copy of the group (passed by
    // value) so that it is not passed to the member as an argument.
    std::string out;
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i] != "--out") continue;
        if (i + 1 >= group.size()) throw std::invalid_argument("--out needs a file name");
        out = group[i + 1];
        group.erase(group.begin() + long(i), group.begin() + long(i) + 2);
        break;
    }
    if (group.empty()) throw std::invalid_argument("a member name is missing");
    const std::string& head = group[0];
    size_t eq = head.find('=');
    // "AVIMode=1" splits into the member "AVIMode" and the value "1". Without '=', the whole first
    // word is the member name.
    std::string name = eq == std::string::npos ? head : head.substr(0, eq);
    // The member may be unknown to the type library (null). The call still goes out by name, with
    // every word as text, and the control then answers for the name.
    const tl::Member* member = tl::findMember(tl::library().members, vx::toUtf16(name));
    if (eq != std::string::npos) {
        // A put takes its value from the same word as the name, so any further word is refused.
        if (group.size() != 1) throw std::invalid_argument("a property put takes one value");
        std::string word = head.substr(eq + 1);
        // The property's result type serves as the parameter type, so enumeration names and
        // picture files work for puts as they do for arguments.
        Variant v = member ? argument({member->resultType, "value", member->resultVt}, word)
                           : Variant::text(word);
        control.put(name, v);
        return kOk;
    }
    // Words fill the parameters that are not out-parameters, in order; surplus
    // or missing words are passed on as they are, so the control reports the count.
    std::vector<Variant> args;
    std::vector<OutSlot> outs;
    // The reserve is required: each by-reference variant stores a pointer into outs.back(), and a
    // reallocation during a later push_back would leave earlier pointers dangling. There are never
    // more out-parameters than parameters.
    outs.reserve(member ? member->params.size() : 0);
    // Word 0 is the member name, so arguments start at word 1.
    size_t next = 1;
    if (member) {
        for (const auto& p : member->params) {
            // Out-parameters consume no word. For a hypothetical (LONG n, LONG* w, LONG* h) and
            // the words "Foo 5", args become 5, &w, &h in that order.
            if (p.vt & VT_BYREF) {
                outs.push_back({p.name, p.vt == (VT_UNKNOWN | VT_BYREF)});
                Variant v;
                v.v.vt = p.vt;
                if (outs.back().isObject)
                    v.v.ppunkVal = &outs.back().object;
                else
                    v.v.plVal = &outs.back().value;
                args.push_back(std::move(v));
            } else if (next < group.size()) {
                args.push_back(argument(p, group[next++]));
            }
        }
    }
    // Words beyond the known parameters, or every word of an unknown member, are passed as text.
    for (; next < group.size(); ++next) args.push_back(Variant::text(group[next]));

    // Asking for both method and property-get lets the same syntax call a method or read a
    // property.
    Variant result = control.call(name, args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    std::printf("%s\n", vx::cli::toText(result.v).c_str());
    int status = kOk;
    int field = 0;
    // The result is printed first, then each out-parameter in parameter order.
    for (auto& o : outs) {
        if (!o.isObject) {
            std::printf("%s = %d\n", o.name.c_str(), o.value);
            continue;
        }
        std::printf("%s = %s\n", o.name.c_str(), o.object ? "(picture)" : "(none)");
        // Only picture out-parameters are numbered, so the first picture gets "-1" whatever its
        // position among the parameters.
        ++field;
        if (o.object && !out.empty() &&
            !vx::cli::savePicture(control, o.object, withSuffix(out, "-" + std::to_string(field))))
            status = kFailed;
        // The control handed these references to the caller through the out-parameters, so each is
        // released here after printing or saving.
        if (o.object) o.object->Release();
    }
    // A picture result is saved under the --out name itself; a failed save turns the status to 1
    // but does not stop the group.
    if (!out.empty() && result.v.vt == VT_UNKNOWN && result.v.punkVal &&
        !vx::cli::savePicture(control, result.v.punkVal, out))
        status = kFailed;
    // Only methods are judged by their result: a negative VT_I4 or a null picture means failure. A
    // property's value, even a negative one, is reported but not treated as failure.
    bool failedResult = member && !member->isProperty() &&
                        ((result.v.vt == VT_I4 && result.v.lVal < 0) ||
                         (result.v.vt == VT_UNKNOWN && !result.v.punkVal));
    return failedResult ? kFailed : status;
}

int commandCall(const std::vector<std::string>& words) {
    // "--" starts a new group: "AVIOpen a.avi -- NumberOfFrames" gives two groups.
    std::vector<std::vector<std::string>> groups(1);
    for (const auto& w : words) {
        if (w == "--")
            groups.emplace_back();
        else
            groups.back().push_back(w);
    }
    // An empty group ("call Foo --" or "-- Foo") is refused before a control exists, so no member
    // of the command runs.
    for (const auto& g : groups)
        if (g.empty()) {
            std::fprintf(stderr, "vxavi call: a member name is missing\n");
            return kUsage;
        }
    // One control serves every group, so state carries from call to call, such as a file opened by
    // one group and read by the next.
    Control control;
    int status = kOk;
    // All groups run even after one fails; an exception, such as an automation error, ends the
    // rest.
    for (const auto& g : groups) {
        int s = runGroup(control, g);
        // The last non-zero status of the groups is what the command returns.
        if (s != kOk) status = s;
    }
    return status;
}

// A 32-bit number: decimal within the signed range, or hexadecimal ("0x...")
// up to 0xFFFFFFFF for bit patterns and colours. Anything larger is refused
// rather than cut to 32 bits.
LONG parseNumber(const std::string& word) {
    char* rest = nullptr;
    errno = 0;
    // Base 0 lets strtoll read decimal, "0x" hexadecimal and leading-zero octal. errno is cleared
    // first so that ERANGE below comes from this call only.
    const long long n = std::strtoll(word.c_str(), &rest, 0);
    if (word.empty() || *rest) throw std::invalid_argument("not a number or a known name: " + word);
    // Any x in the word means strtoll took it as hexadecimal, since *rest must be empty by now.
    const bool hex = word.find_first_of("xX") != std::string::npos;
    const long long highest = hex ? 0xFFFFFFFFLL : INT32_MAX;
    if (errno == ERANGE || n < INT32_MIN || n > highest)
        throw std::invalid_argument("number out of range: " + word);
    // The cast through uint32_t makes hex bit patterns wrap: 0xFFFFFFFF becomes -1 and 0x80000000
    // becomes INT32_MIN. Decimal values are already in the signed range.
    return LONG(uint32_t(n));
}

// A number, or enumeration names joined by '|' ("VXAVIMODE_FIELDS|VXAVIMODE_ROTATE_90").
LONG enumOrNumber(const std::string& text) {
    LONG value = 0;
    size_t start = 0;
    // The <= bound lets an empty text, or a trailing '|', yield one empty word, which parseNumber
    // then refuses.
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        // For "A|B", the first pass takes "A" (end at 1), and the second takes the rest "B" up to
        // npos.
        const std::string word =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool found = false;
        for (const auto& e : tl::library().enumerations)
            for (const auto& v : e.values)
                if (!found && sameName(v.name, word)) {
                    value |= v.value;
                    found = true;
                }
        // A word that is no name must be a number, so "VXAVIMODE_FIELDS|4" ORs the named value
        // with 4.
        if (!found) value |= parseNumber(word);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return value;
}

// "a,b,c,d" or "WxH" into numbers.
std::vector<LONG> numbers(const std::string& text, char separator, size_t count) {
    std::vector<LONG> out;
    size_t start = 0;
    // Exactly count-1 separators are required: "640x480" gives {640, 480}, while "640" and
    // "640x480x3" both stop early and are refused below.
    for (size_t i = 0; i < count; ++i) {
        size_t end = text.find(separator, start);
        // The loop breaks when a separator is missing before the last part, or present after it.
        if ((end == std::string::npos) != (i + 1 == count)) break;
        out.push_back(enumOrNumber(text.substr(start, end - start)));
        start = end + 1;
    }
    // Each part goes through enumOrNumber, so names and hexadecimal values are accepted here too.
    if (out.size() != count) throw std::invalid_argument("cannot read '" + text + "'");
    return out;
}

LONG callLong(const Control& control, const std::string& name, std::vector<Variant> args,
              WORD flags = DISPATCH_METHOD) {
    Variant r = control.call(name, args, flags);
    // Any result other than VT_I4 becomes -1, which every caller treats as failure, since they
    // expect 0 for success.
    return r.v.vt == VT_I4 ? r.v.lVal : -1;
}

// Opens FILE in a video mode, read by the source type given (0: the first
// reader of the automatic order that takes it); says why not when it fails.
// Whether a source type names one the control knows (its enumeration's values).
bool knownSourceType(LONG type) {
    // A --source-type is accepted only if it is one of the values listed in VxAVI_SourceType. An
    // explicit 0 passes only if that enumeration lists 0.
    for (const auto& e : tl::library().enumerations)
        if (e.name == "VxAVI_SourceType")
            for (const auto& v : e.values)
                if (v.value == type) return true;
    return false;
}

// The control's words for its last failure.
std::string lastFailure(const Control& control) {
    // Two calls: the first, with no buffer, returns the length of the text, and the second fills a
    // buffer one byte longer for the terminator, which resize then drops.
    const int32_t length = VxLastFailure(control.dispatch(), nullptr, 0);
    if (length <= 0) return {};
    std::string text(size_t(length) + 1, '\0');
    VxLastFailure(control.dispatch(), text.data(), length + 1);
    text.resize(size_t(length));
    return text;
}

// Why a file did not open: the control's words, else as far as the file itself tells.
std::string openFailureText(const Control& control, const std::string& file, LONG sourceType,
                            LONG result = -1) {
    // The control's own text wins. The checks on the file below are used only when the control
    // gives none.
    if (std::string words = lastFailure(control); !words.empty()) return words;
    struct stat st {};
    // Result -3 from the open is treated like an empty name.
    if (result == -3 || file.empty()) return "the name is empty";
    if (::stat(file.c_str(), &st) != 0) return "the file does not exist";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is no regular file (a FIFO, a device or a socket)";
    if (st.st_size == 0) return "the file is empty";
    // A regular, non-empty file that still did not open is put down to the reader: the one chosen,
    // or every reader of the automatic order when the source type is 0.
    return sourceType ? "the reader of that source type cannot open it"
                      : "no reader of this build can open it";
}

// Calls AVIOpenAs(file, mode, source type) and reports a failure on stderr with its reason. It
// returns the control's result, so callers go on only when it is 0.
LONG openFile(Control& control, const std::string& file, LONG videoMode, const char* command,
              LONG sourceType = 0) {
    std::vector<Variant> args;
    args.push_back(Variant::text(file));
    args.push_back(Variant::i4(videoMode));
    args.push_back(Variant::i4(sourceType));
    // A result that is not VT_I4 counts as -1, so it is reported as a failure.
    Variant r = control.call("AVIOpenAs", args, DISPATCH_METHOD);
    LONG result = r.v.vt == VT_I4 ? r.v.lVal : -1;
    if (result != 0) {
        std::fprintf(stderr, "vxavi %s: cannot open %s: %s (result %d)\n", command, file.c_str(),
                     openFailureText(control, file, sourceType, result).c_str(), result);
    }
    return result;
}

int commandFrame(const std::vector<std::string>& words) {
    if (words.size() < 2)
        throw std::invalid_argument("vxavi frame: give a file and a frame number");
    // The frame number goes through enumOrNumber, so hexadecimal is accepted as well.
    const std::string file = words[0];
    const LONG sample = enumOrNumber(words[1]);
    LONG videoMode = 0, interpolation = 0, colorMode = 0;
    std::vector<LONG> rect{0, 0, 0, 0}, size{0, 0};
    std::string out;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Every option of frame takes a value, so a last word without one is refused, even an
        // unknown option.
        if (i + 1 >= words.size())
            throw std::invalid_argument("vxavi frame: " + w + " needs a value");
        const std::string& value = words[++i];
        if (w == "--mode")
            videoMode = enumOrNumber(value);
        else if (w == "--rect")
            rect = numbers(value, ',', 4);
        else if (w == "--size")
            size = numbers(value, 'x', 2);
        else if (w == "--interp")
            interpolation = enumOrNumber(value);
        else if (w == "--color")
            colorMode = enumOrNumber(value);
        else if (w == "-o" || w == "--out")
            out = value;
        else
            throw std::invalid_argument("vxavi frame: unknown option " + w);
    }
    if (out.empty()) throw std::invalid_argument("vxavi frame: give the output file with -o");
    Control control;
    if (openFile(control, file, videoMode, "frame") != 0) return kFailed;
    // The control clamps a frame number past the end to the last frame; a
    // user asking for one is told instead.
    std::vector<Variant> noArguments;
    // The count is read in the chosen video mode, since modes such as fields change the number of
    // mode frames.
    const Variant frames =
        control.call("NumberOfFrames", noArguments, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    const LONG count = frames.v.vt == VT_I4 ? frames.v.lVal : 0;
    // A file that reports no count gives 0 here, so every frame number is refused.
    if (sample < 0 || sample >= count) {
        std::fprintf(stderr, "vxavi frame: %s has frames 0 ... %d in this mode; %d is not one\n",
                     file.c_str(), count - 1, sample);
        return kFailed;
    }
    // Arguments in order: frame, target width and height, rectangle x, y, w and h, colour mode,
    // interpolation. Zeros mean the whole frame at its own size.
    std::vector<Variant> args;
    for (LONG v :
         {sample, size[0], size[1], rect[0], rect[1], rect[2], rect[3], colorMode, interpolation})
        args.push_back(Variant::i4(v));
    // The last parameter gets a null picture.
    Variant none;
    none.v.vt = VT_UNKNOWN;
    none.v.punkVal = nullptr;
    args.push_back(std::move(none));
    Variant picture =
        control.call("PicturePartExPix", args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    if (picture.v.vt != VT_UNKNOWN || !picture.v.punkVal) {
        std::fprintf(stderr, "vxavi frame: frame %d of %s could not be prepared\n", sample,
                     file.c_str());
        return kFailed;
    }
    // A frame the stream cannot give shows the one before it: that is no
    // picture of the frame asked for.
    std::vector<Variant> which;
    which.push_back(Variant::i4(sample));
    // Asked after the picture is read. A missing frame still yields a picture (the one before it),
    // so it is refused here rather than saved.
    const Variant missing = control.call("IsFrameMissing", which, DISPATCH_PROPERTYGET);
    if (missing.v.vt == VT_BOOL && missing.v.boolVal != VARIANT_FALSE) {
        std::fprintf(stderr,
                     "vxavi frame: frame %d of %s is missing from the stream (its data is "
                     "damaged or lost); nothing written\n",
                     sample, file.c_str());
        return kFailed;
    }
    // The control saves the picture, with the format chosen by the extension of OUT.
    return vx::cli::savePicture(control, picture.v.punkVal, out) ? kOk : kFailed;
}

int commandInfo(const std::string& file) {
    Control control;
    if (openFile(control, file, 0, "info") != 0) return kFailed;
    // Each is a property read by name; a value that is not text or a number prints as toText shows
    // it.
    for (const char* name : {"Filename", "NumberOfFrames", "FrameRate", "FrameWidth", "FrameHeight",
                             "AVIMode", "SourceType", "AVIFrame", "NumberOfSubFrames"}) {
        std::vector<Variant> none;
        Variant v = control.call(name, none, DISPATCH_PROPERTYGET);
        std::printf("%-18s %s\n", name, vx::cli::toText(v.v).c_str());
    }
    // The file information texts the reader offers (image files offer none).
    for (const auto& e : tl::library().enumerations) {
        if (e.name != "VxAVI_FileInfo") continue;
        for (const auto& value : e.values) {
            std::vector<Variant> args;
            args.push_back(Variant::i4(value.value));
            Variant v = control.call("FileInfo", args, DISPATCH_PROPERTYGET);
            const std::string text = vx::cli::toText(v.v);
            if (!text.empty()) std::printf("%-18s %s\n", value.name.c_str(), text.c_str());
        }
    }
    return kOk;
}

// The timeline of a playlist, laid out by the control's own reader; the items'
// files are opened through a control where the list gives no rate or duration.
int commandPlaylist(const std::vector<std::string>& words) {
    if (words.empty()) throw std::invalid_argument("vxavi playlist: give a playlist file");
    LONG videoMode = 0;
    // The only option is "--mode VALUE"; any other word, or --mode without a value, is refused.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "--mode" || i + 1 >= words.size())
            throw std::invalid_argument("vxavi playlist: unknown option " + words[i]);
        videoMode = enumOrNumber(words[++i]);
    }
    std::string error;
    // On failure the list is null and error holds the reason.
    const auto list = vx::control::PlaylistFile::newPlaylist(words[0], &error);
    if (!list) {
        std::fprintf(stderr, "vxavi playlist: %s: %s\n", words[0].c_str(), error.c_str());
        return kFailed;
    }
    using Facts = std::optional<vx::control::VideoListTimeline::FileFacts>;
    Control control;
    // One flag per item, set by the open callback, telling whether the item's file gave no facts.
    std::vector<bool> unopened(list->count());
    // Lists name one file many times: each file is opened once per mode.
    std::map<std::pair<std::string, int32_t>, Facts> known;
    // The callback that the timeline builder calls for an item that needs its file's rate and
    // frame count. An empty result means the file could not be opened.
    auto open = [&](size_t i, int32_t mode) -> Facts {
        const std::string& file = list->Item(i).sourceURL;
        // try_emplace finds an earlier entry for the same file and mode, so a file named ten times
        // is opened once; added is true only on the first request.
        auto [at, added] = known.try_emplace({file, mode});
        // A list opens its items as videos: a playlist among them is none.
        if (added && !vx::control::isPlaylistName(file)) {
            std::vector<Variant> args;
            args.push_back(Variant::text(file));
            args.push_back(Variant::i4(mode));
            // AVIOpen takes the file and the mode; any result other than 0 leaves the facts empty.
            if (callLong(control, "AVIOpen", std::move(args)) == 0) {
                std::vector<Variant> none;
                const Variant rate = control.call("FrameRate", none, DISPATCH_PROPERTYGET);
                // The rate is 0 when FrameRate is not a VT_R4; the frame count is -1 when
                // NumberOfFrames is not a VT_I4.
                at->second = vx::control::VideoListTimeline::FileFacts{
                    rate.v.vt == VT_R4 ? rate.v.fltVal : 0.0,
                    callLong(control, "NumberOfFrames", {}, DISPATCH_PROPERTYGET)};
            }
        }
        // Set on every call, also on cache hits, so each item asked for records its own file's
        // outcome.
        unopened[i] = !at->second;
        return at->second;
    };
    // Passes the parsed list, the mode, -1, the open callback and the user's decimal separator to
    // the control's timeline builder.
    const auto timeline = vx::control::VideoListTimeline::build(
        *list, videoMode, -1, open, vx::control::userDecimalSeparator());
    std::printf("%5s %9s %9s %11s  %s\n", "item", "start", "end", "list start", "file");
    for (size_t i = 0; i < timeline.count(); ++i) {
        // A positive pretendEnd is shown in place of end.
        const int32_t end = timeline.pretendEnd(i) > 0 ? timeline.pretendEnd(i) : timeline.end(i);
        // The checks below use the item's sourceURL as a local path.
        const std::string& file = list->Item(i).sourceURL;
        // Items the list gives their timing are not opened: their frames stay
        // on the list whether the file is there or not.
        const char* note = unopened[i] ? "  (cannot be opened: no frames)"
                           : ::access(file.c_str(), R_OK) != 0
                               ? "  (missing: its frames show nothing)"
                               : "";
        // Columns: item index, first and end frame within its file, first frame on the list, file,
        // note.
        std::printf("%5zu %9d %9d %11d  %s%s\n", i, timeline.start(i), end, timeline.listStart(i),
                    file.c_str(), note);
    }
    // listStart at the index one past the last item is the list's total length in frames.
    std::printf("%d frames in %zu items", timeline.listStart(timeline.count()), timeline.count());
    // When the list names more items than the timeline holds, both counts are printed. At
    // kMaxEntries the reader may have stopped early, hence "at least".
    if (list->count() > timeline.count())
        std::printf(" (the list names %s%zu; a list takes %zu)",
                    list->count() == vx::control::PlaylistFile::kMaxEntries ? "at least " : "",
                    list->count(), timeline.count());
    std::printf("\n");
    return kOk;
}

// ---- writing ----

// The writer settings shared by write and append.
struct WriteOptions {
    // Four characters with a trailing space; openWriter compares this many characters of the
    // control's answer.
    std::string codec = "DIB ";
    // Empty until --size gives two numbers, or the command takes the size from its source.
    std::vector<LONG> size;
    LONG rate = 25, scale = 1;
    // -1 means not given: openWriter then leaves the control's quality and key-frame settings as
    // they are.
    LONG quality = -1, key = -1;
    LONG mode = 1;  // VXAVI_RC_RESIZE
    // Used by append only: the first source frame and the number to copy, where 0 means all of
    // them.
    LONG start = 0, count = 0;
    // Lets append keep the source's rate unless --rate was given.
    bool rateGiven = false;
};

// Reads one option of write or append at words[i]; false when it is none of them.
bool writeOption(const std::vector<std::string>& words, size_t& i, WriteOptions& o) {
    // On a match, i is moved past the value, so the caller's loop continues after it. On false, i
    // is unchanged and the word is positional.
    const std::string& w = words[i];
    static const char* known[] = {"--codec", "--size", "--rate",  "--quality",
                                  "--key",   "--mode", "--start", "--count"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return w == k; }))
        return false;
    // The value is taken as the next word.
    if (i + 1 >= words.size()) throw std::invalid_argument(w + " needs a value");
    const std::string& value = words[++i];
    if (w == "--codec")
        o.codec = value;
    else if (w == "--size")
        o.size = numbers(value, 'x', 2);
    else if (w == "--rate") {
        // "30000/1001" gives rate 30000 and scale 1001; a plain "25" gives scale 1.
        const size_t slash = value.find('/');
        o.rate = enumOrNumber(value.substr(0, slash));
        o.scale = slash == std::string::npos ? 1 : enumOrNumber(value.substr(slash + 1));
        o.rateGiven = true;
    } else if (w == "--quality")
        o.quality = enumOrNumber(value);
    else if (w == "--key")
        o.key = enumOrNumber(value);
    else if (w == "--mode")
        o.mode = enumOrNumber(value);
    else if (w == "--start")
        o.start = enumOrNumber(value);
    else if (w == "--count")
        o.count = enumOrNumber(value);
    return true;
}

// Chooses the compressor and its settings, then opens OUT.
bool openWriter(const Control& control, const std::string& out, const WriteOptions& o,
                const char* command) {
    // The code is put first and then read back: if the control settled on a different compressor,
    // the first codec.size() characters of its answer differ, compared without regard to case.
    Variant code = Variant::text(o.codec);
    control.put("AVIWriteCurrentCompressorFCC", code);
    std::vector<Variant> none;
    Variant chosen = control.call("AVIWriteCurrentCompressorFCC", none, DISPATCH_PROPERTYGET);
    if (!sameName(vx::cli::toText(chosen.v).substr(0, o.codec.size()), o.codec)) {
        std::fprintf(stderr,
                     "vxavi %s: no compressor '%s' on this machine (see 'vxavi compressors')\n",
                     command, o.codec.c_str());
        return false;
    }
    // Quality and key-frame interval are set only when given.
    if (o.quality >= 0) {
        Variant q = Variant::i4(o.quality);
        control.put("AVIWriteQuality", q);
    }
    if (o.key >= 0) {
        Variant k = Variant::i4(o.key);
        control.put("AVIWriteKeyFrameEvery", k);
    }
    std::vector<Variant> args;
    args.push_back(Variant::text(out));
    // AVIWriteOpen takes width, height, then scale before rate.
    for (LONG v : {o.size[0], o.size[1], o.scale, o.rate}) args.push_back(Variant::i4(v));
    // A size of -1 from a failed picture query reaches here too and is printed in the message.
    if (callLong(control, "AVIWriteOpen", std::move(args)) != 0) {
        std::fprintf(stderr, "vxavi %s: cannot create %s (%dx%d at %d/%d frames per second)\n",
                     command, out.c_str(), o.size[0], o.size[1], o.rate, o.scale);
        return false;
    }
    return true;
}

// A progress bar on the terminal's error stream.
void showProgress(LONG percent) {
    // Nothing is drawn unless stderr is a terminal, so redirected output carries no bar.
    if (!isatty(2)) return;
    // The bar is 40 characters wide: 50 % gives 20 '#' and 20 spaces. The number printed after it
    // is the percent as given, without the clamp.
    const int filled = int(std::clamp<LONG>(percent, 0, 100) * 40 / 100);
    std::fprintf(stderr, "\r[%s%s] %3d %%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(40 - filled), ' ').c_str(), percent);
    // At 100 % the line is ended, so output that follows starts on a line of its own.
    if (percent >= 100) std::fputc('\n', stderr);
}

// The number of the signal that stopped the command, 0 while none did.
volatile sig_atomic_t gInterrupted = 0;

// The exit status of a command stopped by a signal, as the shell reports a
// command that a signal ended.
constexpr int kSignalStatusBase = 128;
// SIGINT (2) gives 130 and SIGTERM (15) gives 143; it is only called after gInterrupted was set.
int stoppedStatus() {
    return kSignalStatusBase + gInterrupted;
}

// The signals that end a command early: an interrupt from the terminal, a
// termination request, a hang-up. While the object lives each one only sets
// gInterrupted, so the command finishes the file it writes; then they are
// as before.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class StopSignals {
public:
    // The captureless lambda converts to a plain handler function. Each previous action is saved
    // in m_before at the same index as its signal in kStopSignals.
    StopSignals() {
        struct sigaction a {};
        a.sa_handler = [](int signal) { gInterrupted = signal; };
        sigemptyset(&a.sa_mask);
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &a, &m_before[i]);
    }
    // Restores the saved actions, so a signal after the command acts as it did before.
    ~StopSignals() {
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &m_before[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    // The actions in force before the constructor, one per entry of kStopSignals.
    struct sigaction m_before[std::size(kStopSignals)]{};
};

// words[0] is the output file and the rest are images and options, so an image may stand between
// options.
int commandWrite(const std::vector<std::string>& words) {
    WriteOptions o;
    std::vector<std::string> images;
    // Starting at 1 keeps the output file from being read as an image or an option.
    for (size_t i = 1; i < words.size(); ++i)
        if (!writeOption(words, i, o)) images.push_back(words[i]);
    if (words.empty() || images.empty())
        throw std::invalid_argument("vxavi write: give the output file and images");
    Control control;
    std::vector<vx::ComPtr<IUnknown>> pictures;
    // Every image is loaded before the writer opens, so an unreadable image ends the command
    // before OUT is created.
    for (const auto& image : images) pictures.emplace_back(vx::cli::loadPicture(image), false);
    // Without --size, the frame size is the first image's width and height as the control reports
    // them.
    if (o.size.empty()) {
        for (const char* member : {"PictureGetWidth", "PictureGetHeight"}) {
            std::vector<Variant> args;
            Variant p;
            p.v.vt = VT_UNKNOWN;
            p.v.punkVal = pictures[0].get();
            // The AddRef gives the variant its own reference to release when it is cleared, while
            // pictures keeps the one it holds.
            p.v.punkVal->AddRef();
            args.push_back(std::move(p));
            o.size.push_back(callLong(control, member, std::move(args)));
        }
    }
    // Installed before the writer opens, so a signal between frames ends the loop and the file is
    // still closed.
    StopSignals stop;
    if (!openWriter(control, words[0], o, "write")) return kFailed;
    int status = kOk;
    size_t n = 0;
    // The flag is checked before each frame, so the frame in progress is finished first.
    for (; n < pictures.size() && !gInterrupted; ++n) {
        std::vector<Variant> args;
        Variant p;
        p.v.vt = VT_UNKNOWN;
        p.v.punkVal = pictures[n].get();
        p.v.punkVal->AddRef();
        args.push_back(std::move(p));
        args.push_back(Variant::i4(o.mode));
        args.push_back(Variant::i4(0));
        // Arguments: the picture, the resize mode for images of another size, and 0. A refused
        // image marks failure but the following images are still written.
        if (callLong(control, "AVIWriteAppendFrame", std::move(args)) != 0) {
            std::fprintf(stderr, "vxavi write: the writer refused %s\n", images[n].c_str());
            status = kFailed;
        }
        // For 4 images, the bar goes 25, 50, 75, 100.
        showProgress(LONG((n + 1) * 100 / pictures.size()));
    }
    // The writer is always closed, also after a stop, which is what makes the frames written so
    // far a complete file.
    if (callLong(control, "AVIWriteClose", {}) != 0) status = kFailed;
    if (gInterrupted) {
        // Stopped: the images written so far make a complete file.
        std::fprintf(stderr, "\nvxavi write: stopped after %zu of %zu images\n", n,
                     pictures.size());
        // A stop overrides any earlier failure status.
        status = stoppedStatus();
    }
    return status;
}

// The append events: progress on the terminal, and the end with its numbers.
class AppendSink final : public IDispatch {
public:
    // Set by the event that ends the work; the wait loop of append watches it.
    bool done = false;
    // frames and result come from the end event: the frames written and the control's result.
    LONG frames = 0, result = 0;
    bool saving = false;  // the events of a compressed copy (1 progress, 2 done) instead
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    // Nothing is counted: the sink lives on the command's stack, and Advised, declared after it,
    // unadvises it before the sink goes out of scope.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // Progress comes as event 3 when appending and event 1 when saving, with the percentage as
        // the only argument.
        if (id == (saving ? 1 : 3) && p->cArgs == 1) showProgress(p->rgvarg[0].lVal);
        if (saving && id == 2 && p->cArgs == 1) {
            // When saving, event 2 ends the work, with the result as its argument.
            result = p->rgvarg[0].lVal;
            done = true;
        }
        if (!saving && id == 4 && p->cArgs == 2) {
            // IDispatch passes arguments in reverse order, so rgvarg[1] is the first one (the
            // frames) and rgvarg[0] the last (the result).
            frames = p->rgvarg[1].lVal;
            result = p->rgvarg[0].lVal;
            done = true;
        }
        return S_OK;
    }
};

// Advises the sink of the control's events for the life of the object.
struct Advised {
    vx::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    // Connects through the control's connection point for IID_IDispatch, so the events arrive by
    // Invoke with their DISPIDs. Any failing step throws, which main reports with status 1.
    Advised(const Control& control, IDispatch* sink) {
        vx::ComPtr<IConnectionPointContainer> container;
        if (FAILED(control.dispatch()->QueryInterface(IID_IConnectionPointContainer,
                                                      reinterpret_cast<void**>(container.put()))) ||
            FAILED(container->FindConnectionPoint(IID_IDispatch, point.put())) ||
            FAILED(point->Advise(sink, &cookie)))
            throw std::runtime_error("the control offers no events");
    }
    // The saved cookie identifies this connection to Unadvise.
    ~Advised() { point->Unadvise(cookie); }
};

// Opens the source once only to learn its size and rate, then closes it, opens the writer and has
// the control copy frames while events report progress.
int commandAppend(const std::vector<std::string>& words) {
    WriteOptions o;
    std::vector<std::string> rest;
    // Options may stand anywhere; exactly two positional words must remain: the output file and
    // the source.
    for (size_t i = 0; i < words.size(); ++i)
        if (!writeOption(words, i, o)) rest.push_back(words[i]);
    if (rest.size() != 2)
        throw std::invalid_argument("vxavi append: give the output file and the source video");
    Control control;
    // The source's size and rate, unless given.
    if (openFile(control, rest[1], 0, "append") != 0) return kFailed;
    // Size -1 results from failed queries are not caught here but reach AVIWriteOpen.
    if (o.size.empty())
        o.size = {callLong(control, "FrameWidth", {}, DISPATCH_PROPERTYGET),
                  callLong(control, "FrameHeight", {}, DISPATCH_PROPERTYGET)};
    if (!o.rateGiven) {
        std::vector<Variant> none;
        Variant r = control.call("FrameRate", none, DISPATCH_PROPERTYGET);
        const double fps = r.v.vt == VT_R4 ? r.v.fltVal : 25;
        // The rate is kept in thousandths: 29.97 frames per second becomes 29970/1000.
        o.rate = LONG(std::lround(fps * 1000));
        o.scale = 1000;
    }
    // The source is closed before writing; AVIWriteAppendVideo is given the source by name.
    callLong(control, "AVIClose", {});
    StopSignals stop;
    if (!openWriter(control, rest[0], o, "append")) return kFailed;
    // The sink must outlive advised; declaring it first ensures that, since locals are destroyed
    // in reverse order.
    AppendSink sink;
    Advised advised(control, &sink);
    std::vector<Variant> args;
    args.push_back(Variant::text(rest[1]));
    // The source name is followed by these values in order: 0, start, count, four zeros, 100, the
    // resize mode and 0.
    for (LONG v : {LONG(0), o.start, o.count, LONG(0), LONG(0), LONG(0), LONG(0), LONG(100), o.mode,
                   LONG(0)})
        args.push_back(Variant::i4(v));
    // A result of 0 means the copy has started; its progress and end come as events.
    const LONG started = callLong(control, "AVIWriteAppendVideo", std::move(args));
    if (started != 0) {
        std::fprintf(stderr, "vxavi append: cannot append %s (result %d)\n", rest[1].c_str(),
                     started);
        callLong(control, "AVIWriteClose", {});
        return kFailed;
    }
    // PumpMessages lets the events be delivered to the sink. The loop ends at the end event, or on
    // a signal after asking the control to cancel.
    while (!sink.done) {
        if (gInterrupted) {
            // After a cancel the loop leaves without waiting for the end event, so sink.frames
            // holds whatever the end event last set.
            callLong(control, "AVIWriteAppendVideoCancel", {});
            std::fputc('\n', stderr);
            break;
        }
        PumpMessages(50);
    }
    // The writer is closed in every case, so the frames written so far stay in the file.
    const bool closed = callLong(control, "AVIWriteClose", {}) == 0;
    std::printf("%d frames written%s\n", sink.frames, gInterrupted ? " (stopped)" : "");
    if (gInterrupted) return stoppedStatus();
    // E_FAIL as the end event's result marks a failed copy.
    return closed && sink.result != LONG(E_FAIL) ? kOk : kFailed;
}

int commandSave(const std::vector<std::string>& words) {
    bool dialog = false;
    std::vector<std::string> files;
    for (const auto& w : words) {
        if (w == "--dialog")
            dialog = true;
        else
            files.push_back(w);
    }
    if (files.size() != 2)
        throw std::invalid_argument("vxavi save: give the source file and the output file");
    Control control;
    std::vector<Variant> open;
    open.push_back(Variant::text(files[0]));
    open.push_back(Variant::i4(0));
    open.push_back(Variant::i4(1));  // VXAVI_SOURCE_VFW: only AVI files read by it can be copied
    if (callLong(control, "AVIOpenAs", std::move(open)) != 0) {
        std::fprintf(stderr, "vxavi save: cannot open %s as an AVI file\n", files[0].c_str());
        return kFailed;
    }
    // With --dialog, the compressor dialog is shown first; a non-zero result, such as a cancel,
    // ends the command without a copy.
    if (dialog && callLong(control, "AVIVfwShowCompressorDialog", [] {
                      std::vector<Variant> a;
                      a.push_back(Variant::i4(0));
                      return a;
                  }()) != 0) {
        std::fprintf(stderr, "vxavi save: no options chosen\n");
        return kFailed;
    }
    // With saving set, the sink listens for events 1 (progress) and 2 (done).
    AppendSink sink;
    sink.saving = true;
    Advised advised(control, &sink);
    // Ctrl-C (or a termination request or hang-up) becomes a close command in
    // this thread's queue, which the copy's message loop sees: a thread waits
    // for the signal and posts it.
    HWND window =
        CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
    // The message window has a do-nothing procedure; it only serves as the target of the posted
    // close command.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    for (int signal : kStopSignals) sigaddset(&interrupt, signal);
    // Blocked before the watcher thread starts so that the thread inherits the mask: the signals
    // then stay pending for sigwait instead of running their default action, which ends the
    // process.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::atomic<bool> finished{false};
    // The watcher blocks in sigwait until a stop signal comes.
    std::thread watcher([&] {
        int signal = 0;
        // A signal that comes after the copy has finished posts nothing.
        if (sigwait(&interrupt, &signal) == 0 && !finished)
            PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    std::vector<Variant> save;
    save.push_back(Variant::text(files[1]));
    // Returns when the copy ends or is stopped; the close command posted on a signal is seen by
    // the copy's message loop.
    const LONG result = callLong(control, "AVIVfwSaveCompressedFile", std::move(save));
    finished = true;
    // Wakes the watcher from sigwait so that join can return; finished is already true, so it
    // posts nothing.
    pthread_kill(watcher.native_handle(), SIGINT);
    watcher.join();
    // Unblocked only after the join, so no signal that came during the copy acts by default in the
    // meantime.
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    DestroyWindow(window);
    // The reason printed is the end event's result.
    if (result != 0) {
        std::fprintf(stderr, "\nvxavi save: the copy did not finish (%s)\n",
                     vx::cli::describe(sink.result).c_str());
        return kFailed;
    }
    return kOk;
}

// ---- verifying random access ----

// Reproducible frame numbers (splitmix64): one seed asks the same frames on
// every machine, and in the Python client's verify too.
class FramePicker {
public:
    // The seed fully determines the sequence; the same seed gives the same frames.
    explicit FramePicker(uint64_t seed) : m_state(seed) {}
    // count must be above 0, since the result is taken modulo count; verifyOpenFile only calls it
    // for files with frames.
    LONG next(LONG count) {
        m_state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        // The remainder gives a frame in 0 ... count-1.
        return LONG((z ^ (z >> 31)) % uint64_t(count));
    }

private:
    uint64_t m_state;
};

// The frames read out of order after the reading in order, which ends at the
// last frame: the first (the longest jump back), the last ten from the end
// backwards, then 'random' frames at random, every fourth of them followed by
// the frame before it (a step back of one).
std::vector<LONG> framesToCheck(LONG count, LONG random, uint32_t seed) {
    // Frame 0 comes first, right after the in-order pass ended on the last frame.
    std::vector<LONG> asked{0};
    // With 100 frames, the tail is 99 down to 90. With 5, it is 4 down to 0, so frame 0 is asked
    // twice.
    for (LONG n = count - 1; n >= std::max<LONG>(0, count - 10); --n) asked.push_back(n);
    FramePicker pick(seed);
    // The list holds 1 + min(count, 10) + random frames, plus up to random/4 step-back frames;
    // frames may repeat.
    for (LONG i = 0; i < random; ++i) {
        const LONG n = pick.next(count);
        asked.push_back(n);
        // The 4th, 8th and later random frames are each followed by the frame before it, unless
        // the random frame is 0.
        if (i % 4 == 3 && n > 0) asked.push_back(n - 1);
    }
    return asked;
}

// The hash of mode frame n's pixels, whole and at its own size in 32 bits, as
// PicturePartExPix gives it in a new picture; nothing when no picture comes.
std::optional<uint64_t> frameHash(const Control& control, LONG n) {
    std::vector<Variant> args;
    args.push_back(Variant::i4(n));
    for (int i = 0; i < 8; ++i) args.push_back(Variant::i4(0));  // size, rectangle, RGB32, nearest
    Variant none;
    none.v.vt = VT_UNKNOWN;
    none.v.punkVal = nullptr;
    args.push_back(std::move(none));
    const Variant picture =
        control.call("PicturePartExPix", args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    // The picture is a new one; the Variant releases it when the function returns, after it has
    // been hashed.
    if (picture.v.vt != VT_UNKNOWN || !picture.v.punkVal) return std::nullopt;
    // pixelHash may still give nothing, for a picture without pixels of its own.
    return vx::cli::pixelHash(picture.v.punkVal);
}

// One disagreement between a frame read out of order and its picture in order.
struct Mismatch {
    LONG asked = 0;
    LONG got = -1;         // the frame whose in-order picture came; -1 for none
    bool picture = false;  // whether a picture came at all
    // Equality is used to list each distinct mismatch only once.
    bool operator==(const Mismatch&) const = default;
};

// The results of one verification, for both the text and the JSON report.
struct Verification {
    LONG sourceType = 0, frames = 0, width = 0, height = 0;
    std::vector<LONG> missing, noPicture;
    size_t checked = 0;
    std::vector<Mismatch> mismatches;
    double seconds = 0;
    // A file without frames never passes, even with nothing else found.
    bool ok() const {
        return frames > 0 && missing.empty() && noPicture.empty() && mismatches.empty();
    }
};

// Reads every frame of the open file in order, then the frames of
// framesToCheck out of order, and compares each with its in-order picture.
Verification verifyOpenFile(const Control& control, LONG random, uint32_t seed) {
    // Reads the file's facts, then every frame in order, then the frames of framesToCheck, hashing
    // each picture for comparison.
    Verification v;
    v.sourceType = callLong(control, "SourceType", {}, DISPATCH_PROPERTYGET);
    v.frames = callLong(control, "NumberOfFrames", {}, DISPATCH_PROPERTYGET);
    v.width = callLong(control, "FrameWidth", {}, DISPATCH_PROPERTYGET);
    v.height = callLong(control, "FrameHeight", {}, DISPATCH_PROPERTYGET);
    // Without frames there is nothing to read, and framesToCheck must not be given a count of 0.
    if (v.frames <= 0) return v;
    const std::vector<LONG> asked = framesToCheck(v.frames, random, seed);
    // One unit per in-order frame and per out-of-order read; for 1000 frames and 261 asked frames
    // that makes 1261 units.
    const size_t work = size_t(v.frames) + asked.size();
    size_t done = 0;
    LONG shown = -1;
    // Redraws only when the whole percentage changes, not after each frame.
    auto progress = [&] {
        const LONG percent = LONG(++done * 100 / work);
        if (percent != shown) showProgress(shown = percent);
    };

    // One entry per frame, empty where no picture came.
    std::vector<std::optional<uint64_t>> inOrder(size_t(v.frames));
    std::unordered_map<uint64_t, std::vector<LONG>> framesOf;  // in order, per picture
    // Each frame is read in order, its hash stored, and its missing flag asked right after
    // reading.
    for (LONG n = 0; n < v.frames; ++n) {
        inOrder[size_t(n)] = frameHash(control, n);
        if (inOrder[size_t(n)])
            framesOf[*inOrder[size_t(n)]].push_back(n);
        else
            v.noPicture.push_back(n);
        // The source stands at the frame now: this asks no new reading.
        std::vector<Variant> args;
        args.push_back(Variant::i4(n));
        const Variant missing = control.call("IsFrameMissing", args, DISPATCH_PROPERTYGET);
        // Any non-zero boolVal counts as missing.
        if (missing.v.vt == VT_BOOL && missing.v.boolVal) v.missing.push_back(n);
        progress();
    }
    // Frames asked more than once are each read and counted in checked.
    for (LONG n : asked) {
        const std::optional<uint64_t> got = frameHash(control, n);
        ++v.checked;
        progress();
        const auto& wanted = inOrder[size_t(n)];
        // A frame without a picture in order is reported as such already.
        if (!wanted || got == wanted) continue;
        // No frame is known yet: got stays -1 unless the picture matches one read in order.
        Mismatch m{n, -1, got.has_value()};
        if (got) {
            // Identical pictures (a still scene) share a hash, so the frame nearest to the one
            // asked is named. For asked 17 among frames 18 and 40, 18 is named; a tie keeps the
            // lower frame.
            if (auto it = framesOf.find(*got); it != framesOf.end())
                m.got = *std::min_element(
                    it->second.begin(), it->second.end(),
                    [n](LONG a, LONG b) { return std::abs(a - n) < std::abs(b - n); });
        }
        // The same mismatch from a repeated frame, such as 0 asked twice, is listed only once.
        if (std::find(v.mismatches.begin(), v.mismatches.end(), m) == v.mismatches.end())
            v.mismatches.push_back(m);
    }
    return v;
}

// "3, 17, 18" (at most 'limit' of them, then how many in all), or "none".
std::string frameList(const std::vector<LONG>& frames, size_t limit = 20) {
    // frames.size() above limit adds the total: 25 frames show the first 20 and "... (25 in all)".
    if (frames.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < frames.size() && i < limit; ++i)
        out += (i ? ", " : "") + std::to_string(frames[i]);
    if (frames.size() > limit) out += ", ... (" + std::to_string(frames.size()) + " in all)";
    return out;
}

// The whole list without a limit, as a JSON array of numbers.
std::string jsonList(const std::vector<LONG>& frames) {
    std::string out = "[";
    for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", " : "") + std::to_string(frames[i]);
    return out + "]";
}

// Three cases: no picture at all, a picture no in-order frame gave, or the picture of a named
// frame.
std::string mismatchText(const Mismatch& m) {
    const std::string asked = "asked " + std::to_string(m.asked) + ", ";
    if (!m.picture) return asked + "got no picture";
    if (m.got < 0) return asked + "got a picture that no frame gave in order";
    return asked + "got the picture of frame " + std::to_string(m.got);
}

// Parses the options, opens FILE with the source type and mode, runs verifyOpenFile, and prints a
// text or JSON report. Returns 0 when everything agrees, 1 when not, and 2 when FILE cannot be
// opened.
int commandVerify(const std::vector<std::string>& words) {
    std::string file;
    LONG sourceType = 0, videoMode = 0, random = 200;
    uint32_t seed = 1;
    bool json = false;
    // The options that take a value; any other word starting with '-' is refused.
    static const char* const kValued[] = {"--source-type", "--mode", "--random", "--seed"};
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--json") {
            json = true;
            continue;
        }
        // A lone "-" counts as a file name; only one file is accepted.
        if (!w.starts_with("-") || w == "-") {
            if (!file.empty()) throw std::invalid_argument("vxavi verify: give one file");
            file = w;
            continue;
        }
        if (std::find(std::begin(kValued), std::end(kValued), w) == std::end(kValued))
            throw std::invalid_argument("vxavi verify: unknown option " + w);
        if (i + 1 >= words.size())
            throw std::invalid_argument("vxavi verify: " + w + " needs a value");
        const std::string& value = words[++i];
        if (w == "--source-type") {
            sourceType = enumOrNumber(value);
            if (!knownSourceType(sourceType))
                throw std::invalid_argument(
                    "vxavi verify: no source type " + value +
                    " (see the VxAVI_SourceType values of 'vxavi members')");
        } else if (w == "--mode") {
            videoMode = enumOrNumber(value);
        } else if (w == "--random") {
            // parseNumber accepts hexadecimal and negative values; negative ones are refused after
            // the loop.
            random = parseNumber(value);
        } else {
            // strtoull would accept a leading minus and wrap it around, so such values are refused
            // by their text; the upper bound keeps the seed within 32 bits.
            char* rest = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(value.c_str(), &rest, 0);
            if (value.empty() || *rest || value.starts_with("-") || errno == ERANGE ||
                n > UINT32_MAX)
                throw std::invalid_argument("vxavi verify: --seed takes 0 ... 0xFFFFFFFF");
            seed = uint32_t(n);
        }
    }
    if (file.empty()) throw std::invalid_argument("vxavi verify: give a file");
    // Checked after all options, so a later --random can replace an earlier one.
    if (random < 0)
        throw std::invalid_argument("vxavi verify: --random takes a count of 0 or more");

    // The time measured includes opening the file.
    const auto start = std::chrono::steady_clock::now();
    Control control;
    // On failure, openFile has already printed the reason to stderr.
    if (openFile(control, file, videoMode, "verify", sourceType) != 0) {
        // Scripts reading the JSON get an answer too.
        if (json)
            std::printf(
                "{\"file\": %s, \"source_type\": %d, \"mode\": %d, \"error\": %s, "
                "\"ok\": false}\n",
                jsonText(file).c_str(), sourceType, videoMode,
                jsonText(openFailureText(control, file, sourceType)).c_str());
        // A file that cannot be opened returns 2, apart from the 1 of a failed check.
        return kUsage;
    }
    // The verification starts right after opening.
    Verification v = verifyOpenFile(control, random, seed);
    v.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // JSON "got" is null for a picture no frame gave in order, and also for no picture at all;
    // "picture" tells these two apart.
    if (json) {
        std::string mismatches;
        for (const auto& m : v.mismatches)
            mismatches += std::string(mismatches.empty() ? "" : ", ") +
                          "{\"asked\": " + std::to_string(m.asked) +
                          ", \"got\": " + (m.got < 0 ? "null" : std::to_string(m.got)) +
                          ", \"picture\": " + (m.picture ? "true" : "false") + "}";
        std::printf(
            "{\"file\": %s, \"source_type\": %d, \"mode\": %d, \"frames\": %d, \"width\": %d, "
            "\"height\": %d, \"missing\": %s, \"no_picture\": %s, \"random_checked\": %zu, "
            "\"mismatches\": [%s], \"seed\": %u, \"seconds\": %.3f, \"ok\": %s}\n",
            jsonText(file).c_str(), v.sourceType, videoMode, v.frames, v.width, v.height,
            jsonList(v.missing).c_str(), jsonList(v.noPicture).c_str(), v.checked,
            mismatches.c_str(), seed, v.seconds, v.ok() ? "true" : "false");
        // The JSON report returns the same status as the text report.
        return v.ok() ? kOk : kFailed;
    }
    std::printf("%s: %d frames of %d x %d, read by source type %d\n", file.c_str(), v.frames,
                v.width, v.height, v.sourceType);
    std::printf("missing frames:           %s\n", frameList(v.missing).c_str());
    std::printf("frames without a picture: %s\n", frameList(v.noPicture).c_str());
    std::printf("read out of order:        %zu frames, %zu mismatches\n", v.checked,
                v.mismatches.size());
    for (size_t i = 0; i < v.mismatches.size() && i < 20; ++i)
        std::printf("  %s\n", mismatchText(v.mismatches[i]).c_str());
    if (v.mismatches.size() > 20) std::printf("  ... (%zu in all)\n", v.mismatches.size());
    // Printed before the verdict, which is then FAILED.
    if (v.frames <= 0) std::printf("the file has no frames to read\n");
    std::printf("%s in %.2f s\n",
                v.ok() ? "OK: every frame read out of order was its own" : "FAILED", v.seconds);
    // The report shows at most 20 mismatches, then their total.
    return v.ok() ? kOk : kFailed;
}

// Lists the compressors by index: each index gives a code, and the code gives its name.
int commandCompressors() {
    Control control;
    // -1 for a count that is not VT_I4 means the loop does not run and nothing is listed.
    const LONG count = callLong(control, "AVIWriteNumberOfCompressors", {}, DISPATCH_PROPERTYGET);
    for (LONG n = 0; n < count; ++n) {
        std::vector<Variant> args;
        args.push_back(Variant::i4(n));
        Variant fcc = control.call("AVIWriteCompressorFCC", args, DISPATCH_PROPERTYGET);
        std::vector<Variant> nameArgs;
        // The name is looked up by the code's text, not by the index.
        nameArgs.push_back(Variant::text(vx::cli::toText(fcc.v)));
        Variant name = control.call("AVIWriteCompressorName", nameArgs, DISPATCH_PROPERTYGET);
        std::printf("%-6s %s\n", ("'" + vx::cli::toText(fcc.v) + "'").c_str(),
                    vx::cli::toText(name.v).c_str());
    }
    return kOk;
}

// Asks the control, through IOleObject, to show its property pages as a container does.
int commandProperties() {
    Control control;
    vx::ComPtr<IOleObject> object;
    HRESULT hr =
        control.dispatch()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object.put()));
    if (SUCCEEDED(hr)) hr = object->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, 0, nullptr);
    // E_FAIL is read as having no display to show the pages on; every other failure is described
    // by its HRESULT.
    if (hr == E_FAIL) {
        std::fputs("vxavi: the property pages need a display, and none could be opened\n", stderr);
        return kFailed;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vxavi: the property pages cannot be shown: %s\n",
                     vx::cli::describe(hr).c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace

// The first word selects the command and the rest go to it; exceptions from any command are mapped
// to exit statuses here.
int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // Without a command, the help goes to stderr with status 2, since the command line is wrong.
    if (words.empty()) {
        std::fputs(kHelp, stderr);
        return kUsage;
    }
    // Copied out before the erase, since erasing the first element would invalidate a reference to
    // it.
    const std::string command = words[0];
    words.erase(words.begin());
    try {
        if (command == "help" || command == "--help" || command == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (command == "members") {
            // members accepts no words at all or exactly "--json".
            if (words.size() == 1 && words[0] == "--json")
                printMembersJson();
            else if (words.empty())
                printMembers();
            else {
                std::fprintf(stderr, "vxavi members: unknown option\n");
                return kUsage;
            }
            return kOk;
        }
        if (command == "call") {
            if (words.empty()) {
                std::fprintf(stderr, "vxavi call: name a member\n");
                return kUsage;
            }
            return commandCall(words);
        }
        if (command == "frame") return commandFrame(words);
        if (command == "write") return commandWrite(words);
        if (command == "append") return commandAppend(words);
        if (command == "compressors") return commandCompressors();
        if (command == "properties") {
            if (!words.empty()) {
                std::fputs("vxavi: properties takes no arguments\n", stderr);
                return kUsage;
            }
            return commandProperties();
        }
        if (command == "playlist") return commandPlaylist(words);
        if (command == "save") return commandSave(words);
        if (command == "verify") return commandVerify(words);
        if (command == "info") {
            if (words.size() != 1) {
                std::fprintf(stderr, "vxavi info: give one file\n");
                return kUsage;
            }
            return commandInfo(words[0]);
        }
        std::fprintf(stderr, "vxavi: unknown command '%s' (try 'vxavi help')\n", command.c_str());
        return kUsage;
    } catch (const AutomationError& e) {
        // A failed automation call returns status 1.
        std::fprintf(stderr, "vxavi: %s\n", e.what());
        return kFailed;
    } catch (const std::invalid_argument& e) {
        // Usage errors of a command already say which one ("vxavi frame: ...").
        const std::string_view text = e.what();
        // A command's own messages start with "vxavi", so the prefix is added only to the others,
        // such as those of loadPicture or parseNumber.
        std::fprintf(stderr, "%s%s\n", text.starts_with("vxavi") ? "" : "vxavi: ", e.what());
        return kUsage;
    } catch (const std::exception& e) {
        // Other errors, such as a control without events, return status 1.
        std::fprintf(stderr, "vxavi: %s\n", e.what());
        return kFailed;
    }
}
