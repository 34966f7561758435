/*
 * The control's COM side: it answers interface queries, type information and dispatch calls, hands
 * out its one event connection point, fires events, and loads and saves its persistent state.
 * Invoke looks a member up by identifier in the type information and calls the handler that
 * bindings() pairs with that identifier. Setters of persistent or clip tuning state call
 * setModified, which IsDirty reports until Load, InitNew or a clearing Save resets it.
 * Construction creates the event point and message window before resetting the video list, and
 * destruction ends every append before any clip is closed.
 */
#include "vxavictrl.h"

#include <sys/stat.h>

#include <cmath>

#include "controlids.h"
#include "dispatch.h"
#include "filefilter.h"
#include "settings.h"
#include "typeinfo.h"
#include "typelib.h"

namespace vx::control {
namespace {

using dispatch::bind;
using Binding = dispatch::Binding<CVxAVICtrl>;
using C = CVxAVICtrl;

// The handlers of every member of the type information, by identifier. The
// names, kinds, parameters and types live in the type information only; a
// test checks each handler's C++ signature against it.
const std::vector<Binding>& bindings() {
    // Built once, on the first call, as a function-local static. An entry whose setter is {} is a
    // read-only property or a method. Each identifier must also appear in the type information's
    // members, since Invoke resolves through both.
    static const std::vector<Binding> table = {
        {1, bind<&C::GetNumberOfFrames>(), {}},
        {2, bind<&C::GetFrameRate>(), {}},
        {3, bind<&C::GetFrameWidth>(), {}},
        {4, bind<&C::GetFrameHeight>(), {}},
        {5, bind<&C::GetFilename>(), {}},
        {6, bind<&C::GetIsOpen>(), {}},
        {7, bind<&C::GetAVIMode>(), {}},
        {8, bind<&C::GetSourceType>(), {}},
        {9, bind<&C::GetDeinterlaceMode>(), bind<&C::SetDeinterlaceMode>()},
        {10, bind<&C::GetFrameRateForced>(), bind<&C::SetFrameRateForced>()},
        {11, bind<&C::GetAVIWriteNumberOfCompressors>(), {}},
        {12, bind<&C::GetAVIWriteCurrentCompressorFCC>(),
         bind<&C::SetAVIWriteCurrentCompressorFCC>()},
        {13, bind<&C::GetAVIWriteKeyFrameEvery>(), bind<&C::SetAVIWriteKeyFrameEvery>()},
        {14, bind<&C::GetAVIWriteBytesPerSecond>(), bind<&C::SetAVIWriteBytesPerSecond>()},
        {15, bind<&C::GetAVIWriteQuality>(), bind<&C::SetAVIWriteQuality>()},
        {16, bind<&C::AVIOpen>(), {}},
        {17, bind<&C::AVIClose>(), {}},
        {18, bind<&C::AVIVfwShowCompressorDialog>(), {}},
        {19, bind<&C::AVIVfwSaveCompressedFile>(), {}},
        {20, bind<&C::Draw>(), {}},
        {21, bind<&C::DrawEx>(), {}},
        {22, bind<&C::DrawToPicture>(), {}},
        {23, bind<&C::DrawToPictureEx>(), {}},
        {24, bind<&C::CreatePicture>(), {}},
        {25, bind<&C::CreateBackgroundPicture>(), {}},
        {26, bind<&C::CreateMixPicture>(), {}},
        {27, bind<&C::AVIWriteOpen>(), {}},
        {28, bind<&C::AVIWriteClose>(), {}},
        {29, bind<&C::AVIWriteAppendFrame>(), {}},
        {30, bind<&C::AVIWriteAppendVideo>(), {}},
        {31, bind<&C::AVIWriteAppendVideoCancel>(), {}},
        {32, bind<&C::AVIWriteShowCompressorDialog>(), {}},
        {33, bind<&C::AVIWriteCompatibleCompressors>(), {}},
        {34, bind<&C::AVIWriteSetMaskPicture>(), {}},
        {35, bind<&C::PictureSaveAsJPEG>(), {}},
        {36, bind<&C::PictureSaveAsTIFF>(), {}},
        {37, bind<&C::PictureSaveAsBMP>(), {}},
        {38, bind<&C::PictureSaveAsPNG>(), {}},
        {39, bind<&C::PictureGetColorDepth>(), {}},
        {40, bind<&C::PictureGetWidth>(), {}},
        {41, bind<&C::PictureGetHeight>(), {}},
        {42, bind<&C::PictureConvertColorDepth>(), {}},
        {43, bind<&C::PictureResizeCrop>(), {}},
        {44, bind<&C::PictureBlendTransparent>(), {}},
        {45, bind<&C::PictureBlendAlpha>(), {}},
        {46, bind<&C::GetDeinterlaceProperties>(), {}},
        {47, bind<&C::SetDeinterlaceProperties>(), {}},
        {48, bind<&C::GetPicturePart>(), {}},
        {49, bind<&C::GetFileInfo>(), {}},
        {50, bind<&C::GetAVIWriteCompressorFCC>(), {}},
        {51, bind<&C::GetAVIWriteCompressorName>(), {}},
        {52, bind<&C::GetIsFrameMissing>(), {}},
        {53, bind<&C::AVICut>(), {}},
        {54, bind<&C::AVIMerge>(), {}},
        {55, bind<&C::AVIMergeCut>(), {}},
        {56, bind<&C::AVIMergeCutCancel>(), {}},
        {57, bind<&C::PictureAdjust>(), {}},
        {58, bind<&C::PictureTint>(), {}},
        {59, bind<&C::PictureRotate>(), {}},
        {60, bind<&C::PictureCombine>(), {}},
        {61, bind<&C::PictureDeinterlace>(), {}},
        {62, bind<&C::PictureSaveAsJPEG2000>(), {}},
        {63, bind<&C::AVIOpenAs>(), {}},
        {64, bind<&C::PictureFill>(), {}},
        {65, bind<&C::GetFileFilter>(), {}},
        {66, bind<&C::GetPicturePartExPix>(), {}},
        {67, bind<&C::DrawExPix>(), {}},
        {68, bind<&C::DrawToPictureExPix>(), {}},
        {101, bind<&C::GetAVIFrame>(), {}},
        {102, bind<&C::GetAVISubFrame>(), bind<&C::SetAVISubFrame>()},
        {103, bind<&C::GetNumberOfSubFrames>(), {}},
        {105, bind<&C::GetIndexFilename>(), {}},
        {106, bind<&C::GetAVIMergeCutDecompressBitDepth>(),
         bind<&C::SetAVIMergeCutDecompressBitDepth>()},
        {DISPID_BACKCOLOR, bind<&C::GetBackColor>(), bind<&C::SetBackColor>()},
    };
    return table;
}

// The results members give when a request cannot be met and when no video
// is open.
constexpr LONG kNotPossible = -1;
constexpr LONG kNothingOpen = -2;

// Persistent state: version, extent in HIMETRIC, BackColor.
constexpr DWORD kPersistVersion = 0x00010000;  // 1.0
// 2540 HIMETRIC units (hundredths of a millimetre) per inch at 96 pixels per inch, and the +48
// (half of 96) rounds to nearest. For 16 pixels: (40640 + 48) / 96 = 423. For 15 pixels: (38100 +
// 48) / 96 = 397.
constexpr LONG pixelsToHimetric(LONG pixels) {
    return (pixels * 2540 + 48) / 96;
}

// A call that succeeds but moves fewer bytes than asked, such as a stream that ends early, counts
// as failure; writeExact does the same for writes.
bool readExact(IStream* stream, void* data, ULONG size) {
    ULONG read = 0;
    return SUCCEEDED(stream->Read(data, size, &read)) && read == size;
}
bool writeExact(IStream* stream, const void* data, ULONG size) {
    ULONG written = 0;
    return SUCCEEDED(stream->Write(data, size, &written)) && written == size;
}

}  // namespace

// Exposed for the conformance test of handler signatures against the type information.
const std::vector<Binding>& controlBindings() {
    return bindings();
}

// The message window gets `this` as its user data, so windowProc can reach the control. The
// picture memory limit is read from the settings each time a control is built.
CVxAVICtrl::CVxAVICtrl() {
    m_events = std::make_unique<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this),
                                                 typelib::library().eventsIid);
    m_window = CreateMessageWindow(&CVxAVICtrl::windowProc, this);
    // The end of construction resets the video list, which reads the list settings once.
    (void)settings::list();
    picture::setPictureMemoryLimit(settings::pictures().memoryLimit);
    resetVideoList();
}

