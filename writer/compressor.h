// The video compressors of the writer: every libavcodec encoder that has a
// four-character code in AVI files and encodes a frame as it is given (one
// picture in, one packet out) on this machine.
//
// The writer's settings reach each encoder this way:
// - quality 0 … 10000: encoders with a quantiser get 2 + 29 × (10000 − quality)
//   ÷ 10000 (31 is the coarsest), libx264 a constant rate factor of
//   51 × (10000 − quality) ÷ 10000; lossless encoders have nothing to set.
//   A quality below 0 leaves the encoder's default.
// - bytes per second, when not 0: the encoder's bit rate (then instead of quality).
// - a key frame every n frames: the group of pictures is n long and frame
//   k × n is coded as a key frame; with 0 only the first frame is forced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avimuxer.h"
#include "bitmap.h"

struct AVCodec;

namespace vx::writer {

constexpr uint32_t kTypeVideoCompressor = 0x63646976;  // "vidc"

// What the compressor list keeps of a compressor (the ICINFO role).
struct CompressorInfo {
    uint32_t fccType = kTypeVideoCompressor;
    uint32_t fccHandler = 0;
    std::string name;         // the encoder's short name
    std::string description;  // a readable name
    const AVCodec* codec = nullptr;
};

// A four-character code in capitals, for comparisons without case.
uint32_t upperFcc(uint32_t fcc);

// Every usable compressor, in a fixed order, each handler code once.
const std::vector<CompressorInfo>& installedCompressors();
// The compressor with this handler code (compared without case), or null.
const CompressorInfo* findCompressor(uint32_t fccHandler);
// The compression query: whether the compressor takes frames of this format
// (uncompressed RGB of 1, 8, 16, 24 or 32 bits, as the encoder's pixel formats allow).
bool compressorAccepts(const CompressorInfo& info, const BITMAPINFOHEADER& format);

struct CompressorSettings {
    LONG keyEvery = 1;
    LONG quality = 7500;
    LONG bytesPerSecond = 0;
    LONG scale = 1, rate = 25;
};

// One open encoder of a stream.
class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    // S_OK, AVIERR_NOCOMPRESSOR or AVIERR_COMPRESSOR.
    HRESULT open(const CompressorInfo& info, const BITMAPINFOHEADER& input,
                 const CompressorSettings& settings);
    // The stream format: a BITMAPINFOHEADER with the handler code as compression,
    // followed by the encoder's extra data.
    const std::vector<uint8_t>& format() const { return m_format; }
    // Encodes frame 'index' (a DIB of the input format); 'key' tells whether the
    // packet is a key frame. AVIERR_COMPRESSOR when the encoder gives nothing.
    HRESULT compress(const picture::CVxBitmap& frame, LONG index, std::vector<uint8_t>& packet,
                     bool& key);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<uint8_t> m_format;
};

}  // namespace vx::writer
