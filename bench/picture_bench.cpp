// Our side of the picture benchmarks: each member called through the automation
// interface on a 1920 × 1080 picture, plus libjpeg-turbo called directly on the
// same pixels. bench/pictures.py runs this beside Pillow and OpenCV.
//
//   picture_bench --source=FILE.bgrx --out=DIR [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "bitmap.h"
#include "deinterlace.h"
#include "typelib.h"
#include "vx/comptr.h"
#include "vx/vxavi.h"

namespace {

using bench::i4;
using bench::text;

// The picture size is fixed here; setup rejects any source file that is not exactly kWidth ×
// kHeight × 4 bytes, and every benchmark reports throughput against that size.
constexpr LONG kWidth = 1920, kHeight = 1080;
// gOut defaults to /tmp when --out is not given; every output file is written into this folder and
// overwritten on each iteration.
std::string gSource, gOut = "/tmp";
// gControl, gPicture and gOther are filled once by setup before any benchmark runs, and all the
// benchmarks share them.
IDispatch* gControl = nullptr;
IUnknown* gPicture = nullptr;
IUnknown* gOther = nullptr;

// call never clears VT_UNKNOWN arguments, so passing a global picture through obj leaves its
// reference count unchanged across iterations.
VARIANT obj(IUnknown* p) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_UNKNOWN;
    r.punkVal = p;
    return r;  // borrowed: not released after the call
}

// Calls a member by identifier with arguments in natural order; picture results are released.
LONG call(DISPID id, std::vector<VARIANT> args) {
    // IDispatch::Invoke takes its arguments last-first, so the natural-order list is reversed
    // before it goes into DISPPARAMS.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, UINT(reversed.size()), 0};
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = gControl->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    // Only string arguments are freed after the call; borrowed objects and by-reference pointers
    // are left for the caller.
    for (auto& v : reversed)
        if (v.vt == VT_BSTR) VariantClear(&v);
    // A failed Invoke gives -999, which keeps it apart from the -1 returned for an unexpected
    // result type.
    if (FAILED(hr)) return -999;
    // An integer result is returned as is, a non-null object result becomes 0, and anything else
    // becomes -1; for example, a returned picture gives 0.
    LONG result = r.vt == VT_I4 ? r.lVal : (r.vt == VT_UNKNOWN && r.punkVal ? 0 : -1);
    // Clearing the result releases any picture the member returned, so new pictures do not pile up
    // across iterations.
    VariantClear(&r);
    return result;
}

void setup() {
    IClassFactory* factory = nullptr;
    Constructor(reinterpret_cast<void**>(&factory), &vx::typelib::library().controlClsid,
                &IID_IClassFactory, 0);
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&gControl));
    factory->Release();
    std::ifstream in(gSource, std::ios::binary);
    std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), {});
    // The file must hold exactly 1920 × 1080 × 4 = 8,294,400 bytes.
    if (pixels.size() != size_t(kWidth) * kHeight * 4) {
        std::fprintf(stderr, "picture_bench: %s must hold 1920 x 1080 BGRX pixels\n",
                     gSource.c_str());
        std::exit(2);
    }
    // Both pictures are built from the same pixels: gPicture is a plain copy and gOther has every
    // byte inverted, so 200 becomes 55, which gives the blend two different inputs.
    for (IUnknown** target : {&gPicture, &gOther}) {
        vx::picture::CVxBitmap b;
        b.Create(kWidth, kHeight, 32);
        for (LONG y = 0; y < kHeight; ++y) {
            // Rows are copied one at a time through line(y), so the bitmap's own row addressing
            // decides where each source row lands.
            uint8_t* row = b.line(y);
            std::memcpy(row, pixels.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
            if (target == &gOther)
                for (LONG x = 0; x < kWidth * 4; ++x) row[x] = uint8_t(255 - row[x]);
        }
        *target = b.ToPicture();
    }
}

