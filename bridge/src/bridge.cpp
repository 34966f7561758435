// The bridge's state and the exports that cross to the helper process.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "guard.h"
#include "qrn/qrn32.h"
#include "vx/errortext.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"
#include "vx/named.h"
#include "vx/unique.h"

extern char** environ;

namespace {

using namespace qrn;

constexpr int32_t kNoHelper = -1;
// How often a starting helper's window is looked for once the first wait is over.
constexpr std::chrono::milliseconds kWindowPollInterval{5};
constexpr int32_t kDone = 0;
// How long a request waits for the helper's answer. Decoding a frame can take
// long, so the limit is generous; a helper that has not answered by then
// (stopped, or hung) fails the request as a missing helper does. The
// environment variable sets another limit in milliseconds.
constexpr int kAnswerLimitMs = 30000;
constexpr char kAnswerLimitVariable[] = "VX_HELPER_ANSWER_LIMIT_MS";

int answerLimitMs() {
    const char* text = std::getenv(kAnswerLimitVariable);
    if (!text || !*text) return kAnswerLimitMs;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == 0 && value > 0 && value <= INT32_MAX ? int(value) : kAnswerLimitMs;
}

// What the bridge keeps from its load to its unload.
class Bridge {
public:
    Bridge() {
        m_block = vx::SharedMemory::create(kSharedBlockName, kSharedBlockSize);
        if (m_block)
            m_dialog = static_cast<SharedDialogBlock*>(m_block->data());
        else
            std::fprintf(stderr,
                         "qrn32: the file-dialog block cannot be made (%s): file dialogs and "
                         "file information are not available\n",
                         vx::errorText(errno).c_str());
    }
    ~Bridge() { reapHelpers(); }

    SharedDialogBlock* block() const { return m_dialog; }
    HWND helper() const { return m_helper; }

    void start(int32_t hostId);

    // Sends a record; the helper's answer, none when there was none (no
    // helper, or it did not answer within the limit).
    std::optional<LRESULT> sendRecord(uint32_t kind, const void* data, size_t size) {
        COPYDATASTRUCT copy{kind, static_cast<DWORD>(size), const_cast<void*>(data)};
        return send(WM_COPYDATA, static_cast<WPARAM>(uint32_t(m_hostId)),
                    reinterpret_cast<LPARAM>(&copy), kind);
    }
    std::optional<LRESULT> sendMessage(UINT message, WPARAM wParam) {
        return send(message, wParam, 0);
    }

private:
    // A message to the helper (for WM_COPYDATA, a record of that kind).
    std::optional<LRESULT> send(UINT message, WPARAM wParam, LPARAM lParam, uint32_t kind = 0) {
        const auto start = std::chrono::steady_clock::now();
        UINT_PTR answer = 0;
        if (SendMessageTimeout(m_helper, message, wParam, lParam, SMTO_NORMAL,
                               UINT(m_answerLimitMs), &answer))
            return static_cast<LRESULT>(answer);
        // No answer may be a helper that died: it is reaped then, so that
        // none is left a zombie while the host runs.
        reapHelpers();
        if (m_helper &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(m_answerLimitMs))
            std::fprintf(stderr,
                         "qrn32: the helper (process %d) does not answer within %d ms: the "
                         "request (%s %u) fails\n",
                         int(m_helperProcess), m_answerLimitMs,
                         message == WM_COPYDATA ? "record kind" : "message",
                         message == WM_COPYDATA ? kind : message);
        return std::nullopt;
    }
    // Helpers that ended are reaped.
    void reapHelpers() {
        for (auto it = m_started.begin(); it != m_started.end();) {
            if (::waitpid(*it, nullptr, WNOHANG) != 0)
                it = m_started.erase(it);
            else
                ++it;
        }
    }

