// The numbers the control's parts share: the dispatch ids of its events (as
// the type information declares them), its window's timer ids, and the
// results of the append members.
#pragma once

#include "vx/com.h"
#include "vx/memberresults.h"
#include "vx/msgwin.h"

namespace vx::control {

// Events.
inline constexpr DISPID kEventSaveProgress = 1;    // AVIVfwSaveProgress
inline constexpr DISPID kEventSaveDone = 2;        // AVIVfwSaveDone
inline constexpr DISPID kEventAppendProgress = 3;  // AVIWriteAppendVideoProgress
inline constexpr DISPID kEventAppendDone = 4;      // AVIWriteAppendVideoDone
inline constexpr DISPID kEventAVIChanged = 7;      // AVIChanged

// The timer of the control's window that takes the append jobs' progress.
inline constexpr UINT_PTR kAppendTimer = 1221;
inline constexpr UINT kAppendTickMs = 100;  // how often progress is reported

// AVIWriteAppendVideo and its cancel.
inline constexpr LONG kAppendStarted = 0;
inline constexpr LONG kAppendNoWriter = -1;      // no writer open, or no worker could start
inline constexpr LONG kAppendBusy = -2;          // a job runs (cancel: none runs)
inline constexpr LONG kAppendStartPastEnd = -3;  // the first frame lies past the video's end
inline constexpr LONG kAppendCannotOpen = -4;    // the video cannot be opened (or is the target)

// The writer's members besides the general failure: an append job runs
// (closing, appending a frame), the frame to append is no picture, and of
// the compressor dialog, the compatible picture is none or was cancelled.
inline constexpr LONG kWriteBusy = kAppendBusy;
inline constexpr LONG kWriteNoPicture = -3;
inline constexpr LONG kDialogNoPicture = -2;
inline constexpr LONG kDialogCancelled = -3;

// The mode of the writer's frames, and the compression of TIFF saves, that
// sets every byte of an 8-bit picture below a threshold to 0.
inline constexpr LONG kThresholdMode = 4711;

}  // namespace vx::control
