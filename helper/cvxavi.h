// CVxAVI: the helper's driver of one video control, reached the way any
// automation client reaches it: the module's Constructor, the class factory,
// then IDispatch calls by dispatch identifier. The wrapper owns the control.
#pragma once

#include <memory>
#include <string>

#include "vx/comptr.h"

namespace qrn::helper {

using ConstructorFunction = HRESULT (*)(void**, const GUID*, const GUID*, uint32_t);

class CVxAVI {
public:
    // A new control; null when the module or its Constructor refuses one.
    static std::unique_ptr<CVxAVI> create(ConstructorFunction constructor, int childId);

    LONG FrameWidth() const;
    LONG FrameHeight() const;
    std::string Filename() const;
    LONG AVIMode() const;
    LONG SourceType() const;
    void SetAVIWriteQuality(LONG quality) const;
    void SetAVISubFrame(LONG subFrame) const;
    LONG AVIClose() const;
    LONG AVIWriteOpen(const std::string& path, LONG width, LONG height, LONG scale,
                      LONG rate) const;
    LONG AVIWriteClose() const;
    LONG AVIWriteAppendFrame(IUnknown* picture, LONG resizeCropMode, LONG background) const;
    LONG AVIOpenAs(const std::string& path, LONG mode, LONG sourceType) const;
    LONG DrawExPix(LONG hdc, LONG sample, LONG left, LONG top, LONG width, LONG height,
                   LONG srcLeft, LONG srcTop, LONG srcWidth, LONG srcHeight, LONG colorMode,
                   LONG interpolation) const;

    // The picture members; a call that fails gives no picture (or 0).
    vx::ComPtr<IUnknown> PicturePart(LONG sample, LONG zoom, LONG left, LONG top, LONG width,
                                     LONG height) const;
    LONG PictureGetColorDepth(IUnknown* picture) const;
    vx::ComPtr<IUnknown> PictureConvertColorDepth(IUnknown* picture, LONG bitsPerPixel) const;
    vx::ComPtr<IUnknown> PictureAdjust(IUnknown* picture, LONG mode, LONG value) const;
    vx::ComPtr<IUnknown> PictureTint(IUnknown* picture, LONG colour) const;
    vx::ComPtr<IUnknown> PictureBlendAlpha(IUnknown* dest, IUnknown* src, LONG destLeft,
                                           LONG destTop, LONG destWidth, LONG destHeight,
                                           LONG srcLeft, LONG srcTop, LONG srcWidth, LONG srcHeight,
                                           LONG alpha) const;

    int childId() const { return m_childId; }

private:
    CVxAVI(vx::ComPtr<IDispatch> dispatch, int childId)
        : m_dispatch(std::move(dispatch)), m_childId(childId) {}

    vx::ComPtr<IDispatch> m_dispatch;
    int m_childId;
};

}  // namespace qrn::helper
