// DICOM through DCMTK, from memory: every frame of a multi-frame image is a
// sub-image. Grey images are windowed over their value range into 8-bit grey
// bitmaps, colour images become 24-bit bitmaps. Compressed pixel data (JPEG,
// JPEG-LS, RLE) is decoded by DCMTK's codecs.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "../decode.h"
#include "dicomscan.h"

namespace vx::picture::codecs {
namespace {

constexpr size_t kPreamble = 128;

bool sniff(const uint8_t* head, size_t size) {
    return size >= kPreamble + 4 && std::memcmp(head + kPreamble, "DICM", 4) == 0;
}

[[noreturn]] void fail(const char* text) {
    throw PLTextException(PL_ERRFORMAT, std::string("DICOM decoder: ") + text);
}

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files are reported through our exception, not on stderr.
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

int decode(const Bytes& file, int page, CVxBitmap& out) {
    switch (scanDicom(file.begin(), file.size())) {
        case DicomScan::TooDeep: fail("sequences nested too deep");
        case DicomScan::PastTheEnd: fail("a value runs past the end of the file");
        case DicomScan::Sound: break;
    }
    registerOnce();
    DcmInputBufferStream stream;
    stream.setBuffer(file.begin(), offile_off_t(file.size()));
    stream.setEos();
    DcmFileFormat format;
    format.transferInit();
    OFCondition read = format.read(stream);
    format.transferEnd();
    stream.releaseBuffer();
    if (read.bad()) fail(read.text());
    DcmDataset* data = format.getDataset();

    // The cheap facts first: size, samples and frames, checked before any pixel is decoded.
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    Sint32 frames = 1;
    if (data->findAndGetUint16(DCM_Rows, rows).bad() ||
        data->findAndGetUint16(DCM_Columns, columns).bad())
        fail("no image size");
    data->findAndGetUint16(DCM_SamplesPerPixel, samples);
    data->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    data->findAndGetSint32(DCM_NumberOfFrames, frames);
    checkImageSize(columns, rows);
    if (frames < 1 || frames > 100000) frames = 1;
    if (samples != 1 && samples != 3) fail("unsupported samples per pixel");
    DcmElement* pixels = nullptr;
    if (data->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels) fail("no pixel data");
    // Uncompressed pixel data that cannot hold one frame is damaged: refuse it
    // before DCMTK allocates the frame the header claims.
    if (!DcmXfer(data->getOriginalXfer()).isEncapsulated()) {
        const uint64_t frameBytes =
            uint64_t(rows) * columns * samples * std::max<Uint16>(bitsAllocated, 1) / 8;
        if (pixels->getLength() < frameBytes || frameBytes == 0) fail("pixel data too short");
    }

    page = std::clamp(page, 0, int(frames) - 1);  // a sub-image past the last is the last one
    DicomImage image(&format, data->getOriginalXfer(), CIF_UsePartialAccessToPixelData,
                     unsigned(page), 1);
    if (image.getStatus() != EIS_Normal) fail(DicomImage::getString(image.getStatus()));
    const LONG width = LONG(image.getWidth()), height = LONG(image.getHeight());
    checkImageSize(width, height);
    const bool grey = image.isMonochrome() != 0;
    if (grey) image.setMinMaxWindow();
    const uint8_t* rendered = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    if (!rendered) fail("pixel data cannot be rendered");

    out.CreateUncleared(width, height, grey ? 8 : 24);  // 8 bits come with a grey table
    if (grey) {
        for (LONG y = 0; y < height; ++y)
            std::memcpy(out.line(y), rendered + size_t(y) * size_t(width), size_t(width));
    } else {
        for (LONG y = 0; y < height; ++y) {
            const uint8_t* s = rendered + size_t(y) * size_t(width) * 3;
            uint8_t* d = out.line(y);
            for (LONG x = 0; x < width; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    }
    return int(frames);
}

}  // namespace

const Codec kDicom{"DICOM", sniff, decode};

}  // namespace vx::picture::codecs
