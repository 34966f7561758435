// kestrom-demo: the reference host of the bridge. It loads libqrn32.so,
// which starts the helper process, and drives the exports as a host does.
//   kestrom-demo run         calls every export once and prints what it did
//   kestrom-demo view FILE   a viewer: host -> bridge -> helper -> control -> this window
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "qrn/qrn32.h"
#include "vx/gdi.h"
#include "vx/msgwin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passed to QRN32_Init by both run and view before any vxavi export is called.
constexpr int32_t kHostId = 0x4B455354;  // what this host calls itself
// The slot used by every vxavi call here; the run also closes slot 4 to show the answer for a slot
// that was never opened.
constexpr int32_t kSlot = 3;
// Passed as the source argument of QRN32_vxaviOpenAs; the printed labels call it automatic.
constexpr int32_t kAutoSource = 0;

// Returns 2, which main gives back for any command line other than the two forms listed.
int usage() {
    std::fprintf(stderr,
                 "usage: kestrom-demo run          call every bridge export and print what it did\n"
                 "       kestrom-demo view FILE    show FILE through the bridge and its helper\n"
                 "viewer keys: Left/Right one frame, Page Up/Down ten, Home/End, space plays,\n"
                 "             q or Escape quits\n");
    return 2;
}

// A window of this host: an X11 window and the message window that stands for it.
class HostWindow {
public:
    // The window starts black and listens for keys, exposure and size changes. XSync waits until
    // the server has created and mapped it, so the window exists there before its id is given to
    // SetWindowDrawable.
    HostWindow(Display* display, int width, int height, const char* title) : m_display(display) {
        const int screen = DefaultScreen(display);
        m_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                       unsigned(height), 0, BlackPixel(display, screen),
                                       BlackPixel(display, screen));
        XSelectInput(display, m_window, KeyPressMask | ExposureMask | StructureNotifyMask);
        XStoreName(display, m_window, title);
        XMapWindow(display, m_window);
        XSync(display, False);
        // The procedure answers 0 to every message; this window only stands for the X window,
        // which SetWindowDrawable ties to it.
        m_hwnd =
            CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
        SetWindowDrawable(m_hwnd, uint32_t(m_window));
        // The device context is made last, after the drawable is set, so it is made for the X
        // window.
        m_dc.emplace(m_hwnd);
    }
    // Undoes the constructor in reverse order: the device context goes first, then the drawable
    // link, the message window and the X window. XSync waits until the server has handled the
    // destroy.
    ~HostWindow() {
        m_dc.reset();
        SetWindowDrawable(m_hwnd, 0);
        DestroyWindow(m_hwnd);
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    HDC dc() const { return m_dc->get(); }
    Window window() const { return m_window; }

private:
    Display* m_display;
    Window m_window;
    HWND m_hwnd;
    std::optional<vx::gdi::WindowDc> m_dc;  // let go before the window goes
};

// ---- run: every export once ----

// A 32-bit picture of the demo's own: a gradient with a bar that moves with n.
HBITMAP demoFrame(int n, int width, int height) {
    BITMAPINFO info{};
    // The header size is 40 and the height is positive, which makes a bottom-up DIB; 32 bits per
    // pixel with BI_RGB is uncompressed, so rows have no padding and p can step 4 bytes across the
    // whole buffer.
    info.bmiHeader = BITMAPINFOHEADER{40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, 0, 0);
    auto* p = static_cast<uint8_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4) {
            // The bar is 16 pixels wide and starts 4n pixels in: for n = 10 and width 320, x - 40
            // falls in [0, 16) for x = 40 to 55. A negative remainder fails the first test, so
            // pixels left of the bar stay gradient.
            const bool bar = (x - n * 4) % width >= 0 && (x - n * 4) % width < 16;
            // The bytes are blue, green, red and unused. Blue follows y and green follows x, both
            // cut to 8 bits, so green starts again at 0 at x = 256. Red is 5n, reaching 245 at
            // frame 49.
            p[0] = uint8_t(bar ? 255 : y);
            p[1] = uint8_t(bar ? 255 : x);
            p[2] = uint8_t(n * 5);
            p[3] = 0;
        }
    return bitmap;
}

