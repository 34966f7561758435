// What the headers of MPEG-1/2 video say of a picture: its type, its
// place in its group and the flags of its group and coding extension, read
// from the start codes before its slices (no decoding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::source {

// What an MPEG-1/2 video packet's headers say of the picture that starts in it.
struct MpegPicture {
    static constexpr uint8_t kTypeI = 1, kTypeP = 2, kTypeB = 3, kTypeD = 4;
    static constexpr uint8_t kGroupStart = 1, kClosedGroup = 2, kBrokenLink = 4, kTopFieldFirst = 8,
                             kRepeatFirstField = 16, kProgressiveFrame = 32;
    uint8_t type = 0;       // 1 I, 2 P, 3 B, 4 D; 0 none found
    uint8_t structure = 0;  // 1 top field, 2 bottom field, 3 frame; 0 MPEG-1
    uint8_t flags = 0;
    uint16_t temporalReference = 0;  // its place in its group, counted in showing order
};
MpegPicture mpegPictureOf(const uint8_t* data, size_t size);
// The same for the first picture whose headers come anywhere in the packet
// (behind the slices of another one).
MpegPicture mpegPictureAfterSlices(const uint8_t* data, size_t size);

}  // namespace vx::source
