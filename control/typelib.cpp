/*
 * Holds the control's members and events as text rows and turns them, once per process, into
 * Member records with parsed parameters and automation types. library() serves these records
 * together with the enumerations, names and GUIDs. Parameter text is split at commas, and each
 * item at its last space into type and name. An unknown type or an item without a space throws
 * std::logic_error during the build, which runs on the first call to library(). Lookup helpers
 * find members by DISPID or by name and parameters by name, comparing names case-insensitively for
 * ASCII letters.
 */
#include "typelib.h"

#include <algorithm>
#include <stdexcept>

namespace vx::typelib {
namespace {

// One row of the text tables below. build() turns each row into a Member, and row order becomes
// the order of functions in the dispatch and event type information.
struct MemberRow {
    // Matched by findMember(DISPID). Ids need not be contiguous: the table jumps from 68 to 101
    // and ends with the stock -501.
    DISPID id;
    const char* name;
    MemberKind kind;
    // Comma-separated "type name" pairs split by parseParams. An empty string means no parameters.
    const char* params;  // "type name, type name, ..."
    // A type name that automationType knows, or "void", which only the event rows use.
    const char* result;
    // Becomes the member's doc string in GetDocumentation.
    const char* help;
};

// Dispatch interface _DVxAVI, in identifier order.
constexpr MemberRow kMemberRows[] = {
    {1, "NumberOfFrames", MemberKind::PropertyGet, "", "long", "get number of frames (read)"},
    {2, "FrameRate", MemberKind::PropertyGet, "", "float", "get [resulting] frame rate (read)"},
    {3, "FrameWidth", MemberKind::PropertyGet, "", "long", "get frame width (read)"},
    {4, "FrameHeight", MemberKind::PropertyGet, "", "long", "get frame height (read)"},
    {5, "Filename", MemberKind::PropertyGet, "", "BSTR", "get file name (read)"},
    {6, "IsOpen", MemberKind::PropertyGet, "", "VARIANT_BOOL", "get file open status (read)"},
    {7, "AVIMode", MemberKind::PropertyGet, "", "VxAVI_Mode", "get video mode (read)"},
    {8, "SourceType", MemberKind::PropertyGet, "", "VxAVI_SourceType",
     "get type of image source (read)"},
    {9, "DeinterlaceMode", MemberKind::PropertyGetPut, "", "VxAVI_DeinterlaceMode",
     "get/set deinterlace mode (read)"},
    {10, "FrameRateForced", MemberKind::PropertyGetPut, "", "float",
     "get/set frame rate manually, reset = 0 (read)"},
    {11, "AVIWriteNumberOfCompressors", MemberKind::PropertyGet, "", "long",
     "get number of video codecs (write)"},
    {12, "AVIWriteCurrentCompressorFCC", MemberKind::PropertyGetPut, "", "BSTR",
     "get/set current video codec FCC (write)"},
    {13, "AVIWriteKeyFrameEvery", MemberKind::PropertyGetPut, "", "long",
     "get/set keyframe interval (write)"},
    {14, "AVIWriteBytesPerSecond", MemberKind::PropertyGetPut, "", "long",
     "get/set data rate (write)"},
    {15, "AVIWriteQuality", MemberKind::PropertyGetPut, "", "long", "get/set quality (write)"},
    {16, "AVIOpen", MemberKind::Method, "BSTR bsFilename, VxAVI_Mode nAVIMode", "long",
     "open video or single bitmap file (read)"},
    {17, "AVIClose", MemberKind::Method, "", "long", "close currently opened file (read)"},
    {18, "AVIVfwShowCompressorDialog", MemberKind::Method, "OLE_HANDLE hwndParent", "long",
     "show codec selection dialog, only files opened by VFW (read)"},
    {19, "AVIVfwSaveCompressedFile", MemberKind::Method, "BSTR bsFilename", "long",
     "save new video file, only files opened by VFW (read)"},
    {20, "Draw", MemberKind::Method,
     "long nHDC, long nSample, long nZoom, long nLeft, long nTop, long nWidth, long nHeight",
     "long", "draw sample into given HDC (read)"},
    {21, "DrawEx", MemberKind::Method,
     "long nHDC, long nSample, long nZoom, long nLeft, long nTop, long nWidth, long nHeight, long "
     "nPosX, long nPosY",
     "long", "draw sample into given HDC at given postition (read)"},
    {22, "DrawToPicture", MemberKind::Method,
     "IUnknown* ppictPicture, long nSample, long nZoom, long nLeft, long nTop, long nWidth, long "
     "nHeight",
     "long", "draw sample into given OLE picture (read)"},
    {23, "DrawToPictureEx", MemberKind::Method,
     "IUnknown* ppictPicture, long nSample, long nZoom, long nLeft, long nTop, long nWidth, long "
     "nHeight, long nPosX, long nPosY",
     "long", "draw sample into given OLE picture at given position (read)"},
    {24, "CreatePicture", MemberKind::Method,
     "long nWidth, long nHeight, OLE_COLOR colBackground, long nBitsPixel", "IUnknown*",
     "create empty OLE picture"},
    {25, "CreateBackgroundPicture", MemberKind::Method,
     "IUnknown* ppict1, IUnknown* ppict2, IUnknown* ppict3, VxAVI_BackgroundFlags vxbgFlags, float "
     "fParam",
     "IUnknown*", "create and calculate background OLE picture"},
    {26, "CreateMixPicture", MemberKind::Method,
     "IUnknown* ppictBack, VARIANT vPicArray, VARIANT vParamArray, VxAVI_MixPicFlags vxmpFlags, "
     "float fThreshold, OLE_COLOR colColor",
     "IUnknown*", "create and calculate mix OLE picture"},
    {27, "AVIWriteOpen", MemberKind::Method,
     "BSTR bsFilename, long nWidth, long nHeight, long nScale, long nRate", "long",
     "create new video file (write, independent from read)"},
    {28, "AVIWriteClose", MemberKind::Method, "", "long",
     "close file (write, independent from read)"},
    {29, "AVIWriteAppendFrame", MemberKind::Method,
     "IUnknown* ppictFrame, VxAVI_ResizeCropMode nResizeCropMode, OLE_COLOR colBackground", "long",
     "append frame to video (write)"},
    {30, "AVIWriteAppendVideo", MemberKind::Method,
     "BSTR bsFilename, VxAVI_Mode nAVIMode, long nStartSample, long nSamples, long nX, long nY, "
     "long nWidth, long nHeight, long nZoom, VxAVI_ResizeCropMode nResizeCropMode, OLE_COLOR "
     "colBackground",
     "long", "append video to video, defaults = 0 (write)"},
    {31, "AVIWriteAppendVideoCancel", MemberKind::Method, "", "long",
     "cancel current video append operation (write)"},
    {32, "AVIWriteShowCompressorDialog", MemberKind::Method,
     "OLE_HANDLE hwndParent, IUnknown* ppictCompatible, BSTR bsCaption", "long",
     "show codec selection dialog, optional only compatible (write)"},
    {33, "AVIWriteCompatibleCompressors", MemberKind::Method, "IUnknown* ppictCompatible", "long",
     "enumerate only compatible compressors (write)"},
    {34, "AVIWriteSetMaskPicture", MemberKind::Method,
     "IUnknown* ppictMask, long nX, long nY, OLE_COLOR colTransparent", "long",
     "set mask picture for each frame (write)"},
    {35, "PictureSaveAsJPEG", MemberKind::Method,
     "IUnknown* ppictPicture, BSTR bsFilename, long nQuality, long nSmoothing, long nDPI, "
     "VARIANT_BOOL bOptimized",
     "long", "save OLE picture as JPEG file, quality/smoothing [0-100]"},
    {36, "PictureSaveAsTIFF", MemberKind::Method,
     "IUnknown* ppictPicture, BSTR bsFilename, VxAVI_TiffCompression nCompression, long "
     "nBitsPixel, long nDPI",
     "long", "save OLE picture as TIFF file"},
    {37, "PictureSaveAsBMP", MemberKind::Method,
     "IUnknown* ppictPicture, BSTR bsFilename, long nBitsPixel", "long",
     "save OLE picture as Windows BMP file"},
    {38, "PictureSaveAsPNG", MemberKind::Method, "IUnknown* ppictPicture, BSTR bsFilename", "long",
     "save OLE picture as PNG file"},
    {39, "PictureGetColorDepth", MemberKind::Method, "IUnknown* ppictPicture", "long",
     "get color depth of OLE picture"},
    {40, "PictureGetWidth", MemberKind::Method, "IUnknown* ppictPicture", "long",
     "get width of OLE picture"},
    {41, "PictureGetHeight", MemberKind::Method, "IUnknown* ppictPicture", "long",
     "get height of OLE picture"},
    {42, "PictureConvertColorDepth", MemberKind::Method, "IUnknown* ppictPicture, long nBitsPixel",
     "IUnknown*", "create converted OLE picture (only to 1/8/24/32 bits)"},
    {43, "PictureResizeCrop", MemberKind::Method,
     "IUnknown* ppictPicture, long nWidthDest, long nHeightDest, long nXSrc, long nYSrc, long "
     "nWidthSrc, long nHeightSrc, VxAVI_ResizeCropMode nResizeCropMode, OLE_COLOR colBackground",
     "IUnknown*", "create resized/cropped OLE picture, fill background if bigger"},
    {44, "PictureBlendTransparent", MemberKind::Method,
     "IUnknown* ppictDest, IUnknown* ppictSrc, long nXDest, long nYDest, long nWidthDest, long "
     "nHeightDest, long nXSrc, long nYSrc, long nWidthSrc, long nHeightSrc, OLE_COLOR "
     "colTransparent",
     "IUnknown*", "create blended OLE picture, transparent color, defaults = 0"},
    {45, "PictureBlendAlpha", MemberKind::Method,
     "IUnknown* ppictDest, IUnknown* ppictSrc, long nXDest, long nYDest, long nWidthDest, long "
     "nHeightDest, long nXSrc, long nYSrc, long nWidthSrc, long nHeightSrc, long nAlpha",
     "IUnknown*", "create alpha-blended OLE picture [0-255], defaults = 0"},
    {46, "GetDeinterlaceProperties", MemberKind::Method,
     "long* nBobEdgeDetect, long* nBobJaggieThreshold, long* nWeaveSpatialTolerance, long* "
     "nWeaveTemporalTolerance, long* nWeaveSimilarityThreshold",
     "long", "get deinterlace properties (read)"},
    {47, "SetDeinterlaceProperties", MemberKind::Method,
     "long nBobEdgeDetect, long nBobJaggieThreshold, long nWeaveSpatialTolerance, long "
     "nWeaveTemporalTolerance, long nWeaveSimilarityThreshold",
     "long", "set deinterlace properties (read)"},
    {48, "PicturePart", MemberKind::IndexedGet,
     "long nSample, long nZoom, long nLeft, long nTop, long nWidth, long nHeight", "IUnknown*",
     "get part of file as OLE picture (read)"},
    {49, "FileInfo", MemberKind::IndexedGet, "VxAVI_FileInfo nInfoType", "BSTR",
     "get file format information (read)"},
    {50, "AVIWriteCompressorFCC", MemberKind::IndexedGet, "long nCompressor", "BSTR",
     "get codec FCC of codec index (write)"},
    {51, "AVIWriteCompressorName", MemberKind::IndexedGet, "BSTR bsFCC", "BSTR",
     "get friendly name of codec (write)"},
    {52, "IsFrameMissing", MemberKind::IndexedGet, "long nSample", "VARIANT_BOOL",
     "frame missing in stream, only with DirectShow (read)"},
    {53, "AVICut", MemberKind::Method,
     "BSTR bsSourceFile, BSTR bsDestinationFile, long nStartFrame, long nStopFrame, VARIANT_BOOL "
     "bSnapToKeyframes",
     "long", "cut a video file (abstract of AVIMergeCut)"},
    {54, "AVIMerge", MemberKind::Method,
     "BSTR bsSourceFile1, BSTR bsSourceFile2, BSTR bsDestinationFile, long nStartFrame1, long "
     "nStopFrame1, long nStartFrame2, long nStopFrame2, VARIANT_BOOL bSnapToKeyframes",
     "long", "merge two video files (abstract of AVIMergeCut)"},
    {55, "AVIMergeCut", MemberKind::Method,
     "VARIANT vSourceFileArray, BSTR bsDestinationFile, VARIANT vCutPointTupleArray, VARIANT "
     "vSnapToKeyframeTupleArray",
     "long", "merge and/or cut any number of uniform video files"},
    {56, "AVIMergeCutCancel", MemberKind::Method, "", "long", "cancel current merge/cut operation"},
    {57, "PictureAdjust", MemberKind::Method,
     "IUnknown* ppictPicture, VxAVI_AdjustMode nAdjustMode, long nValue", "IUnknown*",
     "create adjusted OLE picture (contrast, gamma, ...)"},
    {58, "PictureTint", MemberKind::Method, "IUnknown* ppictPicture, OLE_COLOR colTint",
     "IUnknown*", "create tinted OLE picture"},
    {59, "PictureRotate", MemberKind::Method,
     "IUnknown* ppictPicture, float fAngle, long nRotCenterX, long nRotCenterY, VARIANT_BOOL "
     "bSmoothEdges, VARIANT_BOOL bResize, VxAVI_InterpolationMode nInterpolationMode, OLE_COLOR "
     "colBackground",
     "IUnknown*", "create rotated OLE picture"},
    {60, "PictureCombine", MemberKind::Method,
     "IUnknown* ppictPicture1, IUnknown* ppictPicture2, VxAVI_CombineMode nCombineMode",
     "IUnknown*", "create combined OLE picture"},
    {61, "PictureDeinterlace", MemberKind::Method,
     "IUnknown* ppictPicture, IUnknown** ppictField1, IUnknown** ppictField2, "
     "VxAVI_DeinterlaceMode nDeinterlaceMode",
     "long", "create deinterlaced OLE picture"},
    {62, "PictureSaveAsJPEG2000", MemberKind::Method,
     "IUnknown* ppictPicture, BSTR bsFilename, float fRate, VARIANT_BOOL bLossless, VARIANT_BOOL "
     "bCodeStreamOnly",
     "long", "save OLE picture as JPEG2000 file (not yet implemented!)"},
    {63, "AVIOpenAs", MemberKind::Method,
     "BSTR bsFilename, VxAVI_Mode nAVIMode, VxAVI_SourceType nAVIType", "long",
     "open video or single bitmap file and force source type (read)"},
    {64, "PictureFill", MemberKind::Method,
     "IUnknown* ppictPicture, long nX, long nY, long nWidth, long nHeight, OLE_COLOR colFill, "
     "VARIANT_BOOL bCreateCopy",
     "IUnknown*", "create filled OLE picture"},
    {65, "FileFilter", MemberKind::IndexedGet, "long nLCID", "BSTR",
     "get filter string for open file dialog"},
    {66, "PicturePartExPix", MemberKind::IndexedGet,
     "long nSample, long nWidthDest, long nHeightDest, long nLeft, long nTop, long nWidth, long "
     "nHeight, VxAVI_ColorMode nColorMode, VxAVI_InterpolationMode nInterpolationMode, IUnknown* "
     "ppictReuse",
     "IUnknown*", "get part of file as OLE picture (read)"},
    {67, "DrawExPix", MemberKind::Method,
     "long nHDC, long nSample, long nLeftDest, long nTopDest, long nWidthDest, long nHeightDest, "
     "long nLeft, long nTop, long nWidth, long nHeight, VxAVI_ColorMode nColorMode, "
     "VxAVI_InterpolationMode nInterpolationMode",
     "long", "draw sample into given HDC at given postition (read)"},
    {68, "DrawToPictureExPix", MemberKind::Method,
     "IUnknown* ppictPicture, long nSample, long nLeftDest, long nTopDest, long nWidthDest, long "
     "nHeightDest, long nLeft, long nTop, long nWidth, long nHeight, VxAVI_ColorMode nColorMode, "
     "VxAVI_InterpolationMode nInterpolationMode",
     "long", "draw sample into given OLE picture at given position (read)"},
    {101, "AVIFrame", MemberKind::PropertyGet, "", "long", "get current frame (read)"},
    {102, "AVISubFrame", MemberKind::PropertyGetPut, "", "long",
     "get/set current subframe of bitmap (read)"},
    {103, "NumberOfSubFrames", MemberKind::PropertyGet, "", "long",
     "get number of subframes of bitmap (read)"},
    {105, "IndexFilename", MemberKind::PropertyGet, "", "BSTR", "get MPEG index file name (read)"},
    {106, "AVIMergeCutDecompressBitDepth", MemberKind::PropertyGetPut, "", "long",
     "get/set merge/cut decompressor bit depth"},
    {-501, "BackColor", MemberKind::StockGetPut, "", "OLE_COLOR", ""},
};

// Event interface _DVxAVIEvents. Events return nothing.
constexpr MemberRow kEventRows[] = {
    {1, "AVIVfwSaveProgress", MemberKind::Method, "long nPercent", "void",
     "sent while saving video"},
    {2, "AVIVfwSaveDone", MemberKind::Method, "long hrResult", "void",
     "sent when saving completed"},
    {3, "AVIWriteAppendVideoProgress", MemberKind::Method, "long nPercent", "void",
     "sent while saving video"},
    {4, "AVIWriteAppendVideoDone", MemberKind::Method, "long nFrames, long hrResult", "void",
     "sent when saving completed"},
    {5, "AVIMergeCutProgress", MemberKind::Method, "long nPercent", "void",
     "sent while saving video"},
    {6, "AVIMergeCutDone", MemberKind::Method,
     "long nFrames, VARIANT vCutPointTupleArray, long hrResult", "void",
     "sent when saving completed"},
    {7, "AVIChanged", MemberKind::Method,
     "VARIANT_BOOL bIsOpen, long nFile, long nFiles, long nStartFrame, long nNumberOfFrames, long "
     "nSelFrame, long nSelStartFrame, long nSelNumberOfFrames",
     "void", "sent when new file opened"},
};

// Index order matters: enumeration i is type handle 100+i in the type information, and its
// constant j gets member id 0x40000000+j. Some enumerations give two names the same value, such as
// VXAVI_SOURCE_DONTCARE and VXAVI_SOURCE_NONE, both 0. These stay separate constants with separate
// ids. In VxAVI_Mode the values from 256 up are single bits above the 0…5 range, so one can be
// ORed onto a low mode without overlap.
const Enumeration kEnumerations[] = {
    {"VxAVI_Mode",
     "VxAVI video modes",
     {{"VXAVIMODE_NORMAL", 0},
      {"VXAVIMODE_FIELDS", 1},
      {"VXAVIMODE_MOCAM100", 2},
      {"VXAVIMODE_JVC9X00", 3},
      {"VXAVIMODE_JVC9X00_VERT", 4},
      {"VXAVIMODE_JVC9X00_200", 5},
      {"VXAVIMODE_ROTATE_90", 256},
      {"VXAVIMODE_ROTATE_180", 512},
      {"VXAVIMODE_ROTATE_270", 1024},
      {"VXAVIMODE_HORIZONTAL_FLIP", 2048},
      {"VXAVIMODE_CODED_ONLY", 65536},
      {"VXAVIMODE_NC", 131072},
      {"VXAVIMODE_CODECOFFSET", 262144},
      {"VXAVIMODE_SWAPFIELDS", 524288}}},
    {"VxAVI_TiffCompression",
     "VxAVI TIFF compression",
     {{"VXAVI_TIFF_CMP_NONE", 0},
      {"VXAVI_TIFF_CMP_PACKBITS", 1},
      {"VXAVI_TIFF_CMP_LZW", 2},
      {"VXAVI_TIFF_CMP_LZW_PREDICT", 3},
      {"VXAVI_TIFF_CMP_DEFLATE", 4},
      {"VXAVI_TIFF_CMP_DEFLATE_PREDICT", 5},
      {"VXAVI_TIFF_CMP_CCITTFAX3", 6},
      {"VXAVI_TIFF_CMP_CCITTFAX4", 7}}},
    {"VxAVI_SourceType",
     "VxAVI source types",
     {{"VXAVI_SOURCE_DONTCARE", 0},
      {"VXAVI_SOURCE_NONE", 0},
      {"VXAVI_SOURCE_VFW", 1},
      {"VXAVI_SOURCE_DIRECTSHOW", 2},
      {"VXAVI_SOURCE_DIRECTSHOW6", 2},
      {"VXAVI_SOURCE_QUICKTIME", 3},
      {"VXAVI_SOURCE_BITMAPS", 4},
      {"VXAVI_SOURCE_MPEG", 5},
      {"VXAVI_SOURCE_DIRECTSHOW8", 6},
      {"VXAVI_SOURCE_PLAYLIST", 16}}},
    {"VxAVI_DeinterlaceMode",
     "VxAVI deinterlace modes",
     {{"VXAVI_DI_AUTO", 0}, {"VXAVI_DI_BOB", 1}, {"VXAVI_DI_WEAVE", 2}, {"VXAVI_DI_SIMPLE", 3}}},
    {"VxAVI_ResizeCropMode",
     "VxAVI resize/crop modes",
     {{"VXAVI_RC_CROP", 0},
      {"VXAVI_RC_RESIZE", 1},
      {"VXAVI_RC_RESIZE_RATIO", 2},
      {"VXAVI_RC_RESIZE_RATIOFIT", 3}}},
    {"VxAVI_InterpolationMode",
     "VxAVI interpolation modes",
     {{"VXAVI_IN_DEFAULT", 0},
      {"VXAVI_IN_NEXTNEIGHBOUR", 0},
      {"VXAVI_IN_BILINEAR", 1},
      {"VXAVI_IN_CUBIC", 2},
      {"VXAVI_IN_LANCZOS", 3}}},
    {"VxAVI_AdjustMode",
     "VxAVI adjust mode",
     {{"VXAVI_AJ_LIGHTNESS", 0},
      {"VXAVI_AJ_CONTRAST", 1},
      {"VXAVI_AJ_GAMMA", 2},
      {"VXAVI_AJ_BRIGHTNESS", 3}}},
    {"VxAVI_CombineMode",
     "VxAVI combine mode",
     {{"VXAVI_CO_SCREEN", 0}, {"VXAVI_CO_INVWEIGHT", 1}}},
    {"VxAVI_ColorMode",
     "VxAVI color modes",
     {{"VXAVI_CM_DEFAULT", 0},
      {"VXAVI_CM_RGB32", 0},
      {"VXAVI_CM_RGB24", 1},
      {"VXAVI_CM_RGB8", 2},
      {"VXAVI_CM_Y8", 3}}},
    {"VxAVI_FileInfo",
     "VxAVI file info",
     {{"VXAVI_FILEINFO_FRAMESIZE", -1},
      {"VXAVI_FILEINFO_FCC", -2},
      {"VXAVI_FILEINFO_COPYRIGHT", 1347371849}}},
    {"VxAVI_BackgroundFlags",
     "VxAVI BackgroundPicture flags",
     {{"VXAVI_BG_BACKGROUND", 0},
      {"VXAVI_BG_CHANGED", 1},
      {"VXAVI_BG_CHANGED_RGB", 2},
      {"VXAVI_BG_CHANGED_THRESHOLD", 4},
      {"VXAVI_BG_CHANGED_RGB_THRESHOLD", 8}}},
    {"VxAVI_MixPicFlags",
     "VxAVI MixPicture flags",
     {{"VXAVI_MP_NORMAL", 0},
      {"VXAVI_MP_NOBACKGROUND", 1},
      {"VXAVI_MP_BACKGROUNDMASK", 2},
      {"VXAVI_MP_FOREGROUNDMASK", 4},
      {"VXAVI_MP_NOSINGLESHORIZONTAL", 256},
      {"VXAVI_MP_NOSINGLESVERTICAL", 512},
      {"VXAVI_MP_TRANSPARENTMIX", 1024}}},
};

// Strips only the space character from both ends, so "  long nZoom " becomes "long nZoom". Tabs or
// other whitespace stay.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return c != ' '; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // The reverse search finds the last non-space, and base() points one past it, where the erase
    // starts. An all-space string was already emptied by the first erase.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Splits the text at commas and each item at its last space, the left part being the type and the
// right the name. "BSTR bsFilename, VxAVI_Mode nAVIMode" gives BSTR with bsFilename and VxAVI_Mode
// with nAVIMode, each with its VARTYPE. Empty text gives an empty list.
std::vector<Param> parseParams(const char* text) {
    std::vector<Param> out;
    std::string s = text;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(',', start);
        // The last item has no comma after it and runs to the end of the text.
        if (end == std::string::npos) end = s.size();
        std::string item = trim(s.substr(start, end - start));
        size_t space = item.rfind(' ');
        // An empty or one-word item, such as two commas in a row produce, stops the build with an
        // exception.
        if (space == std::string::npos) throw std::logic_error("bad parameter: " + item);
        Param p{trim(item.substr(0, space)), item.substr(space + 1), VT_EMPTY};
        p.vt = automationType(p.type);
        // Unknown type names throw here rather than reaching the type information as VT_EMPTY.
        if (p.vt == VT_EMPTY) throw std::logic_error("unknown type: " + p.type);
        out.push_back(std::move(p));
        // Steps past the comma. After a trailing comma, start equals the size, so the loop stops
        // without an empty item.
        start = end + 1;
    }
    return out;
}

// Makes one Member per row, in row order, with parsed parameters. An exception from parseParams
// leaves build and reaches the first caller of library().
std::vector<Member> build(std::span<const MemberRow> rows) {
    std::vector<Member> out;
    for (const auto& r : rows) {
        Member m{r.id, r.name, r.kind, parseParams(r.params), r.result, VT_EMPTY, r.help};
        // void maps to VT_EMPTY. A result type that automationType does not know also yields
        // VT_EMPTY, without the exception that parameters get.
        m.resultVt =
            std::string_view(r.result) == "void" ? VARTYPE{VT_EMPTY} : automationType(r.result);
        out.push_back(std::move(m));
    }
    return out;
}

// Lower-cases only ASCII A–Z, adding 32, the gap between the cases: 'D' (0x44) becomes 'd' (0x64).
// Other code units come back unchanged.
char16_t fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Compares a narrow name with a UTF-16 one, ignoring case for ASCII letters, so "avimode" matches
// u"AVIMode". Each byte of a is widened as unsigned char, so a non-ASCII byte compares as a single
// code unit.
bool sameName(std::string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    // Names of different lengths never match, and the check keeps the loop index inside both
    // strings.
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(b[i])) return false;
    return true;
}