// Cancels the folder chooser after a moment: the run shows it without a user.
gboolean cancelChooser(gpointer) {
    // Answers Cancel for every top-level dialog. Only the list is freed, not the windows.
    // G_SOURCE_REMOVE makes the timeout fire once.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
    g_list_free(windows);
    return G_SOURCE_REMOVE;
}

// Calls each export once and prints its answer. All files go into a fresh temporary folder, which
// is removed at the end; only a failing mkdtemp returns earlier.
int run() {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array.
    char folderTemplate[] = "/tmp/kestrom-demo-XXXXXX";
    if (!mkdtemp(folderTemplate)) return 1;
    const std::string folder = folderTemplate;
    const std::string video = folder + "/demo.avi";
    // The call text is padded to 58 columns so the answers line up.
    auto show = [](const char* call, long long result) {
        std::printf("%-58s = %lld\n", call, result);
    };

    show("QRN32_Init(host id)", QRN32_Init(kHostId));

    // Writing a video, frame by frame, from this host's own pictures.
    const int width = 320, height = 240, frames = 50;
    show(("QRN32_vxaviWriteOpen(" + video + ", 320, 240, 1, 25)").c_str(),
         QRN32_vxaviWriteOpen(video.c_str(), width, height, 1, 25));
    // Counts the frames whose append answered 0; each bool adds 0 or 1.
    int32_t appended = 0;
    for (int n = 0; n < frames; ++n) {
        HBITMAP frame = demoFrame(n, width, height);
        appended += QRN32_vxaviWriteAppendFrame(frame, 0, 0) == 0;
        // Each frame is deleted right after its append call, so only one picture exists at a time.
        DeleteObject(frame);
    }
    std::printf("QRN32_vxaviWriteAppendFrame x %d: %d answered 0\n", frames, appended);
    // The writer is closed before the same file is opened again for reading.
    show("QRN32_vxaviWriteClose()", QRN32_vxaviWriteClose());

    // Reading it back in slot 3.
    show("QRN32_vxaviOpenAs(3, demo.avi, automatic, 0, \"\", \"\", 0)",
         QRN32_vxaviOpenAs(kSlot, video.c_str(), kAutoSource, 0, "", "", 0));
    // The answer packs the width into the low 16 bits and the height into the bits above: 320 x
    // 240 comes back as (240 << 16) | 320.
    const int32_t size = QRN32_vxaviSize(kSlot);
    std::printf("%-58s = %d x %d\n", "QRN32_vxaviSize(3)", size & 0xFFFF, size >> 16);
    // With a display the frames are drawn into a real window; without one, Draw is called with no
    // device context to show that answer.
    if (Display* display = XOpenDisplay(nullptr)) {
        {
            // The inner scope destroys the window before XCloseDisplay.
            HostWindow window(display, width, height, "kestrom-demo run");
            show("QRN32_vxaviDraw(3, window, frame 42, whole window)",
                 QRN32_vxaviDraw(kSlot, window.dc(), 42, 0, 0, width, height, 0));
            // Clips to the left half, x 0 to 160, so frame 10 lands only there.
            HRGN clip = CreateRectRgn(0, 0, width / 2, height);
            show("QRN32_vxaviDraw(3, window, frame 10, left half clipped)",
                 QRN32_vxaviDraw(kSlot, window.dc(), 10, 0, 0, width, height, clip));
            DeleteObject(clip);
        }
        XCloseDisplay(display);
    } else {
        show("QRN32_vxaviDraw(3, no device context) (no display)",
             QRN32_vxaviDraw(kSlot, 0, 42, 0, 0, width, height, 0));
    }
    show("QRN32_vxaviClose(3)", QRN32_vxaviClose(kSlot));
    show("QRN32_vxaviClose(4) (never opened)", QRN32_vxaviClose(4));

    // Image channels.
    qrn::ChannelEntry channel{};
    // One channel that shows the video just written, turned on, at opacity 100.
    qrn::copyText(channel.path, sizeof channel.path, video.c_str());
    channel.enabled = 1;
    channel.opacity = 100;
    show("QRN32_vxaviChannelSize(1 channel)", QRN32_vxaviChannelSize(&channel, 1, "", "", 0));
    show("QRN32_vxaviChannelDraw(1 channel, no device context)",
         QRN32_vxaviChannelDraw(&channel, 1, 0, 0, 0, 0, 0, 0, "", "", 0));

    // The file dialog's block: a request, what the host reads back, the
    // file information of the dialog's pages.
    QRN32_OPENFILENAME ofn{};
    // The dialog writes its chosen name into file; nMaxFile gives it the 260-byte limit.
    char file[260] = "";
    ofn.lStructSize = sizeof ofn;
    // Name and pattern pairs, each ending in NUL; the literal's own closing NUL ends the list.
    // nFilterIndex counts from 1, so it selects Videos.
    ofn.lpstrFilter = "Videos\0*.avi;*.mp4\0All files\0*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Open a video";
    show("QRN32_GetOpenFileName(filter, title)", QRN32_GetOpenFileName(&ofn, 0, 0));
    // A fresh block with null buffers and zero sizes; only title and filter are printed, and a
    // null pointer prints as empty.
    QRN32_OPENFILENAME back{};
    QRN32_GetOFN(&back, nullptr, 0, nullptr, 0, nullptr, 0);
    std::printf("QRN32_GetOFN: title \"%s\", first filter \"%s\"\n",
                back.lpstrTitle ? back.lpstrTitle : "", back.lpstrFilter ? back.lpstrFilter : "");
    // The same request block is reused for the save dialog.
    show("QRN32_GetSaveFileName(filter, title)", QRN32_GetSaveFileName(&ofn, 0, 0));
    show("QRN32_CommDlgExtendedError()", QRN32_CommDlgExtendedError());
    // A round trip: the project name is set in one record and read back into a separate one.
    qrn::FileInfoRecord info{};
    qrn::copyText(info.project, sizeof info.project, "Kestrom demo");
    QRN32_SetFileInfo(&info);
    qrn::FileInfoRecord read{};
    QRN32_GetFileInfo(&read);
    std::printf("QRN32_SetFileInfo / QRN32_GetFileInfo: project \"%s\"\n", read.project);

    // File utilities.
    char directory[256], name[256], extension[256], full[260];
    // Each of the three parts goes into its own 256-byte buffer.
    QRN32_FileSplit(video.c_str(), directory, name, extension);
    std::printf("QRN32_FileSplit: \"%s\" \"%s\" \"%s\"\n", directory, name, extension);
    // A path relative to the current directory, so FileExpand has something to expand.
    const std::string relative = std::filesystem::relative(video).string();
    std::printf("QRN32_FileExpand(%s): %s\n", relative.c_str(),
                QRN32_FileExpand(full, relative.c_str()) ? full : "(failed)");
    show("QRN32_FileExists(demo.avi)", QRN32_FileExists(video.c_str()));
    // Each step needs the one before it: the directory, a file inside it, the file renamed out of
    // it, then deleted.
    const std::string sub = folder + "/sub", made = folder + "/sub/made.txt";
    show("QRN32_DirCreate(sub)", QRN32_DirCreate(sub.c_str()));
    show("QRN32_DirExists(sub)", QRN32_DirExists(sub.c_str()));
    show("QRN32_FileCreate(sub/made.txt)", QRN32_FileCreate(made.c_str()));
    show("QRN32_FileRename(sub/made.txt, moved.txt)",
         QRN32_FileRename(made.c_str(), (folder + "/moved.txt").c_str()));
    show("QRN32_FileDelete(moved.txt)", QRN32_FileDelete((folder + "/moved.txt").c_str()));

    // The folder chooser, shown for a second (cancelled by the demo itself).
    if (std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr)) {
        // The chooser starts at the temporary folder.
        char chosen[260];
        qrn::copyText(chosen, sizeof chosen, folder.c_str());
        // cancelChooser runs once after 1000 ms and cancels the chooser, so the run needs no user.
        g_timeout_add(1000, cancelChooser, nullptr);
        show("QRN32_GetDirectoryName(spread 3, position 2), cancelled",
             QRN32_GetDirectoryName(chosen, 0, "Choose a folder", 3, 2));
    } else {
        std::printf("QRN32_GetDirectoryName: skipped, no display\n");
    }
    // Removes the folder and everything left in it, including sub and demo.avi.
    std::filesystem::remove_all(folder);
    return 0;
}

