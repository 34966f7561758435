#include "mainwindow.h"

#include <cstring>

#include "channels.h"
#include "filechooser.h"
#include "records.h"
#include "vx/gdi.h"
#include "vx/named.h"
#include "vx/olepicture.h"

namespace qrn::helper {

namespace {

// Source type of still images: their frames are sub-frames of one file.
constexpr LONG kBitmapsSourceType = 4;
constexpr LONG kNormalMode = 0;
constexpr LONG kCropMode = 0;
constexpr LONG kBlackBackground = 0;
// Answers of copied-data records.
constexpr LRESULT kDone = 1;
constexpr LRESULT kNotDone = 0;
constexpr LRESULT kBadSlot = -1;
// What HM_FILEDIALOG answers: confirmed, or cancelled or failed.
constexpr LRESULT kDialogConfirmed = 0;
// How long the host may take to handle a dialog notice.
constexpr UINT kNoticeTimeoutMs = 5000;
constexpr LRESULT kDialogNotConfirmed = 1;

LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<MainWindow*>(GetWindowUserData(hwnd));
    return self ? self->handle(message, wParam, lParam) : 0;
}

}  // namespace

MainWindow::MainWindow(ConstructorFunction constructor, SharedDialogBlock* block,
                       WaveletLibrary* wavelets)
    : m_constructor(constructor),
      m_block(block),
      m_fileInfoMessage(RegisterWindowMessage(kFileInfoMessage)),
      m_channels(constructor, wavelets) {}

MainWindow::~MainWindow() {
    // The controls go first, while the module that made them is still loaded.
    m_writer.reset();
    for (auto& s : m_slots) s.reset();
    if (m_hwnd) DestroyWindow(m_hwnd);
}

bool MainWindow::create() {
    m_hwnd = CreateMessageWindow(windowProc, this);
    if (!m_hwnd) return false;
    // The bridge waits for this before it looks for the window; a count left
    // at its maximum is not raised.
    if (auto startup = vx::NamedSemaphore::open(kStartupSemaphore)) startup->release(1);
    m_timer = SetTimer(m_hwnd, kLivenessTimerId, kLivenessPeriodMs, nullptr);
    return true;
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kLivenessTimerId) onLivenessTick();
            return 0;
        case WM_COPYDATA: return onCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        case HM_ATTACH: return onAttach(wParam, lParam);
        case HM_FILEDIALOG: return fileDialog();
        case HM_DIALOGERROR: return LRESULT(m_lastDialogError);
        case HM_CLOSE: return closeSlot(wParam);
        case HM_SIZE: return slotSize(wParam);
        case HM_WRITECLOSE:
            if (m_writer) m_writer->AVIWriteClose();
            return 0;
        case WM_DESTROY:
            if (m_timer) KillTimer(m_hwnd, m_timer);
            m_timer = 0;
            PostQuitMessage(0);
            return 0;
        default: return 0;
    }
}

LRESULT MainWindow::fileDialog() {
    // One dialog at a time; a request without the bridge's block has nothing to show.
    if (!m_block || m_dialogRunning) return kDialogNotConfirmed;
    m_dialogRunning = true;
    const HWND notifyWindow = m_block->notifyWindow;
    const FileDialogOutcome outcome = runFileDialog(
        *m_block,
        [&](uint32_t wParam) {
            // A host that does not answer holds the dialog up for a while only.
            UINT_PTR ignored = 0;
            if (notifyWindow)
                SendMessageTimeout(notifyWindow, m_fileInfoMessage, wParam, 0, SMTO_NORMAL,
                                   kNoticeTimeoutMs, &ignored);
        },
        [&] {
            // The helper's own requests (and its watch on the host) go on
            // meanwhile; once its window is gone the dialog ends too.
            PumpMessages(0);
            return IsWindow(m_hwnd) != FALSE;
        });
    m_dialogRunning = false;
    m_lastDialogError = outcome.error;
    return outcome.confirmed ? kDialogConfirmed : kDialogNotConfirmed;
}

LRESULT MainWindow::onAttach(WPARAM hostId, LPARAM thread) {
    m_hostId = static_cast<int32_t>(hostId);
    // The host is the process that sent this, as its connection's credentials
    // say; the message only names which of its threads to watch.
    const auto process = static_cast<pid_t>(GetSendingProcessId());
    m_host = HostThread::watch(process, static_cast<pid_t>(thread));
    return 0;
}