// finishAppend is called on every non-null slot, and the placeholder is finished separately. A
// clip with no running job just gives false. Appends end before closeAll releases the clips, and
// the window, which carries the append timer, is destroyed only after that.
CVxAVICtrl::~CVxAVICtrl() {
    // Appends end first, each with its Done event.
    for (CVxVideoClip* clip : m_slots)
        if (clip) finishAppend(*clip);
    finishAppend(m_placeholderClip);
    closeAll(false);
    if (m_window) DestroyWindow(m_window);
    m_events->clear();
}

// Only the append timer's tick is handled, and a tick with no control attached to the window is
// ignored.
LRESULT CVxAVICtrl::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    // The window owns the append jobs' timer.
    if (message == WM_TIMER && wParam == kAppendTimer)
        if (auto* control = static_cast<CVxAVICtrl*>(GetWindowUserData(hwnd)))
            control->appendTick();
    return 0;
}

// ---- IUnknown ----
HRESULT CVxAVICtrl::QueryInterface(REFIID riid, void** ppv) {
    // IUnknown and IDispatch answer the same pointer, so every query for IUnknown gives one
    // identity. IOleObject and IViewObject are answered by the m_embedding member instead of by
    // the control itself.
    IDispatch* dispatch = this;
    IPersistStreamInit* persist = this;
    return answerQuery(
        riid, ppv,
        {{IID_IUnknown, dispatch},
         {IID_IDispatch, dispatch},
         {IID_VxControlItself, dispatch},
         {typelib::library().dispatchIid, dispatch},
         {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
         {IID_IPersist, persist},
         {IID_IPersistStreamInit, persist},
         {IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(this)},
         {IID_IProvideClassInfo, static_cast<IProvideClassInfo*>(this)},
         {IID_IOleObject, static_cast<IOleObject*>(&m_embedding)},
         {IID_IViewObject, static_cast<IViewObject*>(&m_embedding)}});
}

ULONG CVxAVICtrl::AddRef() {
    return m_ref.addRef();
}

// The count is kept in a local before the delete, so nothing of the deleted object is read to make
// the return value.
ULONG CVxAVICtrl::Release() {
    ULONG n = m_ref.release();
    if (n == 0) delete this;
    return n;
}

// ---- IDispatch ----
HRESULT CVxAVICtrl::GetTypeInfoCount(UINT* pctinfo) {
    // Always one type information, the dispatch interface's, which GetTypeInfo serves at index 0.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

// Every locale gets the same type information: the library has one language.
HRESULT CVxAVICtrl::GetTypeInfo(UINT index, LCID, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *ppTInfo = typelib::dispatchTypeInfo();
    return S_OK;
}

HRESULT CVxAVICtrl::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = typelib::classTypeInfo();
    return S_OK;
}

HRESULT CVxAVICtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return dispatch::idsOfNames(typelib::library().members, names, count, ids);
}