    std::unique_ptr<vx::SharedMemory> m_block;
    SharedDialogBlock* m_dialog = nullptr;
    HWND m_helper = 0;
    int32_t m_hostId = 0;
    pid_t m_helperProcess = 0;
    int m_answerLimitMs = kAnswerLimitMs;
    std::vector<pid_t> m_started;
};

Bridge gBridge;

// The helper program: beside this library when it is there, else through PATH.
std::string helperProgram() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&QRN32_Init), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + kHelperProgram;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
    }
    return kHelperProgram;
}

BOOL takeFirst(HWND hwnd, LPARAM out) {
    *reinterpret_cast<HWND*>(out) = hwnd;
    return FALSE;
}

void Bridge::start(int32_t hostId) {
    reapHelpers();
    m_answerLimitMs = answerLimitMs();
    // The helper reaches this process's windows (to draw into them, to notify
    // them) through its port.
    OpenMessagePort();
    auto startup = vx::NamedSemaphore::create(kStartupSemaphore, 0);
    // A count left by a helper whose bridge never waited would end the wait
    // before this helper's window exists.
    if (startup) startup->drain();
    const std::string program = helperProgram();
    char* argv[] = {const_cast<char*>(kHelperProgram), nullptr};
    // The bridge's environment, the folder of its port (so that the helper
    // serves its windows where the bridge looks for them) and the file-dialog
    // block's descriptor, those two set here whatever the host's environment says.
    std::vector<std::string> settings;
    const std::string folderSetting = std::string(kMessagePortFolderVariable) + "=";
    const std::string blockSetting = std::string(kSharedBlockVariable) + "=";
    for (char** e = environ; e && *e; ++e) {
        const std::string_view setting = *e;
        if (!setting.starts_with(folderSetting) && !setting.starts_with(blockSetting))
            settings.emplace_back(setting);
    }
    if (const char* folder = GetMessagePortFolder()) settings.push_back(folderSetting + folder);
    // The file-dialog block goes to the helper as an inherited descriptor.
    // The bridge's own descriptor stays close-on-exec (no other child of the
    // host gets it): a second one, also close-on-exec here, is made the
    // block's in the helper alone by the spawn's dup2, which clears the flag.
    vx::UniqueFd handedDown;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (m_block) {
        handedDown.reset(::fcntl(m_block->descriptor(), F_DUPFD_CLOEXEC, 0));
        if (handedDown && ::posix_spawn_file_actions_adddup2(&actions, m_block->descriptor(),
                                                             handedDown.get()) == 0)
            settings.push_back(blockSetting + std::to_string(handedDown.get()));
    }
    std::vector<char*> envp;
    for (auto& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    pid_t process = 0;
    const int failed =
        program.find('/') != std::string::npos
            ? ::posix_spawn(&process, program.c_str(), &actions, nullptr, argv, envp.data())
            : ::posix_spawnp(&process, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        m_helper = 0;  // no helper: every export answers its value for none
        return;
    }
    m_started.push_back(process);
    // The semaphore is the user's, not this helper's: another host starting
    // at the same time may take the count our helper gives, or give one
    // before our helper's window exists. So the semaphore only wakes the
    // search early: the window is looked for, in short waits, until it is
    // there, the helper has ended, or the wait's time is up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupWaitMs);
    HWND found = 0;
    for (;;) {
        if (startup)
            (void)startup->wait(int(kWindowPollInterval.count()));
        else
            std::this_thread::sleep_for(kWindowPollInterval);
        // The helper's main thread is the thread whose id is the process id.
        EnumThreadWindows(static_cast<DWORD>(process), takeFirst, reinterpret_cast<LPARAM>(&found));
        if (found || std::chrono::steady_clock::now() >= deadline ||
            ::waitpid(process, nullptr, WNOHANG) == process)
            break;
    }
    m_helper = found;
    m_hostId = hostId;
    m_helperProcess = process;
    if (m_helper)
        send(HM_ATTACH, static_cast<WPARAM>(uint32_t(hostId)), static_cast<LPARAM>(::gettid()));
}

// Whether a path (null counts as empty) fits a record's path area whole.
bool fitsPathArea(const char* path) {
    return !path || ::strnlen(path, kPathArea) < kPathArea;
}

// Copies the region's data into a record's area; a region that needs more
// room leaves the area zero.
void copyRegion(uint32_t region, uint8_t (&area)[kRegionArea]) {
    std::memset(area, 0, sizeof area);
    if (region) GetRegionData(region, sizeof area, reinterpret_cast<RGNDATA*>(area));
}

// Codec texts: a 64-byte bound copy, not terminated when 64 bytes long.
void copyCodec(char (&area)[kCodecTextArea], const char* text) {
    std::memset(area, 0, sizeof area);
    if (text) std::memcpy(area, text, ::strnlen(text, sizeof area));
}

int32_t channelRequest(const ChannelEntry* entries, int32_t count, uint32_t hdc, int32_t left,
                       int32_t top, int32_t width, int32_t height, uint32_t region,
                       const char* codec1, const char* codec2, int32_t codecNumber) {
    if (!gBridge.helper()) return kNoHelper;
    // The helper has kChannelCount channels: no more of the host's array is
    // read (a count beyond would read past it). A negative count is refused.
    if (count < 0) return kNoHelper;
    const size_t n = entries ? size_t(std::min(count, qrn::kChannelCount)) : 0;
    std::vector<uint8_t> bytes(kChannelRecordSize + n * kChannelEntrySize);
    ChannelRecord head{};
    HWND window = 0;
    if (hdc) {
        window = WindowFromDC(hdc);
        head.marker = -1;
        head.window = window;
        head.left = left;
        head.top = top;
        head.width = width;
        head.height = height;
        copyRegion(region, head.region);
    }
    copyCodec(head.codec1, codec1);
    copyCodec(head.codec2, codec2);
    head.codecNumber = codecNumber;
    std::memcpy(bytes.data(), &head, sizeof head);
    if (n) std::memcpy(bytes.data() + kChannelRecordSize, entries, n * kChannelEntrySize);
    if (hdc)
        return gBridge.sendRecord(CD_CHANNELDRAW, bytes.data(), bytes.size()) ? kDone : kNoHelper;
    return static_cast<int32_t>(
        gBridge.sendRecord(CD_CHANNELSIZE, bytes.data(), bytes.size()).value_or(kNoHelper));
}

}  // namespace

