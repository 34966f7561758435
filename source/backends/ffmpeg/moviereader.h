// The movie reader: one frame at a time from QuickTime and MPEG-4 movies
// (source kind 5, order letter "Q"). The source holds one reader made by
// CreateMovieReader and never reads the movie itself.
#pragma once

#include <memory>
#include <string>

#include "videosource.h"

namespace vx::source {

class CVxMovieReader {
public:
    virtual ~CVxMovieReader() = default;
    // Prepares the reader; the window is where a reader that needs one draws.
    virtual bool Initialize(HWND window) = 0;
    virtual bool Open(const std::string& fileName) = 0;
    virtual bool Seek(LONG frame) = 0;
    virtual bool HasMovie() const = 0;
    virtual LONG GetWidth() const = 0;
    virtual LONG GetHeight() const = 0;
    virtual LONG GetFrameCount() const = 0;
    virtual float GetFrameRate() const = 0;
    // The picture of the last successful Seek: header with colour table, and rows.
    virtual BITMAPINFOHEADER* GetHeader() const = 0;
    virtual uint8_t* GetPixels() const = 0;
};

// A new reader, or none when memory runs out.
std::unique_ptr<CVxMovieReader> CreateMovieReader();

[[nodiscard]] HRESULT openMovie(CVxVideoSource& source, std::unique_ptr<Backend>& out);

}  // namespace vx::source
