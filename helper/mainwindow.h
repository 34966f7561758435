// The helper's hidden main window: the host bridge finds it, attaches to it
// and sends it every request; it hosts the video controls of the slots and
// the writer, and watches the host's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "channels.h"
#include "cvxavi.h"
#include "hostthread.h"
#include "qrn/protocol.h"
#include "vx/msgwin.h"

namespace qrn::helper {

class MainWindow {
public:
    // block: the mapped file-dialog block, or null when the bridge made none;
    // wavelets: the wavelet codec library, or null when it is not there.
    MainWindow(ConstructorFunction constructor, SharedDialogBlock* block,
               WaveletLibrary* wavelets = nullptr);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window (the first of its thread, so the bridge finds it), then
    // tells the bridge it is there and starts the liveness watch.
    bool create();
    HWND hwnd() const { return m_hwnd; }

    // The handling of one message, as the window procedure runs it.
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    LRESULT onCopyData(const COPYDATASTRUCT* copy);
    LRESULT onAttach(WPARAM hostId, LPARAM thread);
    // HM_FILEDIALOG: the dialog the block asks for, run here.
    LRESULT fileDialog();
    void onLivenessTick();
    LRESULT closeSlot(WPARAM slot);
    LRESULT slotSize(WPARAM slot);
    LRESULT openAs(const void* data, size_t size);
    LRESULT draw(const void* data, size_t size);
    LRESULT writeOpen(const void* data, size_t size);
    LRESULT appendFrame(const void* data, size_t size);
    // The slot's control; null for a slot outside 0 to 99 or one never opened.
    CVxAVI* slot(int64_t index) const;

    ConstructorFunction m_constructor;
    SharedDialogBlock* m_block;
    UINT m_fileInfoMessage;  // the notification sent to the host's window
    bool m_dialogRunning = false;
    uint32_t m_lastDialogError = 0;
    HWND m_hwnd = 0;
    std::unique_ptr<HostThread> m_host;  // set by HM_ATTACH
    int32_t m_hostId = 0;
    UINT_PTR m_timer = 0;
    std::array<std::unique_ptr<CVxAVI>, kSlotCount> m_slots;
    std::unique_ptr<CVxAVI> m_writer;
    ChannelCompositor m_channels;
};

}  // namespace qrn::helper
