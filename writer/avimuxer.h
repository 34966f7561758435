// A writer of RIFF AVI files: AVI 1.0 with its idx1 index, and OpenDML
// (AVIX extensions with a super index and standard indexes per stream) once
// the first RIFF list would grow past a limit (1 GiB unless set otherwise).
//
// The headers go out before the first chunk with placeholder sizes that run
// to the end of the file, so a file whose writer dies in the middle still
// holds every chunk written before; closing writes the true sizes, lengths
// and indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avifile.h"
#include "vx/com.h"
#include "vx/mediaresults.h"
#include "vx/unique.h"

namespace vx::writer {

using source::avi::fourcc;
using source::avi::StreamHeader;

struct MuxStream {
    StreamHeader header;          // lengths and buffer sizes are filled in by the muxer
    std::vector<uint8_t> format;  // "strf": for video a BITMAPINFOHEADER and its colour table
    std::string name;             // "strn"; none when empty
    bool stamp = false;           // a text stream that gets the stamp of stream 0 at close
};

class AviMuxer {
public:
    static constexpr uint64_t kDefaultRiffLimit = uint64_t(1) << 30;

    AviMuxer() = default;
    ~AviMuxer();
    AviMuxer(const AviMuxer&) = delete;
    AviMuxer& operator=(const AviMuxer&) = delete;

    // Creates (or empties) the file. S_OK or AVIERR_FILEOPEN.
    HRESULT create(const std::string& path, uint64_t riffLimit = kDefaultRiffLimit);
    bool isOpen() const { return m_file != nullptr; }
    // The file it writes (a symbolic link's target); empty when none is open.
    const std::string& target() const { return m_target; }
    // OpenDML indexes also for a file that stays within one RIFF list.
    void setOpenDmlIndex(bool always) { m_alwaysOpenDml = always; }

    // Streams are added, and their formats set, before the first chunk.
    int addStream(MuxStream stream);
    MuxStream& stream(int index) { return m_streams[size_t(index)].setup; }
    // A text stream holding the stamp that marks the file as one of ours.
    int addStampStream();

    // Appends one chunk of a stream. S_OK, or AVIERR_FILEWRITE when the file
    // cannot take it (the chunks written before stay readable).
    HRESULT write(int index, const void* data, size_t size, bool key);
    // Writes the indexes and true sizes and closes the file.
    HRESULT close();

    uint32_t chunkCount(int index) const { return m_streams[size_t(index)].count; }
    int riffCount() const { return int(m_segments.size()); }

private:
    struct IndexEntry {
        uint64_t offset;  // of the chunk header
        uint32_t size;
        bool key;
    };
    struct StreamState {
        MuxStream setup;
        uint32_t chunkId = 0;
        uint32_t count = 0;
        uint32_t largest = 0;
        uint64_t headerPos = 0;           // of the "strh" data
        uint64_t indexPos = 0;            // of the JUNK chunk that keeps room for the super index
        std::vector<IndexEntry> segment;  // chunks of the current RIFF list
        std::vector<IndexEntry> first;    // chunks of the first RIFF list (for idx1)
        struct SuperEntry {
            uint64_t offset;
            uint32_t size, duration;
        };
        std::vector<SuperEntry> superIndex;
    };
    struct Segment {
        uint64_t riffPos, moviPos;  // of the "RIFF" and the "LIST" words
    };

    HRESULT writeHeaders();
    HRESULT startSegment(bool first);
    HRESULT endSegment(bool last);
    HRESULT writeChunk(uint32_t id, const void* data, size_t size);
    bool append(const std::vector<uint8_t>& bytes);
    bool putAt(uint64_t pos, const void* data, size_t size);
    bool put32At(uint64_t pos, uint32_t v);
    // The size of the chunk or list whose header is at 'header' and which ends at 'end'.
    bool patchSize(uint64_t header, uint64_t end);

    // The file is written without a buffer of our own: every chunk reaches the
    // system when write returns, so a writer that is killed loses nothing of it.
    // The file under its temporary name until it takes its target's place.
    struct Descriptor {
        UniqueFd fd;
        std::string temp;  // removed with the descriptor unless placed
        ~Descriptor();
    };
    bool place();
    std::unique_ptr<Descriptor> m_file;
    std::string m_target;  // the file it replaces (a link's target)
    bool m_placed = false;
    uint64_t m_pos = 0;  // the end of the file
    uint64_t m_riffLimit = kDefaultRiffLimit;
    std::vector<StreamState> m_streams;
    std::vector<Segment> m_segments;
    bool m_headersWritten = false;
    bool m_failed = false;
    bool m_alwaysOpenDml = false;
    uint64_t m_avihPos = 0, m_dmlhPos = 0;
};

}  // namespace vx::writer