void MainWindow::onLivenessTick() {
    if (!m_host || !m_host->alive()) DestroyWindow(m_hwnd);
}

LRESULT MainWindow::onCopyData(const COPYDATASTRUCT* copy) {
    if (!copy) return 0;
    const void* data = copy->lpData;
    const size_t size = copy->cbData;
    switch (copy->dwData) {
        case CD_OPENAS: return openAs(data, size);
        case CD_DRAW: return draw(data, size);
        case CD_WRITEOPEN: return writeOpen(data, size);
        case CD_APPENDFRAME: return appendFrame(data, size);
        case CD_CHANNELDRAW: return m_channels.draw(data, size);
        case CD_CHANNELSIZE: return m_channels.size(data, size);
        default: return 0;
    }
}

CVxAVI* MainWindow::slot(int64_t index) const {
    if (index < 0 || index >= kSlotCount) return nullptr;
    return m_slots[size_t(index)].get();
}

LRESULT MainWindow::closeSlot(WPARAM index) {
    CVxAVI* control = slot(int64_t(uint32_t(index)));
    if (!control) return kBadSlot;
    control->AVIClose();
    return 0;
}

LRESULT MainWindow::slotSize(WPARAM index) {
    CVxAVI* control = slot(int64_t(uint32_t(index)));
    if (!control) return kBadSlot;
    return packSize(control->FrameWidth(), control->FrameHeight());
}

LRESULT MainWindow::openAs(const void* data, size_t size) {
    auto r = readOpenAs(data, size);
    if (!r || r->slot < 0 || r->slot >= kSlotCount) return kNotDone;
    auto& control = m_slots[size_t(r->slot)];
    if (!control) control = CVxAVI::create(m_constructor, kSlotControlIdBase + r->slot);
    if (!control) return kNotDone;
    control->SetAVISubFrame(r->subFrame);
    return control->AVIOpenAs(r->path, kNormalMode, r->sourceType) == 0 ? kDone : kNotDone;
}

LRESULT MainWindow::draw(const void* data, size_t size) {
    auto r = readDraw(data, size);
    if (!r) return kNotDone;
    CVxAVI* control = slot(r->slot);
    if (!control) return kNotDone;
    const vx::gdi::WindowDc windowDc(r->window);
    const HDC dc = windowDc.get();
    if (!r->region.empty()) selectRegion(dc, r->region);
    LONG frame = r->frame;
    if (control->SourceType() == kBitmapsSourceType) {
        // Still images: the frame asked for is a sub-frame of the file.
        control->SetAVISubFrame(frame);
        control->AVIOpenAs(control->Filename(), control->AVIMode(), control->SourceType());
        frame = 0;
    }
    control->DrawExPix(LONG(dc), frame, r->left, r->top, r->width, r->height, 0, 0, 0, 0, 0, 0);
    return kDone;
}

LRESULT MainWindow::writeOpen(const void* data, size_t size) {
    auto r = readWriteOpen(data, size);
    if (!r) return kNotDone;
    if (!m_writer) m_writer = CVxAVI::create(m_constructor, kWriterControlId);
    if (!m_writer) return kNotDone;
    const LONG result = m_writer->AVIWriteOpen(r->path, r->width, r->height, r->scale, r->rate);
    m_writer->SetAVIWriteQuality(kWriterQuality);
    return result == 0 ? kDone : kNotDone;
}

LRESULT MainWindow::appendFrame(const void* data, size_t size) {
    if (!m_writer) return kNotDone;
    // Only a record whose header and pixel bytes agree is taken: the section
    // made from the header is filled from exactly the bytes it holds.
    auto r = readAppendFrame(data, size);
    if (!r) return kNotDone;
    BITMAPINFO info{};
    static_assert(sizeof info.bmiHeader == sizeof r->header);
    std::memcpy(&info.bmiHeader, &r->header, sizeof r->header);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, 0, 0);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return kNotDone;
    }
    std::memcpy(bits, r->pixels, r->bytes);
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    IUnknown* picture = nullptr;
    if (FAILED(OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE,
                                        reinterpret_cast<void**>(&picture)))) {
        DeleteObject(bitmap);
        return kNotDone;
    }
    const LONG result = m_writer->AVIWriteAppendFrame(picture, kCropMode, kBlackBackground);
    picture->Release();
    return result == 0 ? kDone : kNotDone;
}

}  // namespace qrn::helper
