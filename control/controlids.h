// The numbers the control's parts share: the dispatch ids of its events (as
// the type information declares them), its window's timer ids, and the
// results of the append members.
#pragma once

#include "vx/com.h"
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

}  // namespace vx::control
