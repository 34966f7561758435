// Opens a numbered image sequence through the video source and decodes its
// frames: prints one JSON line with the scan's file probes and times.
//     sequence_bench PATTERN [RANDOM_FRAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "videosource.h"

namespace {

// Seconds elapsed on the steady clock since start, as a double, so sub-millisecond times keep
// their fraction.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sequence_bench PATTERN [RANDOM_FRAMES]\n");
        return 2;
    }
    // With no second argument, 500 random seeks are timed.
    const int randomFrames = argc > 2 ? std::atoi(argv[2]) : 500;
    vx::source::CVxVideoSource source;
    auto start = std::chrono::steady_clock::now();
    if (FAILED(source.Open(argv[1], "B", 0, 40000))) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    // This time covers Open alone, before any frame is decoded.
    const double openSeconds = secondsSince(start);
    const LONG frames = source.GetFrameCount();

    start = std::chrono::steady_clock::now();
    // Every frame is decoded once, in order from 0; any failed seek ends the run with status 1.
    for (LONG n = 0; n < frames; ++n)
        if (FAILED(source.SeekTo(n))) return 1;
    const double sequentialSeconds = secondsSince(start);

    // The fixed seed gives the same frame order on every run, so random timings compare across
    // runs.
    std::mt19937 random(42);
    std::uniform_int_distribution<LONG> pick(0, frames - 1);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < randomFrames; ++i)
        if (FAILED(source.SeekTo(pick(random)))) return 1;
    const double randomSeconds = secondsSince(start);

    // Per-frame times are total seconds × 1000 / count: 2 s over 400 frames prints 5.0000.
    std::printf(
        "{\"frames\": %d, \"probes\": %llu, \"open_ms\": %.3f, \"sequential_ms_per_frame\": %.4f, "
        "\"random_ms_per_frame\": %.4f}\n",
        int(frames), static_cast<unsigned long long>(source.fileProbes()), openSeconds * 1000,
        sequentialSeconds * 1000 / frames, randomSeconds * 1000 / randomFrames);
    return 0;
}
