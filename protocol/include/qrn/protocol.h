// What crosses between the host bridge (libqrn32.so, in the host's process)
// and the helper process (qrnhlp32): message numbers, copied-data record
// kinds and the records themselves, byte for byte. Integers are
// little-endian, handles 32 bits, texts ANSI and NUL-terminated within their
// areas. Both sides include this one header, so a writer and a reader of a
// record cannot disagree on a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qrn {

// ---- fixed names and numbers ----

// The helper program, found beside the bridge library or through PATH.
inline constexpr char kHelperProgram[] = "qrnhlp32";
// Released by the helper once its main window exists (created by the bridge,
// initial count 0, maximum 1).
inline constexpr char kStartupSemaphore[] = "QRNHLP32_Startup";
inline constexpr int kStartupWaitMs = 5000;
// The file-dialog block, created by the bridge and handed to the helper it
// starts as an inherited descriptor, whose number the helper finds in its
// environment under kSharedBlockVariable. The block has no name in the file
// system, so no other process can make it first or open it.
inline constexpr char kSharedBlockName[] = "KestromShared_OFN";
inline constexpr char kSharedBlockVariable[] = "VX_SHARED_BLOCK_FD";
// Registered message by which the helper notifies the host's window.
inline constexpr char kFileInfoMessage[] = "VEXA_KESTROM_FILEINFO";
inline constexpr int kSlotCount = 100;  // video slots 0 to 99
inline constexpr int kChannelCount = 20;
// The helper's liveness watch on the host thread.
inline constexpr unsigned kLivenessTimerId = 4711;
inline constexpr unsigned kLivenessPeriodMs = 500;
// Child-window identifiers of the controls the helper hosts.
inline constexpr int kSlotControlIdBase = 100;
inline constexpr int kWriterControlId = 500;
// Quality the helper sets on the writer after every open.
inline constexpr int kWriterQuality = 10000;

// ---- private messages to the helper's main window ----

inline constexpr uint32_t HM_ATTACH = 2024;       // sent: host id, host thread
inline constexpr uint32_t HM_FILEDIALOG = 2025;   // posted
inline constexpr uint32_t HM_DIALOGERROR = 2026;  // sent: last dialog's error
inline constexpr uint32_t HM_CLOSE = 2027;        // sent: slot
inline constexpr uint32_t HM_SIZE = 2028;         // sent: slot
inline constexpr uint32_t HM_WRITECLOSE = 2029;   // sent

// ---- copied-data record kinds (dwData of WM_COPYDATA) ----

inline constexpr uint32_t CD_OPENAS = 1000;
inline constexpr uint32_t CD_DRAW = 1001;
inline constexpr uint32_t CD_WRITEOPEN = 1002;
inline constexpr uint32_t CD_APPENDFRAME = 1003;
inline constexpr uint32_t CD_CHANNELDRAW = 1004;
inline constexpr uint32_t CD_CHANNELSIZE = 1005;

// Sizes as "height in the high 16 bits, width in the low 16 bits".
constexpr int32_t packSize(int32_t width, int32_t height) {
    return static_cast<int32_t>(static_cast<uint32_t>(height) * 65536u +
                                (static_cast<uint32_t>(width) & 0xFFFFu));
}

inline constexpr size_t kPathArea = 260;
inline constexpr size_t kCodecTextArea = 64;
inline constexpr size_t kRegionArea = 4096;
// Region data: a 32-byte header, then 16 bytes per rectangle.
inline constexpr size_t kRegionHeaderBytes = 32;
inline constexpr size_t kRegionRectBytes = 16;
inline constexpr size_t kMaxRegionRects = (kRegionArea - kRegionHeaderBytes) / kRegionRectBytes;

#pragma pack(push, 1)

// CD_OPENAS, 404 bytes.
struct OpenAsRecord {
    int32_t slot;
    char path[kPathArea];
    int32_t sourceType;
    int16_t subFrame;
    uint8_t zero[2];
    char codec1[kCodecTextArea];  // carried, not read for this kind
    char codec2[kCodecTextArea];
    int32_t codecNumber;
};

// CD_DRAW, 4124 bytes.
struct DrawRecord {
    int32_t slot;
    uint32_t window;  // the window that owns the host's device context
    int32_t frame;
    int32_t left, top, width, height;  // client coordinates of the window
    uint8_t region[kRegionArea];       // all zero: no clipping
};

// CD_WRITEOPEN, 276 bytes.
struct WriteOpenRecord {
    char path[kPathArea];
    int32_t width;
    int32_t height;
    int32_t scale;
    int32_t rate;  // frames per second = rate / scale
};

