// Written on XCB rather than Xlib: Xlib ends the process when the display
// connection breaks, XCB only reports it.
#include "x11surface.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vx::x11 {
namespace {

// Areas larger than one band are painted in bands of about this size (at
// most kMaxBands): the server copies each band into the window while we draw
// the next one.
constexpr size_t kBandBytes = size_t(2) << 20;
constexpr size_t kMaxBands = 4;

struct Reply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using ReplyPtr = std::unique_ptr<T, Reply>;

class Connection {
public:
    ~Connection() { close(); }

    // The live connection, connecting (again) when needed; null without a display.
    xcb_connection_t* get() {
        if (m_connection && xcb_connection_has_error(m_connection)) close();
        if (!m_connection) {
            const char* display = std::getenv("DISPLAY");
            if (!display || !*display) return nullptr;
            xcb_connection_t* c = xcb_connect(display, nullptr);
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                return nullptr;
            }
            m_connection = c;
            const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
            m_shmUsable = shm && shm->present;
        }
        return m_connection;
    }

    // The graphics context of a window, made on first use.
    xcb_gcontext_t gc(uint32_t window) {
        auto it = m_gcs.find(window);
        if (it != m_gcs.end()) return it->second;
        xcb_gcontext_t gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, gc, window, 0, nullptr);
        m_gcs.emplace(window, gc);
        return gc;
    }

    // Protocol errors of requests not waited for (a window that is gone) are
    // read and dropped so that they do not pile up.
    // One round trip ends every drawing call: the server has the pixels when
    // the call returns, and a slow server holds the caller up by one frame at
    // most instead of letting requests pile up.
    void finish() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_connection)) std::free(e);
    }

    void setClip(xcb_gcontext_t gc, const std::vector<RECT>* clip) {
        if (!clip) {
            uint32_t none = XCB_NONE;
            xcb_change_gc(m_connection, gc, XCB_GC_CLIP_MASK, &none);
            return;
        }
        std::vector<xcb_rectangle_t> rects;
        for (const RECT& r : *clip) {
            if (r.right <= r.left || r.bottom <= r.top) continue;
            rects.push_back({int16_t(std::clamp<LONG>(r.left, -32768, 32767)),
                             int16_t(std::clamp<LONG>(r.top, -32768, 32767)),
                             uint16_t(std::min<LONG>(r.right - r.left, 65535)),
                             uint16_t(std::min<LONG>(r.bottom - r.top, 65535))});
        }
        // An empty clip list lets nothing through.
        xcb_set_clip_rectangles(m_connection, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0,
                                uint32_t(rects.size()), rects.data());
    }

    // Memory for 'bytes' of rows: a segment shared with the server when it
    // offers one, else memory of our own (shmSegment() then answers 0).
    uint8_t* buffer(size_t bytes) {
        if (m_shmBytes >= bytes && m_shm) return m_shm;
        releaseShm();
        if (m_shmUsable) {
            const size_t size =
                (bytes + 0xFFFFF) & ~size_t(0xFFFFF);  // whole MiB: fewer re-creations
            int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
            void* memory = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (memory != reinterpret_cast<void*>(-1)) {
                m_segment = xcb_generate_id(m_connection);
                xcb_generic_error_t* error = xcb_request_check(
                    m_connection, xcb_shm_attach_checked(m_connection, m_segment, uint32_t(id), 0));
                // Gone from the system once both sides have let go of it.
                shmctl(id, IPC_RMID, nullptr);
                if (!error) {
                    m_shm = static_cast<uint8_t*>(memory);
                    m_shmBytes = size;
                    return m_shm;
                }
                std::free(error);
                shmdt(memory);
            } else if (id >= 0) {
                shmctl(id, IPC_RMID, nullptr);
            }
            m_shmUsable = false;  // a remote server: plain requests from now on
        }
        if (m_own.size() < bytes) m_own.resize(bytes);
        return m_own.data();
    }
    xcb_shm_seg_t shmSegment() const { return m_shm ? m_segment : 0; }

    std::mutex lock;  // guards the connection, the GC table and the buffers

private:
    void releaseShm() {
        if (!m_shm) return;
        if (m_connection && !xcb_connection_has_error(m_connection))
            xcb_shm_detach(m_connection, m_segment);
        shmdt(m_shm);
        m_shm = nullptr;
        m_shmBytes = 0;
    }
    void close() {
        releaseShm();
        if (m_connection) xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_gcs.clear();
        m_shmUsable = true;
    }
    xcb_connection_t* m_connection = nullptr;
    std::unordered_map<uint32_t, xcb_gcontext_t> m_gcs;
    bool m_shmUsable = true;
    uint8_t* m_shm = nullptr;
    size_t m_shmBytes = 0;
    xcb_shm_seg_t m_segment = 0;
    std::vector<uint8_t> m_own;
};

Connection& connection() {
    static Connection* c = new Connection;  // lives as long as the process
    return *c;
}

