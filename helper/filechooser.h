// The file dialog the helper shows for the host: GTK's file chooser run from
// a request in the shared block, with the selection notices the information
// pages need, and the results written back as the system's dialog leaves them.
#pragma once

#include <cstdint>
#include <functional>

#include "qrn/protocol.h"

namespace qrn::helper {

struct FileDialogOutcome {
    bool confirmed = false;
    uint32_t error = 0;  // the extended dialog error, 0 for none
};

// Runs the dialog the block asks for (modally, in GTK's own loop). 'notify'
// sends the host's notification (wParam 0: a selection whose information
// the host may store; 1: confirmed). 'whileRunning' is called from the
// dialog's loop about every 10 ms (the helper serves its own messages
// there); when it answers false the dialog ends as cancelled. An error is
// shown to the user in a message box before the dialog's answer comes back.
FileDialogOutcome runFileDialog(SharedDialogBlock& block,
                                const std::function<void(uint32_t wParam)>& notify,
                                const std::function<bool()>& whileRunning);

}  // namespace qrn::helper