// The GUIDs in library() differ only in this first field; the other three fields are the same for
// all of them.
constexpr GUID vexaGuid(uint32_t first) {
    return GUID{first, 0x3FDE, 0x11D1, {0xAC, 0x39, 0x00, 0x00, 0xE8, 0x1C, 0x19, 0xAF}};
}

}  // namespace

// Maps a declared type name to its VARTYPE. long, the OLE_ typedefs and every name starting with
// VxAVI_ become VT_I4, and the two pointer forms become by-reference types. Anything else, void
// included, gives VT_EMPTY, which callers treat as unknown.
VARTYPE automationType(std::string_view t) {
    // rfind with start 0 can match only at position 0, so this is a prefix test. It does not check
    // that the name is one of the enumerations.
    if (t == "long" || t == "OLE_COLOR" || t == "OLE_HANDLE" || t.rfind("VxAVI_", 0) == 0)
        return VT_I4;
    if (t == "float") return VT_R4;
    if (t == "VARIANT_BOOL") return VT_BOOL;
    if (t == "BSTR") return VT_BSTR;
    // VARIANT parameters, such as the arrays of AVIMergeCut, accept any value type.
    if (t == "VARIANT") return VT_VARIANT;
    if (t == "IUnknown*") return VT_UNKNOWN;
    // Only these two pointer forms are known. The type information turns them into VT_PTR and
    // marks such parameters as out-parameters.
    if (t == "long*") return VT_I4 | VT_BYREF;
    if (t == "IUnknown**") return VT_UNKNOWN | VT_BYREF;
    return VT_EMPTY;
}

