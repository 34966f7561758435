// Random access through one back-end of the video source: opens FILE with the
// order letter, reads the frames listed on standard input in that order, and
// reads each frame's number from the binary block pattern that bench/media.py
// draws (bit i white when set, blocks of 40 pixels across the middle row).
// Prints one JSON line: open (index) time, frames per second, wrong frames,
// and the sequential decode rate.
//     media_bench FILE LETTER < frame-list
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "bitmap.h"
#include "convert.h"
#include "videosource.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The number the frame shows, or -1 when it cannot be read.
long frameNumber(vx::source::CVxVideoSource& s, vx::picture::CVxBitmap& rgb) {
    BITMAPINFOHEADER* h = nullptr;
    uint8_t* pixels = nullptr;
    if (FAILED(s.GetSample(&h, &pixels, nullptr))) return -1;
    vx::picture::CVxBitmap frame;
    if (!frame.Attach(*h, pixels)) return -1;
    rgb.CreateUncleared(frame.width(), frame.height(), 32);
    vx::picture::convertInto(frame, rgb);
    const LONG row = s.IsTopDown() ? rgb.height() - 1 - rgb.height() / 2 : rgb.height() / 2;
    long n = 0;
    for (int bit = 0; bit < 16 && 40 * bit + 20 < rgb.width(); ++bit)
        if (rgb.line(row)[size_t(40 * bit + 20) * 4 + 1] > 128) n |= 1L << bit;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: media_bench FILE LETTER < frame-list\n");
        return 2;
    }
    std::vector<long> frames;
    for (long n; std::cin >> n;) frames.push_back(n);
    vx::source::CVxVideoSource source;
    auto start = Clock::now();
    if (FAILED(source.Open(argv[1], argv[2], 0, 40000))) {
        std::printf("{\"error\": \"cannot open\"}\n");
        return 1;
    }
    const double openSeconds = seconds(start);
    vx::picture::CVxBitmap rgb;
    long wrong = 0;
    // Only the access is timed (seek and the frame handed out, in its own
    // format); reading the number back converts again and is not ours to count.
    double randomSeconds = 0;
    for (long n : frames) {
        start = Clock::now();
        BITMAPINFOHEADER* h;
        uint8_t* pixels;
        const bool ok =
            SUCCEEDED(source.SeekTo(LONG(n))) && SUCCEEDED(source.GetSample(&h, &pixels, nullptr));
        randomSeconds += seconds(start);
        if (!ok || frameNumber(source, rgb) != n) ++wrong;
    }
    // Sequential: every frame in order, handed out (not converted).
    const LONG count = source.GetFrameCount();
    start = Clock::now();
    BITMAPINFOHEADER* h;
    uint8_t* pixels;
    for (LONG n = 0; n < count; ++n)
        if (SUCCEEDED(source.SeekTo(n))) (void)source.GetSample(&h, &pixels, nullptr);
    const double sequentialSeconds = seconds(start);
    std::printf(
        "{\"open_ms\": %.1f, \"random_fps\": %.1f, \"wrong\": %ld, \"checked\": %zu, "
        "\"sequential_fps\": %.1f}\n",
        openSeconds * 1000, double(frames.size()) / randomSeconds, wrong, frames.size(),
        double(count) / sequentialSeconds);
    return 0;
}