// The riid and locale are not looked at. The ComPtr's reference lasts until invoke returns, so a
// sink that drops its last reference during an event does not delete the control mid-call.
HRESULT CVxAVICtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr) {
    // Keep the control alive while a member runs, even if an event sink releases it.
    ComPtr<IDispatch> self(static_cast<IDispatch*>(this));
    return dispatch::invoke(*this, typelib::library().members, bindings(), id, flags, params,
                            result, excepInfo, argErr);
}

// ---- IConnectionPointContainer ----
HRESULT CVxAVICtrl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // Enumeration is not offered, and the out pointer is nulled. Hosts reach the events through
    // FindConnectionPoint.
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

// Either the event interface's IID or IID_IDispatch gives the single connection point, with one
// reference added for the caller to release. Any other IID gets CONNECT_E_NOCONNECTION with *ppCP
// null.
HRESULT CVxAVICtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid == typelib::library().eventsIid || riid == IID_IDispatch) {
        *ppCP = m_events.get();
        m_events->AddRef();
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

// ---- IPersistStreamInit ----
HRESULT CVxAVICtrl::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = typelib::library().controlClsid;
    return S_OK;
}

// S_OK means the state needs saving.
HRESULT CVxAVICtrl::IsDirty() {
    return m_modified ? S_OK : S_FALSE;
}