// Depth of a window whose pixels take 32 bits in Z format (24 or 32), or 0.
int depthOf(xcb_connection_t* c, uint32_t window, int* width = nullptr, int* height = nullptr) {
    xcb_generic_error_t* error = nullptr;
    ReplyPtr<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
    std::free(error);
    if (!g || (g->depth != 24 && g->depth != 32)) return 0;
    if (width) *width = g->width;
    if (height) *height = g->height;
    return g->depth;
}

bool readInto(xcb_connection_t* c, uint32_t window, int x, int y, int width, int height,
              uint8_t* rows, size_t stride) {
    if (width <= 0 || height <= 0) return false;
    xcb_generic_error_t* error = nullptr;
    ReplyPtr<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x),
                                          int16_t(y), uint16_t(width), uint16_t(height), ~0u),
                            &error));
    std::free(error);
    if (!image) return false;
    const size_t rowBytes = size_t(width) * 4;
    if (size_t(xcb_get_image_data_length(image.get())) < rowBytes * size_t(height)) return false;
    const uint8_t* data = xcb_get_image_data(image.get());
    for (int r = 0; r < height; ++r)
        std::memcpy(rows + size_t(r) * stride, data + size_t(r) * rowBytes, rowBytes);
    return true;
}

}  // namespace

bool windowSize(uint32_t window, int& width, int& height) {
    Connection& conn = connection();
    std::lock_guard guard(conn.lock);
    xcb_connection_t* c = conn.get();
    return c && depthOf(c, window, &width, &height) != 0;
}

bool paint(uint32_t window, int x, int y, int width, int height, bool readBack,
           const std::function<void(uint8_t*, size_t, int, int)>& draw,
           const std::vector<RECT>* clip) {
    if (width <= 0 || height <= 0) return true;
    if (width > 32767 || height > 32767 || x < -32768 || x > 32767 || y < -32768 || y > 32767)
        return false;
    Connection& conn = connection();
    std::lock_guard guard(conn.lock);
    xcb_connection_t* c = conn.get();
    if (!c) return false;
    const int depth = depthOf(c, window);
    if (!depth) return false;
    const size_t stride = size_t(width) * 4;
    uint8_t* rows = conn.buffer(stride * size_t(height));
    xcb_gcontext_t gc = conn.gc(window);
    conn.setClip(gc, clip);
    const xcb_shm_seg_t segment = conn.shmSegment();
    // Bands of about kBandBytes, at most kMaxBands of them.
    const int bands =
        segment ? int(std::clamp<size_t>((stride * size_t(height) + kBandBytes - 1) / kBandBytes, 1,
                                         kMaxBands))
                : 1;
    const int bandRows = (height + bands - 1) / bands;
    for (int first = 0; first < height; first += bandRows) {
        const int n = std::min(bandRows, height - first);
        uint8_t* band = rows + size_t(first) * stride;
        if (readBack && !readInto(c, window, x, y + first, width, n, band, stride))
            std::memset(band, 0, stride * size_t(n));
        draw(band, stride, first, n);
        if (segment) {
            xcb_shm_put_image(c, window, gc, uint16_t(width), uint16_t(height), 0, uint16_t(first),
                              uint16_t(width), uint16_t(n), int16_t(x), int16_t(y + first),
                              uint8_t(depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
            xcb_flush(c);  // the server takes this band while the next one is drawn
            continue;
        }
        // One request carries as many whole rows as the server accepts.
        const size_t maxBytes = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
        const int rowsPerRequest = int(std::max<size_t>(1, maxBytes / stride));
        for (int top = first; top < first + n; top += rowsPerRequest) {
            const int k = std::min(rowsPerRequest, first + n - top);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(width), uint16_t(k),
                          int16_t(x), int16_t(y + top), 0, uint8_t(depth),
                          uint32_t(stride * size_t(k)), rows + size_t(top) * stride);
        }
    }
    // The round trip of finish() also tells that the server has read the shared rows.
    conn.finish();
    return !xcb_connection_has_error(c);
}

bool get(uint32_t window, int x, int y, int width, int height, uint8_t* rows, size_t stride) {
    Connection& conn = connection();
    std::lock_guard guard(conn.lock);
    xcb_connection_t* c = conn.get();
    return c && readInto(c, window, x, y, width, height, rows, stride);
}

bool fill(uint32_t window, const RECT& rect, uint32_t rgb, const std::vector<RECT>* clip) {
    Connection& conn = connection();
    std::lock_guard guard(conn.lock);
    xcb_connection_t* c = conn.get();
    if (!c || rect.right <= rect.left || rect.bottom <= rect.top) return c != nullptr;
    xcb_gcontext_t gc = conn.gc(window);
    conn.setClip(gc, clip);
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{int16_t(std::clamp<LONG>(rect.left, -32768, 32767)),
                      int16_t(std::clamp<LONG>(rect.top, -32768, 32767)),
                      uint16_t(std::min<LONG>(rect.right - rect.left, 65535)),
                      uint16_t(std::min<LONG>(rect.bottom - rect.top, 65535))};
    xcb_poly_fill_rectangle(c, window, gc, 1, &r);
    conn.finish();
    return !xcb_connection_has_error(c);
}

}  // namespace vx::x11