QRN32_API int32_t QRN32_Init(int32_t hostId) {
    return qrn::guarded(__func__, int32_t{1}, [&]() -> int32_t {
        gBridge.start(hostId);
        return 1;
    });
}

QRN32_API int32_t QRN32_CommDlgExtendedError() {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (!gBridge.helper()) return 0;
        return static_cast<int32_t>(gBridge.sendMessage(HM_DIALOGERROR, 0).value_or(0));
    });
}

QRN32_API int32_t QRN32_vxaviOpenAs(int32_t slot, const char* path, int32_t sourceType,
                                    int32_t subFrame, const char* codec1, const char* codec2,
                                    int32_t codecNumber) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        // A path that does not fit its record would reach the helper cut short,
        // naming another file: refused.
        if (!gBridge.helper() || !fitsPathArea(path)) return kNoHelper;
        OpenAsRecord r{};
        r.slot = slot;
        copyText(r.path, sizeof r.path, path);
        r.sourceType = sourceType;
        r.subFrame = static_cast<int16_t>(subFrame);
        copyCodec(r.codec1, codec1);
        copyCodec(r.codec2, codec2);
        r.codecNumber = codecNumber;
        return gBridge.sendRecord(CD_OPENAS, &r, sizeof r).value_or(0) ? kDone : kNoHelper;
    });
}

QRN32_API int32_t QRN32_vxaviClose(int32_t slot) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        // Sent without looking for the helper: with none, the answer is 0.
        return static_cast<int32_t>(
            gBridge.sendMessage(HM_CLOSE, static_cast<WPARAM>(uint32_t(slot))).value_or(0));
    });
}

