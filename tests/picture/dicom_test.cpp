// DICOM files written with DCMTK's own data classes (and img2dcm for JPEG
// pixel data), read back through the any-format decoder.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../tempfolder.h"
#include "decode.h"
#include "pictures.h"

namespace {

using namespace pictest;

class Dicom : public test::TempFolder {
protected:
    // An uncompressed image: 'frames' frames of w × h pixels of 'samples'
    // samples with 'bits' bits each; 'pixels' holds every frame.
    std::string write(const std::string& name, Uint16 w, Uint16 h, int frames, Uint16 samples,
                      Uint16 bits, const std::vector<uint8_t>& pixels) {
        DcmFileFormat format;
        DcmDataset* d = format.getDataset();
        d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.1");
        d->putAndInsertUint16(DCM_Rows, h);
        d->putAndInsertUint16(DCM_Columns, w);
        d->putAndInsertUint16(DCM_SamplesPerPixel, samples);
        d->putAndInsertString(DCM_PhotometricInterpretation, samples == 3 ? "RGB" : "MONOCHROME2");
        if (samples == 3) d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        d->putAndInsertUint16(DCM_BitsAllocated, bits);
        d->putAndInsertUint16(DCM_BitsStored, bits);
        d->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
        if (bits == 16)
            d->putAndInsertUint16Array(DCM_PixelData,
                                       reinterpret_cast<const Uint16*>(pixels.data()),
                                       unsigned(pixels.size() / 2));
        else
            d->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
        std::string f = path(name);
        EXPECT_TRUE(format.saveFile(f.c_str(), EXS_LittleEndianExplicit).good());
        return f;
    }
};

TEST_F(Dicom, GreyFramesAreSubImagesWindowedToTheirRange) {
    // Three 16-bit frames of 4 × 2; frame f holds f*1000 + 0 … 7 * 100.
    std::vector<uint8_t> bytes;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 8; ++i) {
            uint16_t v = uint16_t(f * 1000 + i * 100);
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    std::string f = write("grey.dcm", 4, 2, 3, 1, 16, bytes);
    CVxBitmap b;
    EXPECT_EQ(vx::picture::decodeFile(f, b, 1), 3);
    ASSERT_EQ(b.bits(), 8);
    EXPECT_TRUE(b.isGrey());
    ASSERT_EQ(b.width(), 4);
    ASSERT_EQ(b.height(), 2);
    // The frame's own minimum is black and its maximum white.
    EXPECT_EQ(b.line(0)[0], 0);
    EXPECT_NEAR(b.line(1)[3], 255, 1);
    EXPECT_NEAR(b.line(0)[3], 109, 1);  // 3/7 of the way from black to white
    CVxBitmap last, beyond;
    EXPECT_EQ(vx::picture::decodeFile(f, last, 2), 3);
    EXPECT_EQ(vx::picture::decodeFile(f, beyond, 9), 3);  // past the last: the last one
    for (LONG y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(last.line(y), beyond.line(y), 4), 0);
}

TEST_F(Dicom, ColourPixelsExactly) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 6; ++i) {
        rgb.push_back(uint8_t(10 + i));  // red
        rgb.push_back(uint8_t(100 + i));
        rgb.push_back(uint8_t(200 + i));
    }
    std::string f = write("colour.dcm", 3, 2, 1, 3, 8, rgb);
    CVxBitmap b;
    EXPECT_EQ(vx::picture::decodeFile(f, b), 1);
    ASSERT_EQ(b.bits(), 24);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 3; ++x) {
            const uint8_t* p = b.line(y) + x * 3;
            const int i = y * 3 + x;
            EXPECT_EQ(p[0], 200 + i);  // blue first, as in every DIB
            EXPECT_EQ(p[1], 100 + i);
            EXPECT_EQ(p[2], 10 + i);
        }
}

TEST_F(Dicom, JpegPixelDataAgreesWithTheJpegItself) {
    std::string jpeg = path("a.jpg"), dcm = path("a.dcm");
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt yuvj420p '" +
        jpeg + "' && img2dcm -q '" + jpeg + "' '" + dcm + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    CVxBitmap fromJpeg, fromDicom;
    vx::picture::decodeFile(jpeg, fromJpeg);
    EXPECT_EQ(vx::picture::decodeFile(dcm, fromDicom), 1);
    ASSERT_EQ(fromDicom.width(), 64);
    ASSERT_EQ(fromDicom.height(), 48);
    double sum = 0;
    for (LONG y = 0; y < 48; ++y)
        for (LONG x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(fromDicom.line(y)[x * 3 + c]) -
                                int(fromJpeg.line(y)[x * fromJpeg.bytesPerPixel() + c]));
    EXPECT_LT(sum / (64 * 48 * 3), 2.0);
}

TEST_F(Dicom, DamagedFilesFailCleanly) {
    std::vector<uint8_t> small(16, 9);
    // Pixel data far shorter than the size the header claims: refused before decoding.
    std::string lying = write("lying.dcm", 16000, 16000, 1, 1, 8, small);
    CVxBitmap b;
    EXPECT_THROW(vx::picture::decodeFile(lying, b), vx::picture::PLTextException);
    std::string good = write("good.dcm", 4, 4, 1, 1, 8, small);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t cut : {size_t(140), bytes.size() / 2, bytes.size() - 5}) {
        std::ofstream(path("cut.dcm"), std::ios::binary) << bytes.substr(0, cut);
        EXPECT_THROW(vx::picture::decodeFile(path("cut.dcm"), b), vx::picture::PLTextException)
            << cut;
    }
}

// Structures that would make the parser recurse without end or allocate far
// more than the file holds are refused before it reads them.
TEST_F(Dicom, HostileStructuresAreRefusedBeforeParsing) {
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); };
    const std::string syntax = "1.2.840.10008.1.2.1";
    const std::string head = std::string(128, '\0') + "DICM" + le16(2) + le16(0x10) + "UI" +
                             le16(uint16_t(syntax.size())) + syntax;
    // Sequences of undefined length, each in an item of undefined length.
    auto nested = [&](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += le16(0x0008) + le16(0x1115) + "SQ" + le16(0) + le32(0xFFFFFFFF);
            open += le16(0xFFFE) + le16(0xE000) + le32(0xFFFFFFFF);
            close += le16(0xFFFE) + le16(0xE00D) + le32(0) + le16(0xFFFE) + le16(0xE0DD) + le32(0);
        }
        return head + open + close;
    };
    auto message = [&](const std::string& bytes) -> std::string {
        std::ofstream(path("x.dcm"), std::ios::binary) << bytes;
        CVxBitmap b;
        try {
            vx::picture::decodeFile(path("x.dcm"), b);
        } catch (const vx::picture::PLTextException& e) {
            return e.what();
        }
        return "decoded";
    };
    EXPECT_NE(message(nested(10000)).find("nested too deep"), std::string::npos);
    EXPECT_EQ(message(nested(20)).find("nested too deep"),
              std::string::npos);  // refused for lack of an image

    // Pixel data whose length runs past the end of the file.
    std::vector<uint8_t> small(16, 9);
    std::ifstream in(write("good.dcm", 4, 4, 1, 1, 8, small), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t pixels = bytes.rfind(le16(0x7FE0) + le16(0x0010));
    ASSERT_NE(pixels, std::string::npos);
    EXPECT_EQ(message(bytes), "decoded");
    bytes.replace(pixels + 8, 4, le32(0x7FFFFFF0));
    EXPECT_NE(message(bytes).find("past the end"), std::string::npos);
}

}  // namespace
