// A reader of RIFF AVI files: the headers of the streams, the INFO texts and
// one frame table per stream from the OpenDML indexes, the idx1 index, or a
// scan of the movi lists when neither is there. Everything read from the file
// is checked against the file's size before it is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avifile.h"
#include "vx/inputfile.h"

namespace vx::source::avi {

struct Chunk {
    uint64_t offset = 0;  // of the data, past the chunk header
    uint32_t size = 0;
    bool key = false;
    bool damaged = false;  // its size cannot be right: it is never read
};

// A palette change ("##pc"): it applies from the data chunk with this number on.
struct PaletteChange {
    size_t firstChunk = 0;
    Chunk chunk;
};

struct Stream {
    StreamHeader header;
    std::vector<uint8_t> format;  // "strf": a BITMAPINFOHEADER and what follows it, for video
    std::string name;             // "strn"
    std::vector<Chunk> chunks;    // every data chunk in order
    std::vector<PaletteChange> paletteChanges;  // in file order
};

// What RiffFile throws for a file that is no AVI file at all (or none it can
// read), as against an AVI file that is damaged (std::runtime_error).
class NotAviFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RiffFile {
public:
    // Reads the structure of a file; throws std::runtime_error for a file that
    // is not an AVI file or whose structure is damaged beyond use.
    explicit RiffFile(const std::string& path);
    ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    const std::vector<Stream>& streams() const { return m_streams; }
    // The INFO texts by chunk id ("ICOP", "INAM", ...).
    const std::map<uint32_t, std::string>& info() const { return m_info; }
    // Reads a chunk's data; false when the file is shorter than the index
    // says, or the chunk's own header gives another size.
    bool read(const Chunk& chunk, std::vector<uint8_t>& out);
    // Reads at most the first 'limit' bytes of a chunk's data.
    bool readPrefix(const Chunk& chunk, size_t limit, std::vector<uint8_t>& out);
    // Reads a chunk's data as 'rows' rows of 'stride' bytes, the first
    // 'rowBytes' of row r going to row(r) and the rest of it nowhere: the
    // file's bytes land in their place without a copy between. False as read
    // is false, or when the chunk is shorter than the rows.
    bool readRows(const Chunk& chunk, size_t stride, size_t rowBytes, size_t rows,
                  const std::function<uint8_t*(size_t)>& row);
    uint64_t fileSize() const { return m_size; }

    // Reads the structure of bytes in memory (for the fuzz target).
    static std::unique_ptr<RiffFile> fromBytes(const uint8_t* data, size_t size);

private:
    RiffFile() = default;
    void parse();
    void parseList(uint64_t begin, uint64_t end, uint32_t listType, int depth);
    void parseIdx1(uint64_t begin, uint64_t size);
    void parseSuperIndex(Stream& stream, uint64_t begin, uint64_t size);
    void parseStandardIndex(Stream& stream, uint64_t begin, uint64_t size);
    void scanMovi(uint64_t begin, uint64_t end, int depth);
    // Whether a chunk header can start at 'pos' (any id of letters and
    // digits; with 'sizeFits', the id of a data chunk, a list, an index or
    // filler and a size that ends before 'end'), and where the next chunk
    // after 'from' is that has such a header and a chunk after it.
    bool plausibleHeader(uint64_t pos, uint64_t end, bool sizeFits);
    uint64_t nextPlausibleHeader(uint64_t from, uint64_t end);
    bool readAt(uint64_t offset, void* out, size_t n);
    // Whether the chunk lies in the file and its own header agrees with the index.
    bool chunkReadable(const Chunk& chunk);

    UniqueFile m_file;
    std::vector<uint8_t> m_memory;  // fromBytes only
    uint64_t m_size = 0;
    std::vector<Stream> m_streams;
    std::map<uint32_t, std::string> m_info;
    std::vector<std::pair<uint64_t, uint64_t>> m_movi;  // data ranges of the movi lists
    uint64_t m_moviBase = 0;                            // where the first "movi" word lies
    bool m_haveOpenDmlIndex = false;
    uint64_t m_idx1Begin = 0, m_idx1Size = 0;
    bool m_idx1Cut = false;  // the file ends inside it
    int m_currentStream = -1;
};

}  // namespace vx::source::avi