QRN32_API int32_t QRN32_vxaviDraw(int32_t slot, uint32_t hdc, int32_t frame, int32_t left,
                                  int32_t top, int32_t width, int32_t height, uint32_t region) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        if (!gBridge.helper()) return kNoHelper;
        DrawRecord r{};
        if (!hdc)  // the whole record stays zero, and is still sent
            return static_cast<int32_t>(
                gBridge.sendRecord(CD_DRAW, &r, sizeof r).value_or(kNoHelper));
        const HWND window = WindowFromDC(hdc);
        r.slot = slot;
        r.window = window;
        r.frame = frame;
        r.left = left;
        r.top = top;
        r.width = width;
        r.height = height;
        copyRegion(region, r.region);
        return gBridge.sendRecord(CD_DRAW, &r, sizeof r) ? kDone : kNoHelper;
    });
}

QRN32_API int32_t QRN32_vxaviSize(int32_t slot) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (!gBridge.helper()) return 0;
        return static_cast<int32_t>(
            gBridge.sendMessage(HM_SIZE, static_cast<WPARAM>(uint32_t(slot))).value_or(0));
    });
}

QRN32_API int32_t QRN32_vxaviWriteOpen(const char* path, int32_t width, int32_t height,
                                       int32_t scale, int32_t rate) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        if (!gBridge.helper() || !fitsPathArea(path)) return kNoHelper;
        WriteOpenRecord r{};
        copyText(r.path, sizeof r.path, path);
        r.width = width;
        r.height = height;
        r.scale = scale;
        r.rate = rate;
        // The answer is not passed on; that there was one is.
        return gBridge.sendRecord(CD_WRITEOPEN, &r, sizeof r) ? kDone : kNoHelper;
    });
}

QRN32_API int32_t QRN32_vxaviWriteAppendFrame(uint32_t bitmap, int32_t, int32_t) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        if (!gBridge.helper() || !bitmap) return kNoHelper;
        int32_t result = kDone;
        const vx::gdi::WindowDc screenDc(0);
        const HDC screen = screenDc.get();
        // The bitmap's size first, then all its rows as 32-bit pixels after the header.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biPlanes = 1;
        GetDIBits(screen, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS);
        BITMAPINFOHEADER& h = info.bmiHeader;
        h.biBitCount = 32;
        h.biCompression = BI_RGB;
        const uint64_t rows =
            h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
        const uint64_t stride = (uint64_t(h.biWidth > 0 ? h.biWidth : 0) * 32 / 8 + 3) / 4 * 4;
        const uint64_t size = kAppendFrameHeaderSize + stride * rows;
        if (h.biWidth > 0 && rows > 0 && size <= UINT32_MAX) {
            std::vector<uint8_t> record(size);
            const int lines =
                GetDIBits(screen, bitmap, 0, UINT(rows), record.data() + kAppendFrameHeaderSize,
                          &info, DIB_RGB_COLORS);
            if (lines > 0) {
                std::memcpy(record.data(), &info.bmiHeader, kAppendFrameHeaderSize);
                if (!gBridge.sendRecord(CD_APPENDFRAME, record.data(), record.size()))
                    result = kNoHelper;
            }
        }
        return result;
    });
}

QRN32_API int32_t QRN32_vxaviWriteClose() {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        if (!gBridge.helper()) return kNoHelper;
        return static_cast<int32_t>(gBridge.sendMessage(HM_WRITECLOSE, 0).value_or(kNoHelper));
    });
}

QRN32_API int32_t QRN32_vxaviChannelDraw(const ChannelEntry* entries, int32_t count, uint32_t hdc,
                                         int32_t left, int32_t top, int32_t width, int32_t height,
                                         uint32_t region, const char* codec1, const char* codec2,
                                         int32_t codecNumber) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        return channelRequest(entries, count, hdc, left, top, width, height, region, codec1, codec2,
                              codecNumber);
    });
}

QRN32_API int32_t QRN32_vxaviChannelSize(const ChannelEntry* entries, int32_t count,
                                         const char* codec1, const char* codec2,
                                         int32_t codecNumber) {
    return qrn::guarded(__func__, kNoHelper, [&]() -> int32_t {
        return channelRequest(entries, count, 0, 0, 0, 0, 0, 0, codec1, codec2, codecNumber);
    });
}