// The stream must hold 16 bytes in Save's order: version, the two extent values, then BackColor. A
// short or failed read returns E_FAIL before anything changes, and so does a version above 1.0,
// for example 0x00020000. Only BackColor takes effect.
HRESULT CVxAVICtrl::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    DWORD version = 0;
    LONG extent[2] = {0, 0};
    OLE_COLOR backColor = 0;
    if (!readExact(stream, &version, sizeof version) || !readExact(stream, extent, sizeof extent) ||
        !readExact(stream, &backColor, sizeof backColor))
        return E_FAIL;
    // Versions up to 1.0 share this layout; state from a newer control is refused.
    if (version > kPersistVersion) return E_FAIL;
    // The stored extent is read and not applied: the control keeps its initial size.
    m_backColor = backColor;
    m_modified = false;
    return S_OK;
}

// The extent written is always the initial size, 423 by 397 HIMETRIC, whatever the control's
// current size. Any failed or short write returns STG_E_MEDIUMFULL and leaves the dirty flag set,
// even if part of the state was already written.
HRESULT CVxAVICtrl::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    DWORD version = kPersistVersion;
    LONG extent[2] = {pixelsToHimetric(kInitialWidthPixels),
                      pixelsToHimetric(kInitialHeightPixels)};
    if (!writeExact(stream, &version, sizeof version) ||
        !writeExact(stream, extent, sizeof extent) ||
        !writeExact(stream, &m_backColor, sizeof m_backColor))
        return STG_E_MEDIUMFULL;
    if (clearDirty) m_modified = false;
    return S_OK;
}

// 4 + 2 × 4 + 4 = 16 bytes, the same fields that Save writes.
HRESULT CVxAVICtrl::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    *size = sizeof(DWORD) + 2 * sizeof(LONG) + sizeof(OLE_COLOR);
    return S_OK;
}

// A new control starts with the white window colour and is not dirty.
HRESULT CVxAVICtrl::InitNew() {
    m_backColor = kDefaultBackColor;
    m_modified = false;
    return S_OK;
}

// ---- ISpecifyPropertyPages ----
HRESULT CVxAVICtrl::GetPages(CAUUID* pages) {
    // cElems is zeroed before the allocation, so a failed allocation still leaves a consistent
    // empty answer. The caller frees pElems with CoTaskMemFree, and exactly one page, the
    // control's own property page, is listed.
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = typelib::library().propPageClsid;
    pages->cElems = 1;
    return S_OK;
}

// ---- events ----
void CVxAVICtrl::fireEvent(DISPID id, std::vector<VARIANT> args) {
    m_events->fire(id, std::move(args));
}

void CVxAVICtrl::FireAVIChanged(bool isOpen, LONG nFile, LONG nFiles, LONG nStartFrame,
                                LONG nNumberOfFrames, LONG nSelFrame, LONG nSelStartFrame,
                                LONG nSelNumberOfFrames) {
    // The vector value-initialises its VARIANTs, so each starts as VT_EMPTY before it is typed.
    // Argument 0 is the open flag as a VARIANT_BOOL (true is -1), and arguments 1 to 7 are the
    // longs in their parameter order.
    std::vector<VARIANT> args(8);
    args[0].vt = VT_BOOL;
    args[0].boolVal = isOpen ? VARIANT_TRUE : VARIANT_FALSE;
    LONG values[] = {nFile,     nFiles,         nStartFrame,       nNumberOfFrames,
                     nSelFrame, nSelStartFrame, nSelNumberOfFrames};
    for (size_t i = 0; i < 7; ++i) {
        args[i + 1].vt = VT_I4;
        args[i + 1].lVal = values[i];
    }
    fireEvent(kEventAVIChanged, std::move(args));
}

// Each value becomes a VT_I4 argument at the position it has in the list.
void CVxAVICtrl::fireLongEvent(DISPID id, std::initializer_list<LONG> values) {
    std::vector<VARIANT> args(values.size());
    size_t i = 0;
    for (LONG v : values) {
        args[i].vt = VT_I4;
        args[i++].lVal = v;
    }
    fireEvent(id, std::move(args));
}