// CD_APPENDFRAME: this header, then height rows of width 32-bit pixels,
// bottom row first.
struct AppendFrameHeader {
    uint32_t biSize;  // 40
    int32_t biWidth;
    int32_t biHeight;  // positive: bottom-up rows
    uint16_t biPlanes;
    uint16_t biBitCount;     // 32
    uint32_t biCompression;  // 0: uncompressed RGB
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// One channel of CD_CHANNELDRAW / CD_CHANNELSIZE, 284 bytes as the host
// lays it out.
struct ChannelEntry {
    uint8_t unread0[2];
    char path[kPathArea];
    int16_t subFrame;
    uint8_t unread1[4];
    uint8_t enabled;
    uint8_t unread2;
    int16_t opacity;  // percent; 100 or more is opaque
    int16_t gamma;
    int16_t lightness;
    int16_t contrast;
    uint8_t unread3[2];
    int32_t tint;  // OLE colour; 0 or negative: none
};

// CD_CHANNELDRAW / CD_CHANNELSIZE: this part, then the entries, bottom layer first.
struct ChannelRecord {
    int32_t marker;  // -1 for a draw, 0 for a size request
    uint32_t window;
    int32_t zero;
    int32_t left, top, width, height;
    uint8_t region[kRegionArea];
    char codec1[kCodecTextArea];
    char codec2[kCodecTextArea];
    int32_t codecNumber;
};

// The product information of the selected file, 5940 bytes.
struct FileInfoRecord {
    char path[260];
    char directory[260];
    char name[260];
    char dataFile[260];
    char disk[68];
    char fileDate[32];
    char fileSize[16];
    char dataVersion[12];
    char created[32];
    char templateName[260];
    char project[128];
    char authors[128];
    char modifiedBy[128];
    char comment[4096];
};

inline constexpr size_t kFilterArea = 4096;
inline constexpr size_t kFileArea = 16384;
inline constexpr size_t kTitleArea = 256;
inline constexpr size_t kDefaultExtArea = 8;

// The file-dialog block "KestromShared_OFN", 31360 bytes: the open-file-name
// descriptor with every pointer replaced by a text area of its own.
struct SharedDialogBlock {
    int32_t structSize;
    uint32_t owner;
    int32_t zero;
    char filter[kFilterArea];        // pairs of texts, ending with an extra NUL
    char customFilter[kFilterArea];  // the same form
    int32_t maxCustomFilter;
    int32_t filterIndex;  // 1-based
    char file[kFileArea];
    int32_t maxFile;
    char fileTitle[kPathArea];
    int32_t maxFileTitle;
    char initialDir[kPathArea];
    char title[kTitleArea];
    int32_t flags;
    uint16_t fileOffset;
    uint16_t fileExtension;
    char defaultExt[kDefaultExtArea];
    int32_t custData;
    int32_t hook;
    int32_t templateName;
    uint32_t notifyWindow;
    int32_t infoFlag;
    int32_t saveDialog;
    FileInfoRecord info;
};

#pragma pack(pop)

inline constexpr size_t kOpenAsRecordSize = 404;
inline constexpr size_t kDrawRecordSize = 4124;
inline constexpr size_t kWriteOpenRecordSize = 276;
inline constexpr size_t kAppendFrameHeaderSize = 40;
inline constexpr size_t kChannelRecordSize = 4256;
inline constexpr size_t kChannelEntrySize = 284;
inline constexpr size_t kFileInfoRecordSize = 5940;
inline constexpr size_t kSharedBlockSize = 31360;

static_assert(sizeof(OpenAsRecord) == kOpenAsRecordSize);
static_assert(offsetof(OpenAsRecord, sourceType) == 264 &&
              offsetof(OpenAsRecord, subFrame) == 268 && offsetof(OpenAsRecord, codec1) == 272 &&
              offsetof(OpenAsRecord, codec2) == 336 && offsetof(OpenAsRecord, codecNumber) == 400);
static_assert(sizeof(DrawRecord) == kDrawRecordSize && offsetof(DrawRecord, region) == 28);
static_assert(sizeof(WriteOpenRecord) == kWriteOpenRecordSize &&
              offsetof(WriteOpenRecord, rate) == 272);
static_assert(sizeof(AppendFrameHeader) == kAppendFrameHeaderSize);
static_assert(sizeof(ChannelEntry) == kChannelEntrySize &&
              offsetof(ChannelEntry, subFrame) == 262 && offsetof(ChannelEntry, enabled) == 268 &&
              offsetof(ChannelEntry, opacity) == 270 && offsetof(ChannelEntry, contrast) == 276 &&
              offsetof(ChannelEntry, tint) == 280);
static_assert(sizeof(ChannelRecord) == kChannelRecordSize &&
              offsetof(ChannelRecord, codec1) == 4124 &&
              offsetof(ChannelRecord, codecNumber) == 4252);
static_assert(sizeof(FileInfoRecord) == kFileInfoRecordSize &&
              offsetof(FileInfoRecord, disk) == 1040 &&
              offsetof(FileInfoRecord, fileSize) == 1140 &&
              offsetof(FileInfoRecord, templateName) == 1200 &&
              offsetof(FileInfoRecord, comment) == 1844);
static_assert(sizeof(SharedDialogBlock) == kSharedBlockSize &&
              offsetof(SharedDialogBlock, customFilter) == 4108 &&
              offsetof(SharedDialogBlock, file) == 8212 &&
              offsetof(SharedDialogBlock, fileTitle) == 24600 &&
              offsetof(SharedDialogBlock, initialDir) == 24864 &&
              offsetof(SharedDialogBlock, title) == 25124 &&
              offsetof(SharedDialogBlock, flags) == 25380 &&
              offsetof(SharedDialogBlock, defaultExt) == 25388 &&
              offsetof(SharedDialogBlock, notifyWindow) == 25408 &&
              offsetof(SharedDialogBlock, saveDialog) == 25416 &&
              offsetof(SharedDialogBlock, info) == 25420);

// Copies text into an area of `size` bytes, cut to size − 1 and NUL-terminated;
// null text is stored empty.
void copyText(char* area, size_t size, const char* text);
// Length of the text in an area, never past its end (an area without NUL
// counts whole).
size_t textLength(const char* area, size_t size);

// A path in parts, as the C library's path splitting makes them on '/'
// paths: the folder is what comes before nameStart, closing '/' included
// ("/" for a file at the root, "" for a bare name); the name runs from there
// to extensionStart; the extension is the rest, from the last '.' of the
// name on. Both the bridge's QRN32_FileSplit and the file information of the
// helper's dialogs part paths this way.
struct PathParts {
    size_t nameStart = 0;
    size_t extensionStart = 0;
};
PathParts splitPath(std::string_view path);

}  // namespace qrn