// Gives a text for each member kind. A value outside the five named ones falls out of the switch
// and yields an empty string.
const char* kindName(MemberKind kind) {
    switch (kind) {
        case MemberKind::Method: return "method";
        case MemberKind::PropertyGet: return "property, read-only";
        case MemberKind::PropertyGetPut: return "property, read/write";
        case MemberKind::IndexedGet: return "read-only indexed property";
        case MemberKind::StockGetPut: return "stock property, read/write";
    }
    return "";
}

// Builds the tables on the first call and returns the same object afterwards; function-local
// statics make this thread-safe. If build throws, that static stays uninitialised and the next
// call tries again.
const Library& library() {
    static const std::vector<Member> members = build(kMemberRows);
    static const std::vector<Member> events = build(kEventRows);
    // members and events are complete before lib is built from them, because statics in one
    // function are initialised in order.
    static const Library lib{
        "VXAVILib",
        "VEXA VxAVI Control",
        vexaGuid(0x86ECE813),
        vexaGuid(0x86ECE815),
        vexaGuid(0x86ECE816),
        vexaGuid(0x86ECE817),
        vexaGuid(0x86ECE818),
        "VXAVI.VxAVICtrl.1",
        "VXAVI.VxAVIPropPage.1",
        members,
        events,
        kEnumerations,
    };
    return lib;
}

// Linear, case-insensitive search: the first match wins, and null means no such name.
const Member* findMember(std::span<const Member> members, std::u16string_view name) {
    for (const auto& m : members)
        if (sameName(m.name, name)) return &m;
    return nullptr;
}

// Linear search by DISPID. A property with get and put is one member, so both of its functions
// find the same record.
const Member* findMember(std::span<const Member> members, DISPID id) {
    for (const auto& m : members)
        if (m.id == id) return &m;
    return nullptr;
}

// Returns the position of the named parameter in member.params, matched case-insensitively, or -1
// if there is none.
int findParam(const Member& member, std::u16string_view name) {
    for (size_t i = 0; i < member.params.size(); ++i)
        if (sameName(member.params[i].name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace vx::typelib
