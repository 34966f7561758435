// Our side of the writer benchmarks; bench/writer.py runs it beside the ffmpeg
// program and prints the ratios. Each line is one JSON record:
//   writer_bench raw FILE WIDTH HEIGHT FRAMES         uncompressed frames, and a plain write of the
//   same bytes writer_bench codec FILE CODE SOURCE.bgra W H N     frames of a raw BGRA file through
//   a compressor writer_bench append FILE SOURCE.avi W H N          AVIWriteAppendVideo of a whole
//   N-frame file, through the control
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "aviwriter.h"
#include "bitmap.h"
#include "typelib.h"
#include "vx/comptr.h"
#include "vx/msgwin.h"
#include "vx/vxavi.h"

namespace {

using bench::i4;
using bench::text;

using Clock = std::chrono::steady_clock;
using vx::picture::CVxBitmap;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

uint32_t code(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

int raw(const std::string& file, LONG w, LONG h, int frames) {
    CVxBitmap b;
    b.Create(w, h, 32);
    for (size_t i = 0; i < b.memorySize(); ++i) b.pixels()[i] = uint8_t(i * 7);
    double ours = 1e9, plain = 1e9;
    for (int run = 0; run < 5; ++run) {
        // Each run starts without the file, so that freeing the last run's blocks is not timed.
        ::unlink(file.c_str());
        // Ours: the writer with uncompressed output, file closed (indexes written).
        auto t = Clock::now();
        {
            vx::writer::CVxAVIWriterVfw writer;
            writer.CompressorVars().fccHandler = code("DIB ");
            writer.CompressorVars().lKey = 0;
            if (FAILED(writer.Open(file, w, h, 1, 25))) return 1;
            for (int n = 0; n < frames; ++n)
                if (FAILED(writer.AppendFrame(&b))) return 2;
            if (FAILED(writer.Close())) return 3;
        }
        ours = std::min(ours, since(t));
        // The limit: the same bytes written in one sequence of frame-sized writes.
        ::unlink(file.c_str());
        t = Clock::now();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int n = 0; n < frames; ++n)
            if (::write(fd, b.pixels(), b.memorySize()) != ssize_t(b.memorySize())) return 4;
        ::close(fd);
        plain = std::min(plain, since(t));
    }
    const double mb = double(b.memorySize()) * frames / 1e6;
    std::printf("{\"ours_mb_s\": %.1f, \"plain_mb_s\": %.1f}\n", mb / ours, mb / plain);
    return 0;
}

int codec(const std::string& file, const char* fcc, const std::string& source, LONG w, LONG h,
          int frames) {
    std::ifstream in(source, std::ios::binary);
    std::vector<CVxBitmap> pictures(static_cast<size_t>(frames));
    std::vector<uint8_t> row(size_t(w) * 4);
    for (CVxBitmap& b : pictures) {
        b.Create(w, h, 32);
        for (LONG y = 0; y < h; ++y) {
            in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
            std::memcpy(b.line(y), row.data(), row.size());
        }
    }
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t = Clock::now();
        vx::writer::CVxAVIWriterVfw writer;
        writer.CompressorVars().fccHandler = code(fcc);
        writer.CompressorVars().lKey = 25;
        if (FAILED(writer.Open(file, w, h, 1, 25))) return 1;
        for (CVxBitmap& b : pictures)
            if (FAILED(writer.AppendFrame(&b))) return 2;
        if (FAILED(writer.Close())) return 3;
        best = std::min(best, since(t));
    }
    std::printf("{\"fps\": %.1f}\n", frames / best);
    return 0;
}

LONG call(IDispatch* d, const char16_t* name, std::vector<VARIANT> args,
          WORD flags = DISPATCH_METHOD) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                  UINT(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    VARIANT r;
    VariantInit(&r);
    d->Invoke(id, IID_NULL, 0, flags, &dp, &r, nullptr, nullptr);
    for (VARIANT& v : reversed) VariantClear(&v);
    return r.vt == VT_I4 ? r.lVal : 0;
}

int append(const std::string& file, const std::string& source, LONG w, LONG h, int frames) {
    IClassFactory* factory = nullptr;
    IDispatch* d = nullptr;
    if (FAILED(Constructor(reinterpret_cast<void**>(&factory), &vx::typelib::library().controlClsid,
                           &IID_IClassFactory, 0)))
        return 1;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d));
    factory->Release();
    if (!d) return 1;
    call(d, u"AVIWriteCurrentCompressorFCC", {text("DIB ")}, DISPATCH_PROPERTYPUT);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        if (call(d, u"AVIWriteOpen", {text(file), i4(w), i4(h), i4(1), i4(25)}) != 0) return 2;
        const auto t = Clock::now();
        if (call(d, u"AVIWriteAppendVideo",
                 {text(source), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(0), i4(100), i4(0),
                  i4(0)}) != 0)
            return 3;
        // The writer stays busy (-2) until the timer has seen the worker end.
        LONG closed;
        while ((closed = call(d, u"AVIWriteClose", {})) == -2) PumpMessages(1);
        best = std::min(best, since(t));
        if (closed != 0) return 4;
    }
    d->Release();
    std::printf("{\"fps\": %.1f}\n", frames / best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "raw" && argc == 6)
        return raw(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (what == "codec" && argc == 8)
        return codec(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]),
                     std::atoi(argv[7]));
    if (what == "append" && argc == 7)
        return append(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    std::fprintf(stderr, "usage: see the head of writer_bench.cpp\n");
    return 64;
}