// ---- view: the viewer ----

struct FileFacts {
    // Zero frames means the file could not be read; view refuses any count at or below 0.
    long frames = 0;
    double rate = 0;
};

// The frame count and rate, which the bridge's exports do not carry: the
// viewer asks a control of its own for them.
FileFacts factsOf(const std::string& path) {
    // Uses a control of its own, apart from the bridge. An AVIOpen answer other than "0", or any
    // exception, leaves both values at zero.
    FileFacts facts;
    try {
        vx::cli::Control control;
        std::vector<vx::cli::Variant> args;
        args.push_back(vx::cli::Variant::text(path));
        args.push_back(vx::cli::Variant::i4(0));
        if (vx::cli::toText(control.call("AVIOpen", args, DISPATCH_METHOD).v) != "0") return facts;
        std::vector<vx::cli::Variant> none;
        // atol and atof give 0 for text they cannot parse, so a failed property also reads as
        // cannot open.
        facts.frames = std::atol(
            vx::cli::toText(control.call("NumberOfFrames", none, DISPATCH_PROPERTYGET).v).c_str());
        facts.rate = std::atof(
            vx::cli::toText(control.call("FrameRate", none, DISPATCH_PROPERTYGET).v).c_str());
    } catch (const std::exception&) {
    }
    return facts;
}

