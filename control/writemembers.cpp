// The writer members of the control: a new AVI file written frame by frame
// from pictures by the current video object's writer, the compressor lists and
// the writer's settings.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "aviwriterds.h"
#include "clippool.h"
#include "compressedcopy.h"
#include "controlids.h"
#include "settings.h"
#include "transform.h"
#include "vx/dialogs.h"
#include "vxavictrl.h"

namespace vx::control {

using picture::CVxBitmap;
using writer::CompressorInfo;
using C = CVxAVICtrl;

namespace {

// The fewest bits per pixel a written frame can have (grey frames).
constexpr int kSmallestFrameBits = 8;

// Converts the UTF-8 text to UTF-16 and allocates a BSTR of exactly that many units, which the
// caller then owns as an automation return value; a failed allocation throws std::bad_alloc
// instead of handing back null.
BSTR newText(const std::string& s) {
    const std::u16string wide = toUtf16(s);
    BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// Unpacks the code low byte first, so bits 0–7 become the first character; a zero code gives an
// empty string rather than four NUL characters.
std::string fccText(uint32_t fcc) {
    if (fcc == 0) return {};
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((fcc >> (8 * i)) & 255);
    return s;
}

// A code as the members take it: cut to four characters, padded with blanks.
uint32_t fccOf(std::string s) {
    s = s.substr(0, 4);
    s.resize(4, ' ');
    // Packs s[0] into the lowest byte, the inverse of fccText, so a round trip keeps the text:
    // fccOf("DIB") packs 'D','I','B',' ' and fccText gives back "DIB ".
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Rebuilds both lists from the installed compressors and keeps their addresses: the all list takes
// every entry, and the compatible list takes those whose check accepts the picture's header, or
// every entry when no picture is given.
void buildLists(CVxVideoClip& clip, const CVxBitmap* compatible) {
    clip.m_compressorsAll.clear();
    clip.m_compressorsCompatible.clear();
    for (const CompressorInfo& c : writer::installedCompressors()) {
        // Stops as soon as either list holds 200 entries, so neither list grows past 200.
        if (clip.m_compressorsAll.size() >= 200 || clip.m_compressorsCompatible.size() >= 200)
            break;
        clip.m_compressorsAll.push_back(&c);
        if (!compatible || writer::compressorAccepts(c, compatible->header()))
            clip.m_compressorsCompatible.push_back(&c);
    }
    // Marks the lists as built so that ensureLists leaves them alone, including a filtered set
    // made by AVIWriteCompatibleCompressors.
    clip.m_compressorListsBuilt = true;
}

// Builds unfiltered lists only the first time; after that, only AVIWriteCompatibleCompressors
// replaces them.
void ensureLists(CVxVideoClip& clip) {
    if (!clip.m_compressorListsBuilt) buildLists(clip, nullptr);
}

// The writer, made on first use: the compressing one unless a raw code was chosen.
// A new writer of the clip: its failures go to the clip's debug log.
void adopt(CVxVideoClip& clip, std::unique_ptr<writer::CVxAVIWriter> w, bool directShow) {
    // The RIFF limit is read from the settings once, when the writer is adopted.
    w->setRiffLimit(settings::writer().riffLimit);
    w->setLog([&clip](const std::string& line) { clip.m_source.WriteLog(line); });
    // Assigning to m_writer destroys any writer the clip held before.
    clip.m_writer = std::move(w);
    clip.m_writerIsDirectShow = directShow;
}

// Returns the clip's writer of whichever kind it is; when there is none, it makes a Vfw writer and
// clears the DirectShow flag.
writer::CVxAVIWriter* ensureWriter(CVxVideoClip& clip) {
    if (!clip.m_writer) adopt(clip, std::make_unique<writer::CVxAVIWriterVfw>(), false);
    return clip.m_writer.get();
}

// A clip with no writer counts as not open.
bool writerOpen(CVxVideoClip& clip) {
    return clip.m_writer && clip.m_writer->IsOpen();
}

}  // namespace

// Reports one more than the compatible list, because the last index stands for the uncompressed
// code: with 3 compatible compressors this gives 4, and index 3 reads "DIB ".
LONG C::GetAVIWriteNumberOfCompressors() {
    ensureLists(currentClip());
    return LONG(currentClip().m_compressorsCompatible.size()) + 1;
}

BSTR C::GetAVIWriteCompressorFCC(LONG nCompressor) {
    CVxVideoClip& clip = currentClip();
    ensureLists(clip);
    const auto& list = clip.m_compressorsCompatible;
    if (nCompressor >= 0 && size_t(nCompressor) < list.size())
        return newText(fccText(list[size_t(nCompressor)]->fccHandler));
    // An index equal to the list size is the uncompressed entry; any other index out of range
    // gives empty text.
    if (size_t(nCompressor) == list.size()) return newText("DIB ");
    return newText("");
}

// Matches codes without regard to case through upperFcc and searches the full list, so a
// compressor filtered out of the compatible list still gets its name; an unknown code gives empty
// text.
BSTR C::GetAVIWriteCompressorName(BSTR bsFCC) {
    const uint32_t code = fccOf(toUtf8(bstrView(bsFCC)));
    if (writer::upperFcc(code) == writer::upperFcc(writer::kHandlerDib))
        return newText("[uncompressed]");
    CVxVideoClip& clip = currentClip();
    ensureLists(clip);
    for (const CompressorInfo* c : clip.m_compressorsAll)
        if (writer::upperFcc(c->fccHandler) == writer::upperFcc(code))
            return newText(c->description);
    return newText("");
}

// Even a read creates the writer, so a query alone leaves the clip with a Vfw writer.
BSTR C::GetAVIWriteCurrentCompressorFCC() {
    return newText(fccText(ensureWriter(currentClip())->CompressorVars().fccHandler));
}

void C::SetAVIWriteCurrentCompressorFCC(BSTR value) {
    // The control is marked modified even when a busy append job stops the change below.
    setModified();
    CVxVideoClip& clip = currentClip();
    if (appendBusy(clip)) return;
    // Releases the current writer's compressor before its code is changed.
    if (clip.m_writer) clip.m_writer->FreeCompressor();
    const std::u16string_view text = bstrView(value);
    const uint32_t code = fccOf(toUtf8(bstrView(value)));
    // Empty text or the VXB8 code selects the DirectShow writer; an existing DirectShow writer is
    // kept with its other settings, and empty text stores code 0.
    if (text.empty() || writer::upperFcc(code) == writer::upperFcc(writer::FCC_VXB8)) {
        if (!clip.m_writerIsDirectShow)
            adopt(clip, std::make_unique<writer::CVxAVIWriterDS>(), true);
        clip.m_writer->CompressorVars().fccHandler = text.empty() ? 0 : writer::FCC_VXB8;
        return;
    }
    // Every other code needs the Vfw writer: dropping a DirectShow writer makes ensureWriter
    // create a fresh one with default variables.
    if (clip.m_writerIsDirectShow) clip.m_writer.reset();
    writer::CompressorVariables& vars = ensureWriter(clip)->CompressorVars();
    // The uncompressed code also clears the key frame interval and the data rate and sets quality
    // to -1.
    if (writer::upperFcc(code) == writer::upperFcc(writer::kHandlerDib)) {
        vars.fccHandler = writer::kHandlerDib;
        vars.lKey = 0;
        vars.lDataRate = 0;
        vars.lQ = -1;
    }
    ensureLists(clip);
    // A listed code is stored in the spelling of the list, so "mjpg" and "MJPG" end up the same; a
    // code that is neither uncompressed nor listed leaves fccHandler at its previous value.
    for (const CompressorInfo* c : clip.m_compressorsAll)
        if (writer::upperFcc(c->fccHandler) == writer::upperFcc(code)) {
            vars.fccHandler = c->fccHandler;
            break;
        }
}

LONG C::GetAVIWriteKeyFrameEvery() {
    return ensureWriter(currentClip())->CompressorVars().lKey;
}
void C::SetAVIWriteKeyFrameEvery(LONG value) {
    setModified();
    // A negative interval is stored as 0.
    ensureWriter(currentClip())->CompressorVars().lKey = std::max<LONG>(value, 0);
}

LONG C::GetAVIWriteBytesPerSecond() {
    // The rate is kept in kilobytes per second, so the read value is always a multiple of 1024.
    return ensureWriter(currentClip())->CompressorVars().lDataRate * 1024;
}
void C::SetAVIWriteBytesPerSecond(LONG value) {
    setModified();
    // Divides by 1024 and rounds down: 5000 is stored as 4 and reads back as 4096; negative values
    // and values under 1024 are stored as 0.
    ensureWriter(currentClip())->CompressorVars().lDataRate = value >= 0 ? value / 1024 : 0;
}

LONG C::GetAVIWriteQuality() {
    return ensureWriter(currentClip())->CompressorVars().lQ;
}
void C::SetAVIWriteQuality(LONG value) {
    setModified();
    // Clamped to 0–10000; only choosing the uncompressed code stores the -1 that lies outside this
    // range.
    ensureWriter(currentClip())->CompressorVars().lQ = std::clamp<LONG>(value, 0, 10000);
}

LONG C::AVIWriteOpen(BSTR bsFilename, LONG nWidth, LONG nHeight, LONG nScale, LONG nRate) {
    CVxVideoClip& clip = currentClip();
    // A file already open is closed first unless an append job is busy; in that case it stays open
    // and the IsOpen check below refuses.
    if (writerOpen(clip) && !appendBusy(clip)) clip.m_writer->Close();
    writer::CVxAVIWriter* w = ensureWriter(clip);
    // Each refusal logs its reason through noteFailure and returns kFailed.
    auto refuse = [&](std::string why) {
        noteFailure("the writer does not start: " + why);
        return results::kFailed;
    };
    if (w->IsOpen()) return refuse("an append job still writes the file open before");
    const std::u16string_view name = bstrView(bsFilename);
    // The name is checked in UTF-16 before it is converted.
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos)
        return refuse("the file name is empty or holds a NUL character");
    const std::string file = toUtf8(name);
    // Frames of a size beyond the picture limit could never be made: refused
    // before a file is begun.
    if (!picture::fitsPictureMemoryLimit(nWidth, nHeight, kSmallestFrameBits))
        return refuse("frames of " + std::to_string(nWidth) + " x " + std::to_string(nHeight) +
                      " pixels exceed the picture limit");
    // Never over a file that an open clip reads.
    if (CVxClipPool::instance().reads(file)) return refuse(file + " is read by an open clip");
    // E_FAIL from Open is reported as bad sizes or rates; any other failure is reported as a file
    // that cannot be created.
    if (HRESULT hr = w->Open(file, nWidth, nHeight, nScale, nRate); FAILED(hr))
        return refuse(hr == E_FAIL ? "frames must be larger than 4 x 4 pixels, the scale and "
                                     "rate above 0"
                                   : file + " cannot be created");
    // The file name is kept only after Open succeeded.
    clip.m_writerFile = file;
    return results::kOk;
}

LONG C::AVIWriteClose() {
    CVxVideoClip& clip = currentClip();
    // Returns kFailed when nothing is open and kWriteBusy while an append job runs.
    if (!writerOpen(clip)) return results::kFailed;
    if (appendBusy(clip)) return kWriteBusy;
    return SUCCEEDED(clip.m_writer->Close()) ? results::kOk : results::kFailed;
}

namespace {

// The mask at (x, y) in its own size, without its transparent colour.
bool stampMask(CVxBitmap& frame, CVxBitmap& mask, LONG x, LONG y, COLORREF transparent) {
    frame.syncColorTable();
    mask.syncColorTable();
    // Both bitmaps are selected into device contexts; if either fails, false is returned and
    // writeFrame drops the frame.
    picture::SelectedDc destDc(frame.GetHandle()), srcDc(mask.GetHandle());
    if (!destDc || !srcDc) return false;
    // (A mask wholly outside the frame stamps nothing.)
    TransparentBlt(destDc.get(), x, y, mask.width(), mask.height(), srcDc.get(), 0, 0, mask.width(),
                   mask.height(), transparent);
    return true;
}

}  // namespace

LONG writeFrame(CVxVideoClip& clip, CVxBitmap& picture, LONG mode, OLE_COLOR background) {
    // The writer is used without a null check, so callers first confirm through writerOpen that a
    // writer is open.
    writer::CVxAVIWriter* w = clip.m_writer.get();
    if (mode == picture::RC_RESIZE_RATIOFIT)
        mode = picture::RC_RESIZE_RATIO;  // padded to the full size
    // The background colour fills any padding that resizeCrop adds.
    COLORREF fill = gdiColor(background);
    if (mode == kThresholdMode) {
        // Every byte below the threshold becomes 0, in the caller's picture too.
        for (LONG y = 0; y < picture.height(); ++y) {
            uint8_t* row = picture.line(y);
            for (size_t i = 0; i < picture.stride(); ++i)
                if (row[i] < background) row[i] = 0;
        }
        // After the threshold pass the picture is cropped plainly, and padding is filled with
        // black.
        mode = picture::RC_CROP;
        fill = 0;
    }
    CVxBitmap frame;
    // Builds a new frame at the writer's width and height from the picture, in the chosen resize
    // or crop mode.
    picture::resizeCrop(picture, frame, w->Width(), w->Height(), 0, 0, 0, 0, int(mode), fill);
    {
        // The lock is shared with AVIWriteSetMaskPicture, so the mask cannot be replaced in the
        // middle of stamping; it is released before AppendFrame.
        std::lock_guard lock(clip.m_maskLock);
        // A frame whose mask could not be stamped is not written without it.
        if (clip.m_mask &&
            !stampMask(frame, *clip.m_mask, clip.m_maskX, clip.m_maskY, clip.m_maskTransparent))
            return results::kFailed;
    }
    return SUCCEEDED(w->AppendFrame(&frame)) ? results::kOk : results::kFailed;
}

LONG C::AVIWriteAppendFrame(IUnknown* ppictFrame, LONG nResizeCropMode, OLE_COLOR colBackground) {
    CVxVideoClip& clip = currentClip();
    if (!writerOpen(clip)) return results::kFailed;
    if (appendBusy(clip)) return kWriteBusy;
    CVxBitmap picture;
    // A picture that cannot be loaded gives kWriteNoPicture, which is distinct from kFailed.
    if (!picture.LoadFromPicture(ppictFrame, false)) return kWriteNoPicture;
    return writeFrame(clip, picture, nResizeCropMode, colBackground);
}

// The compressors a dialog lists.
static std::vector<dialogs::CompressorEntry> dialogEntries(
    const std::vector<const CompressorInfo*>& list) {
    // One entry per compressor with its code text and description, in list order.
    std::vector<dialogs::CompressorEntry> entries;
    for (const CompressorInfo* c : list)
        entries.push_back({fccText(c->fccHandler), c->description});
    return entries;
}

LONG C::AVIWriteShowCompressorDialog(OLE_HANDLE, IUnknown* ppictCompatible, BSTR bsCaption) {
    CVxVideoClip& clip = currentClip();
    writer::CVxAVIWriter* w = ensureWriter(clip);
    // Refused with kFailed once the writer reports that its stream has started.
    if (w->IsStreamStarted()) return results::kFailed;
    CVxBitmap compatible;
    // A null picture means no filtering; a picture that is given but cannot be loaded returns
    // kDialogNoPicture.
    if (ppictCompatible && !compatible.LoadFromPicture(ppictCompatible, false))
        return kDialogNoPicture;
    // With a picture only the compressors for its format are listed.
    ensureLists(clip);
    std::vector<const CompressorInfo*> list;
    // The filtered list is local, so the clip's compatible list and the indices used by
    // GetAVIWriteCompressorFCC stay as they were.
    for (const CompressorInfo* c : clip.m_compressorsAll)
        if (!ppictCompatible || writer::compressorAccepts(*c, compatible.header()))
            list.push_back(c);
    // The data rate is not carried into the dialog.
    writer::CompressorVariables prepared = w->CompressorVars();
    prepared.lDataRate = 0;
    // The valid flag is set even if the dialog is cancelled.
    prepared.dwFlags |= writer::ICMF_COMPVARS_VALID;
    dialogs::CompressorChoice choice;
    choice.code = fccText(prepared.fccHandler);
    // Key frames are shown as switched on only for a positive interval.
    choice.keyFrames = prepared.lKey > 0;
    choice.keyEvery = prepared.lKey;
    choice.quality = prepared.lQ;
    const dialogs::Answer answer =
        dialogs::chooseCompressor(toUtf8(bstrView(bsCaption)), dialogEntries(list), choice);
    // An unavailable dialog returns before the writer is touched.
    if (answer == dialogs::Answer::Unavailable) return results::kFailed;
    if (answer == dialogs::Answer::Confirmed) {
        prepared.fccHandler = fccOf(choice.code);
        // The uncompressed code in any case becomes kHandlerDib, and a listed code takes the
        // spelling of the list.
        if (writer::upperFcc(prepared.fccHandler) == writer::upperFcc(writer::kHandlerDib))
            prepared.fccHandler = writer::kHandlerDib;
        for (const CompressorInfo* c : list)
            if (writer::upperFcc(c->fccHandler) == writer::upperFcc(prepared.fccHandler))
                prepared.fccHandler = c->fccHandler;
        prepared.lKey = choice.keyFrames ? choice.keyEvery : 0;
        prepared.lQ = choice.quality;
        // The data rate is stored only when its box is ticked, in kilobytes per second like
        // lDataRate elsewhere.
        prepared.lDataRate = choice.dataRate ? choice.kilobytesPerSecond : 0;
    }
    // The prepared variables become the current ones either way.
    w->FreeCompressor();
    w->CompressorVars() = prepared;
    return answer == dialogs::Answer::Confirmed ? results::kOk : kDialogCancelled;
}

// Offers every installed compressor without filtering and fills the save options in place; only
// kDataRate and kKeyFrames are read from or written to dwFlags.
HRESULT showSaveOptions(HWND, source::CompressOptions& options) {
    constexpr DWORD kDataRate = 0x2, kKeyFrames = 0x4;
    std::vector<const CompressorInfo*> all;
    for (const CompressorInfo& c : writer::installedCompressors()) all.push_back(&c);
    dialogs::CompressorChoice choice;
    choice.code = fccText(options.fccHandler);
    // When the code is installed, its installed spelling is the one shown.
    if (const CompressorInfo* c = writer::findCompressor(options.fccHandler))
        choice.code = fccText(c->fccHandler);
    choice.keyFrames = (options.dwFlags & kKeyFrames) != 0;
    choice.keyEvery = int(options.dwKeyFrameEvery);
    choice.quality = int(options.dwQuality);
    choice.dataRate = (options.dwFlags & kDataRate) != 0;
    // Shown in whole kilobytes: 5000 bytes per second shows as 4 and comes back as 4096 after
    // confirmation.
    choice.kilobytesPerSecond = int(options.dwBytesPerSecond / 1024);
    // Any answer other than Confirmed returns E_FAIL and leaves the options untouched.
    if (dialogs::chooseCompressor("Save Options", dialogEntries(all), choice) !=
        dialogs::Answer::Confirmed)
        return E_FAIL;
    options.fccHandler = fccOf(choice.code);
    options.dwKeyFrameEvery = DWORD(choice.keyEvery);
    options.dwQuality = DWORD(choice.quality);
    options.dwBytesPerSecond = DWORD(choice.kilobytesPerSecond) * 1024;
    // Only the two flag bits are replaced; every other bit of dwFlags is kept.
    options.dwFlags = (options.dwFlags & ~(kDataRate | kKeyFrames)) |
                      (choice.keyFrames ? kKeyFrames : 0) | (choice.dataRate ? kDataRate : 0);
    return S_OK;
}

LONG C::AVIWriteCompatibleCompressors(IUnknown* ppictCompatible) {
    CVxBitmap compatible;
    if (!compatible.LoadFromPicture(ppictCompatible, false)) return results::kFailed;
    // Replaces both lists with a filtered build, which changes the count and indices that
    // GetAVIWriteNumberOfCompressors and GetAVIWriteCompressorFCC report; a picture that cannot be
    // loaded leaves the lists as they were.
    buildLists(currentClip(), &compatible);
    return results::kOk;
}

LONG C::AVIWriteSetMaskPicture(IUnknown* ppictMask, LONG nX, LONG nY, OLE_COLOR colTransparent) {
    CVxVideoClip& clip = currentClip();
    std::unique_ptr<CVxBitmap> mask;
    // A null picture clears the mask; a picture that cannot be loaded returns kFailed before the
    // lock is taken, and the old mask stays.
    if (ppictMask) {
        mask = std::make_unique<CVxBitmap>();
        if (!mask->LoadFromPicture(ppictMask, false)) return results::kFailed;
    }
    std::lock_guard lock(clip.m_maskLock);  // an append worker may be stamping
    clip.m_mask = std::move(mask);
    // Clearing the mask leaves the old position and colour in place, unused.
    if (!clip.m_mask) return results::kOk;
    clip.m_maskX = nX;
    clip.m_maskY = nY;
    clip.m_maskTransparent = gdiColor(colTransparent);
    return results::kOk;
}

// ---- compressed copies of a file read by the AVI back-end ----

LONG C::AVIVfwShowCompressorDialog(OLE_HANDLE hwndParent) {
    // Returns 0 or -1 rather than the results codes the other members use.
    return SUCCEEDED(currentClip().m_source.ShowSaveOptions(HWND(hwndParent), &showSaveOptions))
               ? 0
               : -1;
}

LONG C::AVIVfwSaveCompressedFile(BSTR bsFilename) {
    const std::u16string_view name = bstrView(bsFilename);
    // Each percentage becomes an event; waiting messages are served, and an
    // Escape key or a close command among them stops the copy.
    auto progress = [this](int percent) {
        fireLongEvent(kEventSaveProgress, {percent});
        bool stop = false;
        MSG msg;
        // PM_REMOVE drains every message waiting on the thread during each progress call.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if ((msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) ||
                (msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_CLOSE))
                stop = true;
            if (msg.message == WM_QUIT) {
                PostQuitMessage(int(msg.wParam));  // for the caller's own loop
                stop = true;
                break;
            }
            DispatchMessage(&msg);
        }
        return stop;
    };
    // An empty name or one with a NUL gives E_INVALIDARG without starting the copy.
    HRESULT hr = E_INVALIDARG;
    if (!name.empty() && name.find(u'\0') == std::u16string_view::npos)
        hr = currentClip().m_source.SaveCompressed(toUtf8(name), &writer::saveCompressedCopy,
                                                   progress);
    // The done event fires in every case and carries the final HRESULT.
    fireLongEvent(kEventSaveDone, {hr});
    return SUCCEEDED(hr) ? results::kOk : results::kFailed;
}

}  // namespace vx::control
