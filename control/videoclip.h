// One media file opened in one video mode, shared by the controls of a process
// through the clip pool. Every control member works on the control's current
// clip; a control's permanent placeholder clip is never opened.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appendjob.h"
#include "aviwriter.h"
#include "frameprep.h"
#include "videomode.h"
#include "videosource.h"
#include "vx/com.h"
#include "vx/event.h"
#include "vx/memberresults.h"

namespace vx::control {

class CVxAVICtrl;

struct DeinterlaceValues {
    LONG bobEdgeDetect = 0;
    LONG bobJaggieThreshold = 0;
    LONG weaveSpatialTolerance = 600;
    LONG weaveTemporalTolerance = 300;
    LONG weaveSimilarityThreshold = 25;
};

namespace mode = source::mode;
using source::ModeGeometry;

// The existence test of an open: 0, results::kEmptyName or results::kFileMissing. Names with a
// "%" pass: the image back-end looks for a sequence's files itself.
LONG checkOpenName(std::u16string_view name);

class CVxVideoClip {
public:
    explicit CVxVideoClip(CVxAVICtrl* creator);
    ~CVxVideoClip();
    CVxVideoClip(const CVxVideoClip&) = delete;
    CVxVideoClip& operator=(const CVxVideoClip&) = delete;

    // True when this clip has exactly that file open as asked; a negative rate
    // leaves the rate out of the comparison.
    bool matches(std::u16string_view name, LONG videoMode, LONG sourceType, float rate);
    LONG open(std::u16string_view name, LONG videoMode, LONG sourceType);
    // Sets the forced frame rate (negative: none); the mode geometry follows it.
    void applyForcedRate(float rate);
    LONG close();
    void reset();

    bool isOpen() const { return m_source.IsOpen() == S_OK; }
    // VxAVI_SourceType of the back-end that opened the file; 0 when none did.
    LONG sourceType() const;
    LONG frameCount() const;            // in mode frames
    float frameRate() const;            // in mode frames per second
    float effectiveSourceRate() const;  // forced, else the file's own
    LONG modeFactor() const { return mode::factor(m_mode); }
    // Prepares mode frame 'sample' cut to 'rect' (caller holds m_frameLock):
    // 0, -2, -3 or -10.
    LONG PrepareFrame(LONG sample, const source::FrameRect& rect);
    // The whole mode frame 'sample' straight into the caller's memory, which
    // has the mode frame's size (caller holds m_frameLock): 0, -2, -3 or -10.
    LONG PrepareInto(LONG sample, const PixelTarget& target);

    // holders, owner: guarded by m_holdersLock (taken inside the pool lock).
    std::mutex m_holdersLock;
    std::vector<CVxAVICtrl*> m_holders;  // most recent first, once per hold
    CVxAVICtrl* m_owner = nullptr;
    std::atomic<LONG> m_holdCount{0};

private:
    void configureMode();
    source::DeinterlaceSettings deinterlaceSettings() const;

public:
    std::u16string m_name;
    LONG m_mode = 0;
    bool m_fieldOrder = false;
    LONG m_deinterlaceMode = 0;  // VxAVI_DeinterlaceMode, stored unchecked
    DeinterlaceValues m_deinterlace;
    float m_forcedFrameRate = 0;  // 0 = not forced
    ModeGeometry m_geometry;
    source::CVxVideoSource m_source;
    std::mutex m_frameLock;  // guards m_preparation and the source's frame while it is read
    source::CVxFramePreparation m_preparation;  // with the last prepared sample and rectangle
    Event m_ready{true, true};                  // signalled while no preload of the clip runs

    // The writer of a new AVI file, independent of the file the clip reads
    // (used on the control's thread, and by an append job's worker while the
    // job blocks the writer members).
    std::unique_ptr<writer::CVxAVIWriter> m_writer;
    bool m_writerIsDirectShow = false;
    std::string m_writerFile;                    // the name the open writer was given
    std::mutex m_maskLock;                       // guards m_mask and its position and colour
    std::unique_ptr<picture::CVxBitmap> m_mask;  // stamped onto every written frame
    LONG m_maskX = 0, m_maskY = 0;
    COLORREF m_maskTransparent = 0;
    // Compressor lists: every compressor (A) and those that take the compatibility picture (B).
    std::vector<const writer::CompressorInfo*> m_compressorsAll, m_compressorsCompatible;
    bool m_compressorListsBuilt = false;
    // The append job writing to m_writer, running or cancelled while its
    // worker was still inside a frame (control's thread). Last, so that its
    // worker is joined before the writer and the mask it uses are destroyed.
    std::unique_ptr<AppendJob> m_append;
};

// The frame pipeline of the writer members and the append worker: the picture
// resized or cut to the writer's size, the mask stamped on, the frame written.
// 0 when the writer took the frame, else -1.
LONG writeFrame(CVxVideoClip& clip, picture::CVxBitmap& picture, LONG mode, OLE_COLOR background);

// The save options dialog of compressed copies: S_OK confirmed, E_FAIL cancelled
// or without a display.
HRESULT showSaveOptions(HWND parent, source::CompressOptions& options);

}  // namespace vx::control
