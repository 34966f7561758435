// In-memory stream used to carry persistent state.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "vx/comptr.h"
#include "vx/oleauto.h"

namespace {

// Keeps the stream's bytes in m_data with one cursor, m_pos, that both Read and Write advance. A
// Seek may leave the cursor past the end. Commit and Revert change nothing.
class MemoryStream final : public IStream {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return vx::answerQuery(
            riid, ppv, {{IID_IUnknown, this}, {IID_ISequentialStream, this}, {IID_IStream, this}});
    }
    ULONG AddRef() override { return m_ref.addRef(); }
    ULONG Release() override {
        ULONG n = m_ref.release();
        if (n == 0) delete this;
        return n;
    }
    // Copies the smaller of cb and the bytes after the cursor. With 10 bytes, cursor 8 and cb 5,
    // it copies 2, leaves the cursor at 10 and returns S_FALSE. A cursor at or past the end copies
    // nothing.
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        if (!pv && cb) return E_POINTER;
        size_t avail = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
        size_t n = cb < avail ? cb : avail;
        if (n) std::memcpy(pv, m_data.data() + m_pos, n);
        m_pos += n;
        if (read) *read = static_cast<ULONG>(n);
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        if (!pv && cb) return E_POINTER;
        // kMaxSize bounds where the write ends, so no write can grow the buffer beyond 1 GiB.
        if (m_pos + cb > kMaxSize) return STG_E_MEDIUMFULL;
        // Writing past the end grows the vector, and resize fills the gap with zeros. With 4
        // bytes, cursor 10 and cb 2, the stream becomes 12 bytes, and bytes 4 to 9 are zero.
        if (m_pos + cb > m_data.size()) m_data.resize(m_pos + cb);
        if (cb) std::memcpy(m_data.data() + m_pos, pv, cb);
        m_pos += cb;
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_pos); break;
            case STREAM_SEEK_END: base = static_cast<int64_t>(m_data.size()); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        // Refuses any seek that would end before the start.
        if ((move < 0 && base + move < 0) || (move > 0 && move > static_cast<int64_t>(kMaxSize)))
            return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<size_t>(base + move);
        if (newPosition) *newPosition = m_pos;
        return S_OK;
    }
    // Truncates or zero-extends the data but leaves the cursor alone. After shrinking, the cursor
    // may sit past the end, where Read returns nothing.
    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        if (newSize > kMaxSize) return STG_E_MEDIUMFULL;
        m_data.resize(static_cast<size_t>(newSize));
        return S_OK;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    static constexpr size_t kMaxSize = 1u << 30;
    vx::RefCount m_ref;
    std::vector<uint8_t> m_data;
    // Can exceed m_data.size() after Seek or SetSize.
    size_t m_pos = 0;
};

}  // namespace

VXOLE_API HRESULT CreateStreamOnHGlobal(void* hglobal, BOOL, IStream** stream) {
    // *stream is cleared before any other check, so on every failure the caller finds null.
    if (!stream) return E_POINTER;
    *stream = nullptr;
    // Only a null hglobal is supported. Each stream starts empty and owns its own memory.
    if (hglobal) return E_INVALIDARG;
    try {
        *stream = new MemoryStream;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

VXOLE_API void* CoTaskMemAlloc(size_t size) {
    // A zero-size request gets 1 byte, so a null result means only that allocation failed.
    return std::malloc(size ? size : 1);
}
VXOLE_API void CoTaskMemFree(void* block) {
    std::free(block);
}
