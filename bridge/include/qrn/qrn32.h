// libqrn32.so, the host bridge: the functions a host calls to reach the video
// control through the helper process (qrnhlp32), plus file dialogs, the file
// information of the dialog pages, a folder chooser and file utilities.
// Texts are 8-bit (UTF-8 on Linux) and NUL-terminated; handles are the 32-bit
// handles of the platform layer (windows, device contexts, regions, bitmaps).
#pragma once

#include <cstdint>

#include "qrn/protocol.h"

#define QRN32_API extern "C" __attribute__((visibility("default")))

// The open-file-name descriptor a host fills for the dialog requests and gets
// back from QRN32_GetOFN, in this platform's layout (pointers are 64-bit).
struct QRN32_OPENFILENAME {
    uint32_t lStructSize;
    uint32_t hwndOwner;
    void* hInstance;
    const char* lpstrFilter;
    char* lpstrCustomFilter;
    uint32_t nMaxCustFilter;
    uint32_t nFilterIndex;
    char* lpstrFile;
    uint32_t nMaxFile;
    char* lpstrFileTitle;
    uint32_t nMaxFileTitle;
    const char* lpstrInitialDir;
    const char* lpstrTitle;
    uint32_t Flags;
    uint16_t nFileOffset;
    uint16_t nFileExtension;
    const char* lpstrDefExt;
    intptr_t lCustData;
    void* lpfnHook;
    const char* lpTemplateName;
};

inline constexpr uint32_t QRN32_OFN_ALLOWMULTISELECT = 0x200;

// Start and dialogs.
QRN32_API int32_t QRN32_Init(int32_t hostId);
QRN32_API int32_t QRN32_GetOpenFileName(const QRN32_OPENFILENAME* ofn, uint32_t notifyWindow,
                                        int32_t infoFlag);
QRN32_API int32_t QRN32_GetSaveFileName(const QRN32_OPENFILENAME* ofn, uint32_t notifyWindow,
                                        int32_t infoFlag);
QRN32_API void QRN32_GetOFN(QRN32_OPENFILENAME* ofn, char* file, int32_t fileSize, char* fileTitle,
                            int32_t fileTitleSize, char* customFilter, int32_t customFilterSize);
QRN32_API int32_t QRN32_CommDlgExtendedError();
QRN32_API void QRN32_SetFileInfo(const qrn::FileInfoRecord* info);
QRN32_API void QRN32_GetFileInfo(qrn::FileInfoRecord* info);
QRN32_API int32_t QRN32_GetDirectoryName(char* folder, uint32_t owner, const char* title,
                                         int32_t spread, int32_t position);

// File utilities.
QRN32_API void QRN32_FileSplit(const char* path, char* directory, char* name, char* extension);
QRN32_API char* QRN32_FileExpand(char* out, const char* path);
QRN32_API int32_t QRN32_FileExists(const char* path);
QRN32_API int32_t QRN32_DirExists(const char* path);
QRN32_API int32_t QRN32_FileCreate(const char* path);
QRN32_API int32_t QRN32_DirCreate(const char* path);
QRN32_API int32_t QRN32_FileDelete(const char* path);
QRN32_API int32_t QRN32_FileRename(const char* oldPath, const char* newPath);

// Video requests.
QRN32_API int32_t QRN32_vxaviOpenAs(int32_t slot, const char* path, int32_t sourceType,
                                    int32_t subFrame, const char* codec1, const char* codec2,
                                    int32_t codecNumber);
QRN32_API int32_t QRN32_vxaviClose(int32_t slot);
QRN32_API int32_t QRN32_vxaviDraw(int32_t slot, uint32_t hdc, int32_t frame, int32_t left,
                                  int32_t top, int32_t width, int32_t height, uint32_t region);
QRN32_API int32_t QRN32_vxaviSize(int32_t slot);
QRN32_API int32_t QRN32_vxaviWriteOpen(const char* path, int32_t width, int32_t height,
                                       int32_t scale, int32_t rate);
QRN32_API int32_t QRN32_vxaviWriteAppendFrame(uint32_t bitmap, int32_t unused1, int32_t unused2);
QRN32_API int32_t QRN32_vxaviWriteClose();
QRN32_API int32_t QRN32_vxaviChannelDraw(const qrn::ChannelEntry* entries, int32_t count,
                                         uint32_t hdc, int32_t left, int32_t top, int32_t width,
                                         int32_t height, uint32_t region, const char* codec1,
                                         const char* codec2, int32_t codecNumber);
QRN32_API int32_t QRN32_vxaviChannelSize(const qrn::ChannelEntry* entries, int32_t count,
                                         const char* codec1, const char* codec2,
                                         int32_t codecNumber);