// ---- tuning values kept in the current clip and in the control ----
LONG C::GetDeinterlaceMode() {
    // The mode is stored per clip, so after the current clip changes (another open or another list
    // item), this reads that clip's value.
    return currentClip().m_deinterlaceMode;
}
void C::SetDeinterlaceMode(LONG value) {
    currentClip().m_deinterlaceMode = value;
    setModified();
}

// A null out pointer is skipped, so a caller can ask for only some values; the answer is always 0.
LONG C::GetDeinterlaceProperties(LONG* nBobEdgeDetect, LONG* nBobJaggieThreshold,
                                 LONG* nWeaveSpatialTolerance, LONG* nWeaveTemporalTolerance,
                                 LONG* nWeaveSimilarityThreshold) {
    const auto& d = currentClip().m_deinterlace;
    if (nBobEdgeDetect) *nBobEdgeDetect = d.bobEdgeDetect;
    if (nBobJaggieThreshold) *nBobJaggieThreshold = d.bobJaggieThreshold;
    if (nWeaveSpatialTolerance) *nWeaveSpatialTolerance = d.weaveSpatialTolerance;
    if (nWeaveTemporalTolerance) *nWeaveTemporalTolerance = d.weaveTemporalTolerance;
    if (nWeaveSimilarityThreshold) *nWeaveSimilarityThreshold = d.weaveSimilarityThreshold;
    return 0;
}

// The five values are stored in parameter order into the current clip's deinterlace settings, and
// the control is marked modified.
LONG C::SetDeinterlaceProperties(LONG nBobEdgeDetect, LONG nBobJaggieThreshold,
                                 LONG nWeaveSpatialTolerance, LONG nWeaveTemporalTolerance,
                                 LONG nWeaveSimilarityThreshold) {
    setModified();
    currentClip().m_deinterlace = {nBobEdgeDetect, nBobJaggieThreshold, nWeaveSpatialTolerance,
                                   nWeaveTemporalTolerance, nWeaveSimilarityThreshold};
    return 0;
}

// Held by the control, not by a clip. Setting it does not mark the control modified.
LONG C::GetAVIMergeCutDecompressBitDepth() {
    return m_mergeCutBitDepth;
}
void C::SetAVIMergeCutDecompressBitDepth(LONG value) {
    m_mergeCutBitDepth = value;
}

OLE_COLOR C::GetBackColor() {
    return m_backColor;
}
// Marking the control modified makes IsDirty answer S_OK, so the host saves the new colour.
void C::SetBackColor(OLE_COLOR value) {
    m_backColor = value;
    setModified();
}

// ---- fixed answers ----
IUnknown* C::CreateBackgroundPicture(IUnknown*, IUnknown*, IUnknown*, LONG, float) {
    return nullptr;
}
IUnknown* C::CreateMixPicture(IUnknown*, const VARIANT&, const VARIANT&, LONG, float, OLE_COLOR) {
    return nullptr;
}
// Like the other fixed answers here, it ignores its arguments; -1 is the same value as
// kNotPossible.
LONG C::AVICut(BSTR, BSTR, LONG, LONG, VARIANT_BOOL) {
    return -1;
}
LONG C::AVIMerge(BSTR, BSTR, BSTR, LONG, LONG, LONG, LONG, VARIANT_BOOL) {
    return -1;
}
LONG C::AVIMergeCut(const VARIANT&, BSTR, const VARIANT&, const VARIANT&) {
    return -1;
}
LONG C::AVIMergeCutCancel() {
    return -1;
}
LONG C::PictureSaveAsJPEG2000(IUnknown*, BSTR, float, VARIANT_BOOL, VARIANT_BOOL) {
    return -1;
}

// ---- file filter ----
BSTR C::GetFileFilter(LONG) {
    // The locale argument is not used. SysAllocStringLen copies exactly text.size() characters, so
    // any embedded null characters in the filter text are kept. The caller owns the returned BSTR,
    // and a failed allocation is thrown as std::bad_alloc rather than returned as null.
    const auto& text = fileFilterText();
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

}  // namespace vx::control
