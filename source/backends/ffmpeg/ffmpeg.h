// Media files through libavformat and libavcodec, frame-accurately: an index
// of every video packet is built at open (demuxing only), frame n is the n-th
// picture in presentation order, and every seek is checked against the index
// by the timestamp of the picture the decoder hands out.
//
// Order letter "6" (source kind 1) steps through nearby frames and seeks to
// others, and reports a picture it cannot show as missing while it shows the
// one before; "8" (kind 2) positions the stream for every frame and has no
// missing frames. The movie reader ("Q") is in moviereader.h.
#pragma once

#include <memory>

#include "videosource.h"

namespace vx::source {

[[nodiscard]] HRESULT openFfmpeg6(CVxVideoSource& source, std::unique_ptr<Backend>& out);
[[nodiscard]] HRESULT openFfmpeg8(CVxVideoSource& source, std::unique_ptr<Backend>& out);
// Order letter "M" (kind 6): MPEG streams through a frame index file.
[[nodiscard]] HRESULT openIndexedMpeg(CVxVideoSource& source, std::unique_ptr<Backend>& out);

}  // namespace vx::source