// Fails early, in this order: file facts, X display, bridge open. Once the window exists, the loop
// polls, plays and redraws until q or Escape. The window goes first, then the slot is closed, then
// the display.
int view(const std::string& path) {
    const FileFacts facts = factsOf(path);
    if (facts.frames <= 0) {
        std::fprintf(stderr, "kestrom-demo: cannot open %s\n", path.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kestrom-demo: the viewer needs an X display (DISPLAY)\n");
        return 1;
    }
    QRN32_Init(kHostId);
    if (QRN32_vxaviOpenAs(kSlot, path.c_str(), kAutoSource, 0, "", "", 0) != 0) {
        std::fprintf(stderr, "kestrom-demo: the helper cannot open %s\n", path.c_str());
        XCloseDisplay(display);
        return 1;
    }
    const int32_t size = QRN32_vxaviSize(kSlot);
    // Each side is at least 1, so a size of 0 still gives a window. The halving keeps the aspect:
    // 3840 x 2160 becomes 1920 x 1080, then 960 x 540.
    int width = std::max(size & 0xFFFF, 1), height = std::max(size >> 16, 1);
    // Large videos start at a size that fits a screen.
    while (width > 1600 || height > 1000) width /= 2, height /= 2;
    {
        HostWindow window(display, width, height, "kestrom-demo");
        long frame = 0;
        bool playing = false, quit = false, redraw = true;
        // The seconds per frame; 0.04, which is 25 frames a second, when the rate is unknown.
        const double period = facts.rate > 0 ? 1.0 / facts.rate : 0.04;
        // The time at which playing moves to the next frame.
        auto nextFrame = Clock::now();
        // The rate reached, over the frames drawn in the last second.
        std::vector<Clock::time_point> drawn;
        // The X connection's socket, polled below so the loop sleeps until an event or a frame is
        // due.
        const int fd = ConnectionNumber(display);
        while (!quit) {
            // Handles every queued event before drawing, so a burst of keys gives one redraw.
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                // count 0 marks the last Expose of a series, so a series gives one redraw.
                if (e.type == Expose && e.xexpose.count == 0) redraw = true;
                // Only a change of size redraws; moving the window does not.
                if (e.type == ConfigureNotify &&
                    (e.xconfigure.width != width || e.xconfigure.height != height)) {
                    width = e.xconfigure.width;
                    height = e.xconfigure.height;
                    redraw = true;
                }
                if (e.type != KeyPress) continue;
                const long before = frame;
                // Index 0 gives the unshifted keysym of the key.
                switch (XLookupKeysym(&e.xkey, 0)) {
                    case XK_Right: frame += 1; break;
                    case XK_Left: frame -= 1; break;
                    case XK_Next: frame += 10; break;
                    case XK_Prior: frame -= 10; break;
                    case XK_Home: frame = 0; break;
                    case XK_End: frame = facts.frames - 1; break;
                    case XK_space:
                        playing = !playing;
                        nextFrame = Clock::now();
                        drawn.clear();
                        redraw = true;  // the title says whether it plays
                        break;
                    case XK_q:
                    case XK_Escape: quit = true; break;
                    default: break;
                }
                // Keeps the frame in 0 to frames - 1: Page Up at frame 3 gives -7, then 0. frames
                // is above 0 here, so the range is valid.
                frame = std::clamp(frame, 0L, facts.frames - 1);
                // Keeps a redraw asked for earlier and adds one only when the frame changed.
                redraw = redraw || frame != before;
            }
            // Moves one frame per period and stops playing at the last frame.
            if (playing && Clock::now() >= nextFrame) {
                if (frame + 1 >= facts.frames) {
                    playing = false;
                } else {
                    ++frame;
                    redraw = true;
                }
                // The next deadline counts from the previous one, not from now, so small delays do
                // not slow the rate.
                nextFrame += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(period));
                if (nextFrame < Clock::now()) nextFrame = Clock::now();  // behind: no catching up
            }
            if (redraw) {
                // Draws the whole frame scaled to the window's current size.
                QRN32_vxaviDraw(kSlot, window.dc(), int32_t(frame), 0, 0, width, height, 0);
                const auto now = Clock::now();
                drawn.push_back(now);
                // Keeps the draw times of the last second; their count is the rate shown while
                // playing. When paused, the file's rate is shown instead.
                std::erase_if(
                    drawn, [&](Clock::time_point t) { return now - t > std::chrono::seconds(1); });
                char title[256];
                std::snprintf(title, sizeof title, "kestrom-demo - frame %ld of %ld - %s%.1f fps",
                              frame, facts.frames, playing ? "playing, " : "",
                              playing ? double(drawn.size()) : facts.rate);
                XStoreName(display, window.window(), title);
                XFlush(display);
                redraw = false;
            }
            // Wait for the next event, or the next frame while playing.
            int timeout = -1;
            if (playing) {
                // Milliseconds until the next frame, at least 0; when paused the timeout stays -1,
                // so poll waits for an event.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now())
                        .count();
                timeout = int(std::max<long long>(left, 0));
            }
            // Events that Xlib has already read into its queue would not wake poll on the socket,
            // so poll only when the queue is empty.
            if (!XPending(display)) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, timeout);
            }
        }
    }
    // Runs after the window is gone: the slot closes first, then the display.
    QRN32_vxaviClose(kSlot);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a session bus, GTK's settings stay in memory instead of warning
    // on every change the folder chooser makes.
    // (Before any thread starts, so no getenv elsewhere meets the change.)
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        setenv("GSETTINGS_BACKEND", "memory", 0);  // NOLINT(concurrency-mt-unsafe)
    // Exactly "run", or "view" with one file; anything else prints the usage and returns 2.
    if (argc == 2 && std::strcmp(argv[1], "run") == 0) return run();
    if (argc == 3 && std::strcmp(argv[1], "view") == 0) return view(argv[2]);
    return usage();
}