// ---- file dialogs: the request goes into the shared block, the answer comes back there ----

namespace {

// A text list (pairs of texts ending with an extra NUL) into its area: bytes
// up to the first pair of NULs or `limit` bytes, then two NULs.
void copyList(char* area, const char* list, size_t limit) {
    size_t n = 0;
    if (list)
        while (n < limit && !(list[n] == 0 && n > 0 && list[n - 1] == 0)) ++n;
    // The pair's first NUL is already among the bytes copied.
    if (n) std::memcpy(area, list, n);
    area[n] = 0;
    area[n + 1] = 0;
}

// The first text of a host's buffer of `bufferSize` bytes into an area of
// `areaSize`: nothing is read past the buffer's end, whether or not its text
// ends within it.
void copyFromBuffer(char* area, size_t areaSize, const char* buffer, uint32_t bufferSize) {
    copyText(area, std::min<size_t>(areaSize, bufferSize), buffer);
}

int32_t dialogRequest(const QRN32_OPENFILENAME* ofn, uint32_t notifyWindow, int32_t infoFlag,
                      bool save) {
    SharedDialogBlock* b = gBridge.block();
    if (!gBridge.helper() || !b || !ofn) return 0;
    // Every request starts from an empty block: information stored for an
    // earlier dialog is gone.
    std::memset(b, 0, sizeof *b);
    b->structSize = static_cast<int32_t>(ofn->lStructSize);
    b->owner = ofn->hwndOwner;
    constexpr size_t kListContent = kFilterArea - 2;
    if (ofn->lpstrFilter) copyList(b->filter, ofn->lpstrFilter, kListContent);
    if (ofn->lpstrCustomFilter)
        copyList(b->customFilter, ofn->lpstrCustomFilter,
                 std::min<size_t>(kListContent, ofn->nMaxCustFilter));
    b->maxCustomFilter = static_cast<int32_t>(ofn->nMaxCustFilter);
    b->filterIndex = static_cast<int32_t>(ofn->nFilterIndex);
    copyFromBuffer(b->file, sizeof b->file, ofn->lpstrFile, ofn->nMaxFile);
    b->maxFile = static_cast<int32_t>(ofn->nMaxFile);
    copyFromBuffer(b->fileTitle, sizeof b->fileTitle, ofn->lpstrFileTitle, ofn->nMaxFileTitle);
    b->maxFileTitle = static_cast<int32_t>(ofn->nMaxFileTitle);
    copyText(b->initialDir, sizeof b->initialDir, ofn->lpstrInitialDir);
    copyText(b->title, sizeof b->title, ofn->lpstrTitle);
    b->flags = static_cast<int32_t>(ofn->Flags);
    b->fileOffset = ofn->nFileOffset;
    b->fileExtension = ofn->nFileExtension;
    copyText(b->defaultExt, sizeof b->defaultExt, ofn->lpstrDefExt);
    b->custData = static_cast<int32_t>(ofn->lCustData);
    b->hook = static_cast<int32_t>(reinterpret_cast<intptr_t>(ofn->lpfnHook));
    b->templateName = static_cast<int32_t>(reinterpret_cast<intptr_t>(ofn->lpTemplateName));
    b->notifyWindow = notifyWindow;
    b->infoFlag = infoFlag;
    b->saveDialog = save ? 1 : 0;
    PostMessage(gBridge.helper(), HM_FILEDIALOG, 0, 0);
    return 0;
}

const char* areaOrNull(const char* area) {
    return area[0] ? area : nullptr;
}

// The first text of an area into a buffer of `size` bytes, cut to fit.
void copyOut(char* buffer, int32_t size, const char* area, size_t areaSize) {
    if (!buffer || size <= 0) return;
    const size_t n = std::min(textLength(area, areaSize), size_t(size) - 1);
    std::memcpy(buffer, area, n);
    buffer[n] = 0;
}

}  // namespace

