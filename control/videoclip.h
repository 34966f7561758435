// One media file opened in one video mode. Until opening is built the control
// holds only its permanent placeholder clip, which is never opened.
#pragma once

#include "vx/com.h"

namespace vx::control {

struct DeinterlaceValues {
    LONG bobEdgeDetect = 0;
    LONG bobJaggieThreshold = 0;
    LONG weaveSpatialTolerance = 600;
    LONG weaveTemporalTolerance = 300;
    LONG weaveSimilarityThreshold = 25;
};

class CVxVideoClip {
public:
    CVxVideoClip();

    LONG m_deinterlaceMode = 0;  // VxAVI_DeinterlaceMode, stored unchecked
    DeinterlaceValues m_deinterlace;
    float m_forcedFrameRate = 0;  // 0 = not forced
};

}  // namespace vx::control
