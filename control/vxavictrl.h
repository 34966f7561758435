// The video control: one automation object with the dispatch interface
// _DVxAVI, the event interface _DVxAVIEvents and persistent stock state.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "embedding.h"
#include "playlistfile.h"
#include "preloadthread.h"
#include "videoclip.h"
#include "videolisttimeline.h"
#include "vx/comptr.h"
#include "vx/connpoint.h"
#include "vx/msgwin.h"
#include "vx/olepicture.h"

namespace vx::control {

// Not an interface: a control asked for it answers itself (its IDispatch), so
// that the module's own exports reach the object behind a host's pointer.
inline constexpr IID IID_VxControlItself = {
    0x3A2D9305, 0x50A0, 0x4850, {0x8D, 0x30, 0xC0, 0x8C, 0x75, 0xBA, 0x18, 0x22}};

// An OLE colour as a GDI colour, system colours resolved.
inline COLORREF gdiColor(OLE_COLOR color) {
    COLORREF c = 0;
    if (FAILED(OleTranslateColor(color, 0, &c))) c = color & 0x00FFFFFF;
    return c;
}

class CVxAVICtrl final : public IDispatch,
                         public IConnectionPointContainer,
                         public IPersistStreamInit,
                         public ISpecifyPropertyPages,
                         public IProvideClassInfo {
public:
    CVxAVICtrl();
    CVxAVICtrl(const CVxAVICtrl&) = delete;
    CVxAVICtrl& operator=(const CVxAVICtrl&) = delete;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IDispatch
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    // IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT InitNew() override;
    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IProvideClassInfo
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // ---- members of _DVxAVI ----
    LONG GetNumberOfFrames();
    float GetFrameRate();
    LONG GetFrameWidth();
    LONG GetFrameHeight();
    BSTR GetFilename();
    VARIANT_BOOL GetIsOpen();
    LONG GetAVIMode();
    LONG GetSourceType();
    LONG GetDeinterlaceMode();
    void SetDeinterlaceMode(LONG value);
    float GetFrameRateForced();
    void SetFrameRateForced(float value);
    LONG GetAVIWriteNumberOfCompressors();
    BSTR GetAVIWriteCurrentCompressorFCC();
    void SetAVIWriteCurrentCompressorFCC(BSTR value);
    LONG GetAVIWriteKeyFrameEvery();
    void SetAVIWriteKeyFrameEvery(LONG value);
    LONG GetAVIWriteBytesPerSecond();
    void SetAVIWriteBytesPerSecond(LONG value);
    LONG GetAVIWriteQuality();
    void SetAVIWriteQuality(LONG value);
    LONG AVIOpen(BSTR bsFilename, LONG nAVIMode);
    LONG AVIClose();
    LONG AVIVfwShowCompressorDialog(OLE_HANDLE hwndParent);
    LONG AVIVfwSaveCompressedFile(BSTR bsFilename);
    LONG Draw(LONG nHDC, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
              LONG nHeight);
    LONG DrawEx(LONG nHDC, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
                LONG nHeight, LONG nPosX, LONG nPosY);
    LONG DrawToPicture(IUnknown* ppictPicture, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop,
                       LONG nWidth, LONG nHeight);
    LONG DrawToPictureEx(IUnknown* ppictPicture, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop,
                         LONG nWidth, LONG nHeight, LONG nPosX, LONG nPosY);
    IUnknown* CreatePicture(LONG nWidth, LONG nHeight, OLE_COLOR colBackground, LONG nBitsPixel);
    IUnknown* CreateBackgroundPicture(IUnknown* ppict1, IUnknown* ppict2, IUnknown* ppict3,
                                      LONG vxbgFlags, float fParam);
    IUnknown* CreateMixPicture(IUnknown* ppictBack, const VARIANT& vPicArray,
                               const VARIANT& vParamArray, LONG vxmpFlags, float fThreshold,
                               OLE_COLOR colColor);
    LONG AVIWriteOpen(BSTR bsFilename, LONG nWidth, LONG nHeight, LONG nScale, LONG nRate);
    LONG AVIWriteClose();
    LONG AVIWriteAppendFrame(IUnknown* ppictFrame, LONG nResizeCropMode, OLE_COLOR colBackground);
    LONG AVIWriteAppendVideo(BSTR bsFilename, LONG nAVIMode, LONG nStartSample, LONG nSamples,
                             LONG nX, LONG nY, LONG nWidth, LONG nHeight, LONG nZoom,
                             LONG nResizeCropMode, OLE_COLOR colBackground);
    LONG AVIWriteAppendVideoCancel();
    LONG AVIWriteShowCompressorDialog(OLE_HANDLE hwndParent, IUnknown* ppictCompatible,
                                      BSTR bsCaption);
    LONG AVIWriteCompatibleCompressors(IUnknown* ppictCompatible);
    LONG AVIWriteSetMaskPicture(IUnknown* ppictMask, LONG nX, LONG nY, OLE_COLOR colTransparent);
    LONG PictureSaveAsJPEG(IUnknown* ppictPicture, BSTR bsFilename, LONG nQuality, LONG nSmoothing,
                           LONG nDPI, VARIANT_BOOL bOptimized);
    LONG PictureSaveAsTIFF(IUnknown* ppictPicture, BSTR bsFilename, LONG nCompression,
                           LONG nBitsPixel, LONG nDPI);
    LONG PictureSaveAsBMP(IUnknown* ppictPicture, BSTR bsFilename, LONG nBitsPixel);
    LONG PictureSaveAsPNG(IUnknown* ppictPicture, BSTR bsFilename);
    LONG PictureGetColorDepth(IUnknown* ppictPicture);
    LONG PictureGetWidth(IUnknown* ppictPicture);
    LONG PictureGetHeight(IUnknown* ppictPicture);
    IUnknown* PictureConvertColorDepth(IUnknown* ppictPicture, LONG nBitsPixel);
    IUnknown* PictureResizeCrop(IUnknown* ppictPicture, LONG nWidthDest, LONG nHeightDest,
                                LONG nXSrc, LONG nYSrc, LONG nWidthSrc, LONG nHeightSrc,
                                LONG nResizeCropMode, OLE_COLOR colBackground);
    IUnknown* PictureBlendTransparent(IUnknown* ppictDest, IUnknown* ppictSrc, LONG nXDest,
                                      LONG nYDest, LONG nWidthDest, LONG nHeightDest, LONG nXSrc,
                                      LONG nYSrc, LONG nWidthSrc, LONG nHeightSrc,
                                      OLE_COLOR colTransparent);
    IUnknown* PictureBlendAlpha(IUnknown* ppictDest, IUnknown* ppictSrc, LONG nXDest, LONG nYDest,
                                LONG nWidthDest, LONG nHeightDest, LONG nXSrc, LONG nYSrc,
                                LONG nWidthSrc, LONG nHeightSrc, LONG nAlpha);
    LONG GetDeinterlaceProperties(LONG* nBobEdgeDetect, LONG* nBobJaggieThreshold,
                                  LONG* nWeaveSpatialTolerance, LONG* nWeaveTemporalTolerance,
                                  LONG* nWeaveSimilarityThreshold);
    LONG SetDeinterlaceProperties(LONG nBobEdgeDetect, LONG nBobJaggieThreshold,
                                  LONG nWeaveSpatialTolerance, LONG nWeaveTemporalTolerance,
                                  LONG nWeaveSimilarityThreshold);
    IUnknown* GetPicturePart(LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
                             LONG nHeight);
    BSTR GetFileInfo(LONG nInfoType);
    BSTR GetAVIWriteCompressorFCC(LONG nCompressor);
    BSTR GetAVIWriteCompressorName(BSTR bsFCC);
    VARIANT_BOOL GetIsFrameMissing(LONG nSample);
    LONG AVICut(BSTR bsSourceFile, BSTR bsDestinationFile, LONG nStartFrame, LONG nStopFrame,
                VARIANT_BOOL bSnapToKeyframes);
    LONG AVIMerge(BSTR bsSourceFile1, BSTR bsSourceFile2, BSTR bsDestinationFile, LONG nStartFrame1,
                  LONG nStopFrame1, LONG nStartFrame2, LONG nStopFrame2,
                  VARIANT_BOOL bSnapToKeyframes);
    LONG AVIMergeCut(const VARIANT& vSourceFileArray, BSTR bsDestinationFile,
                     const VARIANT& vCutPointTupleArray, const VARIANT& vSnapToKeyframeTupleArray);
    LONG AVIMergeCutCancel();
    IUnknown* PictureAdjust(IUnknown* ppictPicture, LONG nAdjustMode, LONG nValue);
    IUnknown* PictureTint(IUnknown* ppictPicture, OLE_COLOR colTint);
    IUnknown* PictureRotate(IUnknown* ppictPicture, float fAngle, LONG nRotCenterX,
                            LONG nRotCenterY, VARIANT_BOOL bSmoothEdges, VARIANT_BOOL bResize,
                            LONG nInterpolationMode, OLE_COLOR colBackground);
    IUnknown* PictureCombine(IUnknown* ppictPicture1, IUnknown* ppictPicture2, LONG nCombineMode);
    LONG PictureDeinterlace(IUnknown* ppictPicture, IUnknown** ppictField1, IUnknown** ppictField2,
                            LONG nDeinterlaceMode);
    LONG PictureSaveAsJPEG2000(IUnknown* ppictPicture, BSTR bsFilename, float fRate,
                               VARIANT_BOOL bLossless, VARIANT_BOOL bCodeStreamOnly);
    LONG AVIOpenAs(BSTR bsFilename, LONG nAVIMode, LONG nAVIType);
    IUnknown* PictureFill(IUnknown* ppictPicture, LONG nX, LONG nY, LONG nWidth, LONG nHeight,
                          OLE_COLOR colFill, VARIANT_BOOL bCreateCopy);
    BSTR GetFileFilter(LONG nLCID);
    // The whole mode frame 'sample' straight into the caller's memory, which
    // has the frame's size (see VxFrameToMemory). 'width' and 'height' give
    // the memory's size, and the frame's where they differ (kFrameOtherSize).
    LONG FrameToMemory(LONG sample, uint8_t* pixels, ptrdiff_t stride, int& width, int& height,
                       int order);
    // The words of the last failure of a member (see VxLastFailure): why a
    // file did not open, a picture was not saved, a writer did not start.
    std::string LastFailure() const;
    void noteFailure(std::string text);

    IUnknown* GetPicturePartExPix(LONG nSample, LONG nWidthDest, LONG nHeightDest, LONG nLeft,
                                  LONG nTop, LONG nWidth, LONG nHeight, LONG nColorMode,
                                  LONG nInterpolationMode, IUnknown* ppictReuse);
    LONG DrawExPix(LONG nHDC, LONG nSample, LONG nLeftDest, LONG nTopDest, LONG nWidthDest,
                   LONG nHeightDest, LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight,
                   LONG nColorMode, LONG nInterpolationMode);
    LONG DrawToPictureExPix(IUnknown* ppictPicture, LONG nSample, LONG nLeftDest, LONG nTopDest,
                            LONG nWidthDest, LONG nHeightDest, LONG nLeft, LONG nTop, LONG nWidth,
                            LONG nHeight, LONG nColorMode, LONG nInterpolationMode);
    LONG GetAVIFrame();
    LONG GetAVISubFrame();
    void SetAVISubFrame(LONG value);
    LONG GetNumberOfSubFrames();
    BSTR GetIndexFilename();
    LONG GetAVIMergeCutDecompressBitDepth();
    void SetAVIMergeCutDecompressBitDepth(LONG value);
    OLE_COLOR GetBackColor();
    void SetBackColor(OLE_COLOR value);

    // ---- events of _DVxAVIEvents ----
    void FireAVIChanged(bool isOpen, LONG nFile, LONG nFiles, LONG nStartFrame,
                        LONG nNumberOfFrames, LONG nSelFrame, LONG nSelStartFrame,
                        LONG nSelNumberOfFrames);
    // Fires any event of the table by identifier with already-typed arguments.
    void fireEvent(DISPID id, std::vector<VARIANT> args);
    // Fires an event whose arguments are all long integers.
    void fireLongEvent(DISPID id, std::initializer_list<LONG> values);

    HWND window() const { return m_window; }
    CVxVideoClip& currentClip() { return *m_currentClip; }
    bool isModified() const { return m_modified; }

    static constexpr OLE_COLOR kDefaultBackColor = 0x00FFFFFF;  // the window colour
    static constexpr LONG kInitialWidthPixels = 16;
    static constexpr LONG kInitialHeightPixels = 15;

private:
    ~CVxAVICtrl();
    static LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void setModified() { m_modified = true; }

    // ---- opening (openmembers.cpp) ----
    // Opens a file into a slot of the video list through the clip pool; the
    // result of the clip's open. The preload worker opens with `worker` set:
    // it ends no append and fires no event, and it lets go of the clip the
    // slot held (`letGo`) before releasing it.
    // The picture savers' failures, with their words noted.
    LONG notLoaded();
    LONG badName();
    LONG notSaved(const std::exception& e);
    // AVIOpenAs without noting its failure's words.
    LONG openAs(std::u16string_view name, LONG videoMode, LONG sourceType);
    // Why an open that answered 'result' failed.
    std::string openFailureText(LONG result) const;
    LONG slotOpen(LONG slot, std::u16string_view name, LONG videoMode, LONG sourceType,
                  bool closeAll, bool worker = false, CVxVideoClip* letGo = nullptr);
    // Releases every clip of the video list; without keepList the list is reset too.
    void closeAll(bool keepList);
    // Nothing open: the placeholder is current in slot 0 of a one-item list.
    void resetVideoList();
    // Releases the clip of one slot to the pool (the placeholder of a slot
    // whose open is under way is only taken out).
    void releaseSlot(LONG slot);
    CVxVideoClip* slot(LONG index) const { return m_slots[size_t(index)].load(); }

    // ---- the video list (videolist.cpp) ----
    // Reads the playlist file into the list's timeline in `videoMode` (item
    // `modeItem` takes that mode whatever the list says); true when the list
    // holds an item.
    bool readPlaylist(std::u16string_view name, LONG videoMode, LONG modeItem);
    // The frame of the current clip that list frame `sample` shows, the
    // list's item made current first; `sample` itself while no list is open.
    LONG mapSample(LONG sample);
    // Moves an item forward in the order of open items, or reserves its slot
    // and gives up the least used item when as many as allowed are open.
    void touch(LONG index);
    // Has the worker open the item playback reaches in a few seconds.
    void preload(LONG frame);
    // The worker's open of one request.
    void serveRequest(const CVxPreloadThread::Request& request);
    // The media file of list item i.
    std::u16string itemFile(LONG index) const;

    // ---- drawing (drawmembers.cpp) ----
    // The BackColor of the clip's owner, which fills what cannot be drawn.
    OLE_COLOR ownerBackColor(CVxVideoClip& clip);
    // PicturePart and PicturePartExPix of a clip: a new picture, or the reuse
    // picture with its pixels replaced.
    IUnknown* picturePart(CVxVideoClip& clip, LONG sample, LONG zoom, LONG destWidth,
                          LONG destHeight, LONG left, LONG top, LONG width, LONG height,
                          LONG colorMode, LONG interpolation, IUnknown* reuse);

    // ---- appending video (appendmembers.cpp) ----
    // The append job's timer tick on the control's thread: progress, and the
    // end of a job whose worker has finished.
    void appendTick();
    // Ends the clip's append job (the worker stops at the next frame) and fires
    // Done; false when none runs. Bounded (a cancel), the wait for the worker
    // gives up after 10 s and the job stays with the clip until its worker
    // lets go; otherwise the clip is about to be given up and every worker of
    // it is waited for, a stuck one too.
    bool finishAppend(CVxVideoClip& clip, bool bounded = false);
    // Whether an append job of this control still awaits its end (the timer runs).
    bool appendTimerRunning();
    // Whether an append keeps the writer members of the clip blocked.
    bool appendBusy(CVxVideoClip& clip);

    RefCount m_ref;
    std::unique_ptr<ConnectionPoint> m_events;
    HWND m_window = 0;
    // The control as an embedded object: verbs and painting.
    ControlEmbedding m_embedding{*this};

    // Persistent stock state.
    OLE_COLOR m_backColor = kDefaultBackColor;
    bool m_modified = false;

    CVxVideoClip m_placeholderClip{this};
    CVxVideoClip* m_currentClip = &m_placeholderClip;  // never null
    // Lock order: frame mapping, the worker's request lock, open, the pool.
    // The mapping may run again inside an event it fires, on the same thread.
    std::recursive_mutex m_frameMappingLock;  // serialises the video-list mapping
    std::mutex m_openLock;                    // serialises slot opens (the worker's too)
    mutable std::mutex m_failureLock;         // the preload worker notes its failures too
    std::string m_lastFailure;
    std::string m_listFailure;  // why the playlist opened last did not open
    static constexpr LONG kMaxSlots = LONG(VideoListTimeline::kMaxListItems);
    // Clips held from the pool; slot 0 = plain open. A slot whose open is under
    // way holds the placeholder. The worker writes the slot of its request.
    std::array<std::atomic<CVxVideoClip*>, kMaxSlots> m_slots{};
    LONG m_slotCount = 1;
    LONG m_currentIndex = 0;
    bool m_listOpen = false;  // a video list (playlist) is open
    std::u16string m_openName;
    LONG m_storedSourceType = 0;
    LONG m_mergeCutBitDepth = 0;
    std::atomic<float> m_forcedFrameRate{0};  // 0 = not forced; the worker's opens read it

    // The video list (control's thread; the frame-mapping lock held while it changes).
    std::optional<PlaylistFile> m_playlist;  // the list file as read, kept for a re-read
    VideoListTimeline m_timeline;
    static constexpr LONG kMaxLoaded = 50;
    std::array<LONG, kMaxLoaded> m_loadedOrder{};  // slots open or reserved, most used first
    LONG m_loadedCount = 0;
    LONG m_lastTouched = -1;
    LONG m_lastRequested = -1;  // the list frame of the last preload step
    CVxPreloadThread m_preload{[this](const CVxPreloadThread::Request& r) { serveRequest(r); }};
};

}  // namespace vx::control
