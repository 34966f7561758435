// Small image fixtures written byte by byte, so that a test can make a
// thousand frames in milliseconds; each frame's colour encodes its number.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../bmpwriter.h"
#include "../tempfolder.h"
#include "../tiffpages.h"
#include "backends/avi/riff.h"
#include "videosource.h"

namespace test {

// A 24-bit BMP of w × h pixels, every pixel (blue, green, red) = (7, n >> 8, n & 255).
inline void writeNumberedBmp(const std::string& path, int n, int w = 3, int h = 2) {
    writeBmp24(path, w, h, [n](int, int) { return Bgr{7, uint8_t(n >> 8), uint8_t(n & 255)}; });
}

// A 24-bit BMP whose pixel (x, y) is (blue, green, red) = (n, x mod 256, y mod 256),
// so that every cut, turn and field can be checked pixel by pixel.
inline void writePatternBmp(const std::string& path, int n, int w, int h) {
    writeBmp24(path, w, h, [n](int x, int y) { return Bgr{uint8_t(n), uint8_t(x), uint8_t(y)}; });
}

// Pixel (x, y) of a 24- or 32-bit bitmap as {frame, x, y} of the pattern above.
struct PatternPixel {
    int frame, x, y;
    bool operator==(const PatternPixel&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const PatternPixel& p) {
    return o << "{frame " << p.frame << ", x " << p.x << ", y " << p.y << "}";
}
inline PatternPixel patternAt(const vx::picture::CVxBitmap& b, LONG x, LONG y) {
    const uint8_t* p = b.line(y) + size_t(x) * b.bytesPerPixel();
    return {p[0], p[1], p[2]};
}

// The number a frame's top-left pixel encodes (its bitmap is 24 or 32 bits).
inline int frameNumber(vx::source::CVxVideoSource& s) {
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr)) || !pixels) return -1;
    const size_t stride = vx::gdi::dibStride(h->biWidth, h->biBitCount);
    const uint8_t* top = pixels + stride * size_t(h->biHeight - 1);
    return top[0] == 7 ? top[2] | top[1] << 8 : -1;
}

// Overwrites the data of one chunk of the AVI file's first stream with zeros
// (a frame whose data is damaged, the file's structure intact).
inline void zeroAviChunk(const std::string& file, size_t index) {
    vx::source::avi::RiffFile riff(file);
    const auto& chunk = riff.streams()[0].chunks[index];
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(chunk.offset));
    const std::string zeros(chunk.size, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
}

// Frames whose colours follow from their number: neighbours differ everywhere,
// so a wrong frame never passes for the right one (a lavfi source for ffmpeg).
inline std::string numberedFramesSource(int w, int h) {
    return "nullsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
           ":rate=25,format=gbrp,geq=r='mod(N*37+X*2\\,256)':g='mod(N*71+Y*3\\,256)':b='mod(N*23+X+"
           "Y\\,256)'";
}

// The ffmpeg command that encodes 'frames' such frames of w × h into 'out',
// with the encoder and muxer options given.
inline std::string numberedVideoCommand(int w, int h, int frames, const std::string& options,
                                        const std::string& out) {
    return "ffmpeg -v error -y -f lavfi -i \"" + numberedFramesSource(w, h) + "\" -frames:v " +
           std::to_string(frames) + " " + options + " '" + out + "'";
}

// ffmpeg's own sequential decoding of every frame of a file, top-down BGRA.
inline std::vector<uint8_t> ffmpegFrames(const std::string& file) {
    const std::string raw = file + ".bgra";
    const std::string cmd = "ffmpeg -v error -y -i '" + file +
                            "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" + raw + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = readFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Mean colour difference between the frame the source holds and picture
// 'picture' of ffmpeg's decoding (w × h); a huge value when it hands out none.
inline double sampleDifference(vx::source::CVxVideoSource& s, const std::vector<uint8_t>& reference,
                               LONG picture, LONG w, LONG h) {
    BITMAPINFOHEADER* header = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&header, &pixels, nullptr))) return 1e9;
    vx::picture::CVxBitmap frame, b32;
    if (!frame.Attach(*header, pixels) || picture < 0 ||
        size_t(picture + 1) * size_t(w) * size_t(h) * 4 > reference.size())
        return 1e9;
    b32.CreateCopy(frame, 32);
    const uint8_t* ref = reference.data() + size_t(picture) * size_t(w) * size_t(h) * 4;
    double sum = 0;
    for (LONG y = 0; y < h; ++y) {
        // A top-down frame is handed out as it is; the clip turns it upright.
        const uint8_t* row = b32.line(s.IsTopDown() ? h - 1 - y : y);
        for (LONG x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[x * 4 + c]) -
                                int(ref[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]));
    }
    return sum / (double(w) * double(h) * 3.0);
}

// The same for the frame the source delivers for frame n (1e9 when it is missing).
inline double frameDifference(vx::source::CVxVideoSource& s, const std::vector<uint8_t>& reference,
                              LONG n, LONG picture, LONG w, LONG h) {
    if (FAILED(s.SeekTo(n)) || s.GetMissingFlag()) return 1e9;
    return sampleDifference(s, reference, picture, w, h);
}

// The same against frame n of ffmpeg's decoding.
inline double frameDifference(vx::source::CVxVideoSource& s, const std::vector<uint8_t>& reference,
                              LONG n, LONG w, LONG h) {
    return frameDifference(s, reference, n, n, w, h);
}

}  // namespace test