void report(benchmark::State& state) {
    // Throughput always counts the 8,294,400 input bytes per iteration, whatever the size of the
    // output, so results compare across benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ResizeBilinear(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            call(43, {obj(gPicture), i4(960), i4(540), i4(0), i4(0), i4(0), i4(0), i4(1), i4(0)}));
    report(state);
}
void BM_Gamma(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(call(57, {obj(gPicture), i4(2), i4(50)}));
    report(state);
}
void BM_AlphaBlend(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(call(45, {obj(gPicture), obj(gOther), i4(0), i4(0), i4(0), i4(0),
                                           i4(0), i4(0), i4(0), i4(0), i4(128)}));
    report(state);
}
void BM_SaveJpeg(benchmark::State& state) {
    std::string f = gOut + "/ours.jpg";
    for (auto _ : state)
        benchmark::DoNotOptimize(call(35, {obj(gPicture), text(f), i4(90), i4(0), i4(72), i4(0)}));
    report(state);
}
void BM_SavePng(benchmark::State& state) {
    std::string f = gOut + "/ours.png";
    for (auto _ : state) benchmark::DoNotOptimize(call(38, {obj(gPicture), text(f)}));
    report(state);
}
void BM_SaveTiffLzw(benchmark::State& state) {
    std::string f = gOut + "/ours.tif";
    for (auto _ : state)
        benchmark::DoNotOptimize(call(36, {obj(gPicture), text(f), i4(2), i4(0), i4(72)}));
    report(state);
}

// libjpeg-turbo on the same BGRX rows, written to a file the same way.
void BM_JpegDirect(benchmark::State& state) {
    vx::picture::CVxBitmap b;
    // The pixels are loaded once outside the timed loop, so only the compression and the file
    // write are measured.
    b.LoadFromPicture(gPicture, false);
    std::string f = gOut + "/direct.jpg";
    for (auto _ : state) {
        FILE* out = std::fopen(f.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        // This libjpeg-turbo extension reads the 4-byte BGRX rows directly, with no colour
        // conversion in this code.
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        // Quality 90 matches the 90 that BM_SaveJpeg passes to the member.
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // Each jpeg_write_scanlines call advances next_scanline by one row, which ends the loop
        // after 1080 rows.
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = b.line(LONG(cinfo.next_scanline));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
    }
    report(state);
}

// The deinterlacers themselves on a loaded frame (field bitmaps kept between runs).
template <int Mode>
void BM_Deinterlace(benchmark::State& state) {
    vx::picture::CVxBitmap frame;
    // Mode is a template argument, so each instantiation runs exactly one deinterlacer on this
    // frame.
    frame.LoadFromPicture(gPicture, false);
    for (auto _ : state) {
        if (Mode == 1) vx::picture::deinterlaceBob(frame, 0, 0);
        if (Mode == 2) vx::picture::deinterlaceWeave(frame, 600, 300, 25);
        if (Mode == 3) vx::picture::deinterlaceSimple(frame);
        // ClobberMemory stops the compiler from discarding the deinterlacer's writes to memory.
        benchmark::ClobberMemory();
    }
    report(state);
}

// The same through the member, with its picture load and two new field pictures.
void BM_PictureDeinterlaceBob(benchmark::State& state) {
    for (auto _ : state) {
        IUnknown* f1 = nullptr;
        IUnknown* f2 = nullptr;
        VARIANT a, b;
        VariantInit(&a);
        VariantInit(&b);
        // The member writes its two new field pictures through these pointers; releasing them each
        // iteration resets f1 and f2 to empty for the next run.
        a.vt = b.vt = VT_UNKNOWN | VT_BYREF;
        a.ppunkVal = &f1;
        b.ppunkVal = &f2;
        benchmark::DoNotOptimize(call(61, {obj(gPicture), a, b, i4(1)}));
        if (f1) f1->Release();
        if (f2) f2->Release();
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_ResizeBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gamma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTiffLzw)->Unit(benchmark::kMillisecond);
// Name replaces the template's generated name, so the output shows BM_DeinterlaceBob,
// BM_DeinterlaceWeave and BM_DeinterlaceSimple.
BENCHMARK_TEMPLATE(BM_Deinterlace, 1)->Name("BM_DeinterlaceBob")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Deinterlace, 2)->Name("BM_DeinterlaceWeave")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Deinterlace, 3)->Name("BM_DeinterlaceSimple")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureDeinterlaceBob)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    // The two flags of this program are taken out here; argv[0] does not match either one, so it
    // stays first in rest, where Google Benchmark expects the program name.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // rfind with position 0 tests for a prefix, and substr(9) or substr(6) cuts off
        // "--source=" or "--out=".
        if (a.rfind("--source=", 0) == 0)
            gSource = a.substr(9);
        else if (a.rfind("--out=", 0) == 0)
            gOut = a.substr(6);
        else
            rest.push_back(argv[i]);
    }
    if (gSource.empty()) {
        std::fprintf(stderr,
                     "usage: picture_bench --source=FILE.bgrx [--out=DIR] [benchmark flags]\n");
        return 2;
    }
    // setup runs before the benchmarks, so loading the pixels and building the pictures stay
    // outside every timing.
    setup();
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
