/*
 * Scans an MPEG-1/2 video packet byte by byte for 00 00 01 start codes and fills an MpegPicture
 * from the group, picture and picture coding extension headers found before the first slice.
 * mpegPictureAfterSlices first skips ahead to the first picture, sequence or group start code,
 * then hands the rest to mpegPictureOf. A packet that opens with the tail of another picture's
 * slices still yields the next picture's headers that way.
 */
#include "mpegpicture.h"

namespace vx::source {

MpegPicture mpegPictureOf(const uint8_t* data, size_t size) {
    MpegPicture picture;
    if (!data) return picture;
    // Stopping at i + 6 keeps the prefix, the code and at least two header bytes inside the
    // buffer; each header also checks left for the bytes it reads.
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        const uint8_t* p = data + i + 4;
        const size_t left = size - i - 4;
        if (code >= 0x01 && code <= 0xAF) break;  // the slices: the headers are behind
        if (code == 0xB8 && left >= 4) {          // group of pictures
            picture.flags |= MpegPicture::kGroupStart;
            if (p[3] & 0x40) picture.flags |= MpegPicture::kClosedGroup;
            if (p[3] & 0x20) picture.flags |= MpegPicture::kBrokenLink;
        } else if (code == 0x00 && left >= 2 && picture.type == 0) {  // picture header
            // The 10-bit value is all of p[0] and the top two bits of p[1]; p[0] = 0x01, p[1] =
            // 0x40 gives 1 << 2 | 1 = 5.
            picture.temporalReference = uint16_t(p[0] << 2 | p[1] >> 6);
            picture.type = uint8_t((p[1] >> 3) & 7);
        } else if (code == 0xB5 && left >= 5 && (p[0] >> 4) == 8 && picture.type != 0) {
            // Picture coding extension: structure, field order, repeat, progressive.
            picture.structure = uint8_t(p[2] & 3);
            if (p[3] & 0x80) picture.flags |= MpegPicture::kTopFieldFirst;
            if (p[3] & 0x02) picture.flags |= MpegPicture::kRepeatFirstField;
            if (p[4] & 0x80) picture.flags |= MpegPicture::kProgressiveFrame;
            // The extension is the last header read, so the scan ends here.
            break;
        }
    }
    return picture;
}

MpegPicture mpegPictureAfterSlices(const uint8_t* data, size_t size) {
    if (!data) return {};
    // Here only the code byte is looked at, so four bytes suffice.
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (code == 0x00 || code == 0xB3 || code == 0xB8)  // picture, sequence, group
            return mpegPictureOf(data + i, size - i);
    }
    return {};
}

}  // namespace vx::source
