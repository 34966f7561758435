// The answers of the control's members: 32-bit codes of their own (platform
// HRESULTs reach a caller only in event arguments). The clip's frame
// preparation answers with the same codes, which the members hand on. Members
// that give a code another meaning of their own say so next to it.
#pragma once

#include <cstdint>

namespace vx::results {

inline constexpr int32_t kOk = 0;
// A general failure, or the call is not possible in the current state.
inline constexpr int32_t kFailed = -1;
// Nothing is open (or, for opens, the file does not exist).
inline constexpr int32_t kNothingOpen = -2;
inline constexpr int32_t kFileMissing = -2;
// The source could not deliver the frame (or, for opens, the name is empty).
inline constexpr int32_t kNotDelivered = -3;
inline constexpr int32_t kEmptyName = -3;
// The source did not hand over its frame within kFrameWaitMs.
inline constexpr int32_t kTimedOut = -10;
// The coded-only mode is set and the file fails the stamp test.
inline constexpr int32_t kStampFailed = -100;

// How long a member waits for the source to hand over a frame.
inline constexpr int kFrameWaitMs = 30000;

}  // namespace vx::results
