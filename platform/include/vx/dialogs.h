// The small GTK dialogs of the system: the choice of a video compressor with
// its settings, shown by the writer and by the save options of a copy, and
// the frame that shows an object's property pages.
#pragma once

#include <string>
#include <vector>

#include "vx/com.h"

using HWND = uint32_t;
typedef struct _GtkWindow GtkWindow;  // NOLINT(bugprone-reserved-identifier): GTK's own tag

namespace vx::dialogs {

struct CompressorEntry {
    std::string code;  // four characters
    std::string name;
};

// What the dialog edits. The code "DIB " stands for uncompressed frames.
struct CompressorChoice {
    std::string code;
    bool keyFrames = true;
    int keyEvery = 1;
    int quality = 7500;  // 0 … 10000; below 0 the compressor's default
    bool dataRate = false;
    int kilobytesPerSecond = 0;
};

enum class Answer { Confirmed, Cancelled, Unavailable };

// Shows the dialog modally (its own main loop); Unavailable when no display
// can be opened. The choice is changed only when confirmed. The widgets carry
// names for programs that drive the dialog: "compressor", "quality",
// "key-frames", "key-every", "data-rate", "kilobytes".
Answer chooseCompressor(const std::string& caption, const std::vector<CompressorEntry>& entries,
                        CompressorChoice& choice);

// Shows the property pages of objects in a modal frame titled "<caption>
// Properties": a tab per page with the page's title, a place of the page's
// size, and OK, Cancel and Apply (Apply, and OK, apply the pages that say they
// are dirty). Each page gets the frame's site and the objects; the page shown
// is activated with the frame's window (one that carries the frame's X11
// window) and its place in it. The frame is placed over the owner's window
// when that has one. S_OK once the frame has closed, whichever way; E_FAIL
// without a display; a page's failure to describe itself. The widgets carry
// names for programs that drive the frame: "property-frame", "pages", and
// "page-0", "page-1", … for the pages' places.
HRESULT showPropertyFrame(HWND owner, const std::u16string& caption,
                          const std::vector<IUnknown*>& objects,
                          const std::vector<IPropertyPage*>& pages);

// Places a window of ours over the window 'owner' stands for (of this or
// another process): transient for its X11 window and first shown just inside
// its top-left corner. Nothing when the owner carries no X11 window.
void placeOnOwner(GtkWindow* window, HWND owner);

}  // namespace vx::dialogs
