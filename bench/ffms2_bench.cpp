// The FFMS2 peer of media_bench: indexes FILE, decodes with THREADS threads
// (0, the default, lets FFMS2 choose one per core), reads the frames listed on
// standard input as BGRA and reads each frame's number from the block pattern
// of bench/media.py. Prints one JSON line like media_bench: open (index) time,
// random rate and wrong frames, and the sequential rate with its wrong frames.
//     ffms2_bench FILE [THREADS] < frame-list
#include <ffms.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long frameNumber(const FFMS_Frame* f) {
    if (!f) return -1;
    const uint8_t* row = f->Data[0] + size_t(f->EncodedHeight / 2) * size_t(f->Linesize[0]);
    long n = 0;
    for (int bit = 0; bit < 16 && 40 * bit + 20 < f->EncodedWidth; ++bit)
        if (row[size_t(40 * bit + 20) * 4 + 1] > 128) n |= 1L << bit;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ffms2_bench FILE [THREADS] < frame-list\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    std::vector<long> frames;
    for (long n; std::cin >> n;) frames.push_back(n);
    FFMS_Init(0, 0);
    char message[1024];
    FFMS_ErrorInfo error{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof message, message};
    auto start = Clock::now();
    FFMS_Indexer* indexer = FFMS_CreateIndexer(argv[1], &error);
    FFMS_Index* index = indexer ? FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error) : nullptr;
    if (!index) {
        std::printf("{\"error\": \"index\"}\n");
        return 1;
    }
    const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error);
    FFMS_VideoSource* video =
        FFMS_CreateVideoSource(argv[1], track, index, threads, FFMS_SEEK_NORMAL, &error);
    const double openSeconds = seconds(start);
    if (!video) {
        std::printf("{\"error\": \"video source\"}\n");
        return 1;
    }
    const FFMS_Frame* first = FFMS_GetFrame(video, 0, &error);
    if (!first) {
        std::printf("{\"error\": \"first frame\"}\n");
        return 1;
    }
    const int formats[] = {av_get_pix_fmt("bgra"), -1};
    FFMS_SetOutputFormatV2(video, formats, first->EncodedWidth, first->EncodedHeight,
                           FFMS_RESIZER_POINT, &error);
    long wrong = 0;
    start = Clock::now();
    for (long n : frames)
        if (frameNumber(FFMS_GetFrame(video, int(n), &error)) != n) ++wrong;
    const double randomSeconds = seconds(start);
    const int count = FFMS_GetVideoProperties(video)->NumFrames;
    start = Clock::now();
    long sequentialWrong = 0;
    for (int n = 0; n < count; ++n)
        if (frameNumber(FFMS_GetFrame(video, n, &error)) != n) ++sequentialWrong;
    const double sequentialSeconds = seconds(start);
    std::printf(
        "{\"open_ms\": %.1f, \"random_fps\": %.1f, \"wrong\": %ld, \"checked\": %zu, "
        "\"sequential_fps\": %.1f, \"sequential_wrong\": %ld, \"frames\": %d, "
        "\"threads\": %d}\n",
        openSeconds * 1000, double(frames.size()) / randomSeconds, wrong, frames.size(),
        double(count) / sequentialSeconds, sequentialWrong, count, threads);
    FFMS_DestroyVideoSource(video);
    FFMS_DestroyIndex(index);
    return 0;
}