QRN32_API int32_t QRN32_GetOpenFileName(const QRN32_OPENFILENAME* ofn, uint32_t notifyWindow,
                                        int32_t infoFlag) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        return dialogRequest(ofn, notifyWindow, infoFlag, false);
    });
}

QRN32_API int32_t QRN32_GetSaveFileName(const QRN32_OPENFILENAME* ofn, uint32_t notifyWindow,
                                        int32_t infoFlag) {
    return qrn::guarded(__func__, int32_t{0}, [&]() -> int32_t {
        return dialogRequest(ofn, notifyWindow, infoFlag, true);
    });
}

QRN32_API void QRN32_GetOFN(QRN32_OPENFILENAME* ofn, char* file, int32_t fileSize, char* fileTitle,
                            int32_t fileTitleSize, char* customFilter, int32_t customFilterSize) {
    qrn::guarded(__func__, [&] {
        SharedDialogBlock* b = gBridge.block();
        if (!b) return;
        if (ofn) {
            *ofn = QRN32_OPENFILENAME{};
            ofn->lStructSize = static_cast<uint32_t>(b->structSize);
            ofn->hwndOwner = b->owner;
            Dl_info info{};
            if (::dladdr(reinterpret_cast<void*>(&QRN32_GetOFN), &info))
                ofn->hInstance = info.dli_fbase;
            ofn->lpstrFilter = areaOrNull(b->filter);
            ofn->lpstrCustomFilter = b->customFilter;
            ofn->nMaxCustFilter = kFilterArea;
            ofn->nFilterIndex = static_cast<uint32_t>(b->filterIndex);
            ofn->lpstrFile = b->file;
            ofn->nMaxFile = kFileArea;
            ofn->lpstrFileTitle = b->fileTitle;
            ofn->nMaxFileTitle = kPathArea;
            ofn->lpstrInitialDir = areaOrNull(b->initialDir);
            ofn->lpstrTitle = areaOrNull(b->title);
            ofn->Flags = static_cast<uint32_t>(b->flags);
            ofn->nFileOffset = b->fileOffset;
            ofn->nFileExtension = b->fileExtension;
            ofn->lpstrDefExt = areaOrNull(b->defaultExt);
            ofn->lCustData = b->custData;
        }
        if (file && fileSize > 0) {
            const size_t first = textLength(b->file, sizeof b->file);
            if ((uint32_t(b->flags) & QRN32_OFN_ALLOWMULTISELECT) && first < b->fileOffset) {
                // A folder and several names: up to the pair of NULs that ends
                // them, and two NULs (a buffer of at least 2 bytes holds those).
                if (fileSize >= 2)
                    copyList(file, b->file, std::min(sizeof b->file - 2, size_t(fileSize) - 2));
                else
                    file[0] = 0;
            } else {
                copyOut(file, fileSize, b->file, sizeof b->file);
            }
        }
        copyOut(fileTitle, fileTitleSize, b->fileTitle, sizeof b->fileTitle);
        // The custom filter is a pair, its name and the pattern the dialog kept:
        // both texts, cut to the buffer, ending with two NULs.
        if (customFilter && customFilterSize >= 2)
            copyList(customFilter, b->customFilter,
                     std::min(sizeof b->customFilter - 2, size_t(customFilterSize) - 2));
        else if (customFilter && customFilterSize == 1)
            customFilter[0] = 0;
    });
}

QRN32_API void QRN32_SetFileInfo(const FileInfoRecord* info) {
    qrn::guarded(__func__, [&] {
        SharedDialogBlock* b = gBridge.block();
        if (!b) return;
        if (info)
            std::memcpy(&b->info, info, sizeof b->info);
        else
            b->info.path[0] = 0;  // empties the pages; the other fields stay
    });
}

QRN32_API void QRN32_GetFileInfo(FileInfoRecord* info) {
    qrn::guarded(__func__, [&] {
        SharedDialogBlock* b = gBridge.block();
        if (b && info) std::memcpy(info, &b->info, sizeof *info);
    });
}
