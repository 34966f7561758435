// The grabber of the libav back-ends: it holds exactly one decoded frame,
// steps to the next one or repositions on request, and keeps the flags and
// sample times the seek rules of the back-ends read.
//
// Packets travel from the splitter through the flag grabber (which notes their
// discontinuity, preroll and sync-point flags) into a decoder (libavcodec, or
// the Bayer converter for raw camera frames), and the decoded pictures into the
// sample grabber. Sample times are 100-ns units counted from the picture the
// last seek positioned on (its start time is 0 when the seek was exact), as a
// seekable media graph stamps them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "backgroundtask.h"
#include "libav.h"
#include "splitter.h"
#include "vx/gdi.h"

namespace vx::source {

// Pixel formats of the grabber's media type check: the high digit RGB (1) or
// YUV (2), the low digit bytes per pixel.
enum PixelFormatCode : LONG {
    kPixelRgb8 = 0x11,
    kPixelRgb555 = 0x12,
    kPixelRgb24 = 0x13,
    kPixelRgb32 = 0x14,
    kPixelYuy2 = 0x22,
};

// What the grabber learnt of the stream when it connected.
struct StreamDescription {
    LONG width = 0, height = 0;
    LONG rate = 0, scale = 0;  // frames per 10^7 units: 10^7 : average frame time, reduced
    LONG pixelFormat = 0;
    LONG interlaced = 0;  // one field per sample
};

// Rate : scale of a frame duration in 100-ns units: 10^7 : duration, reduced.
void setRateFromDuration(StreamDescription& description, int64_t frameDuration);

// A decoder between the flag grabber and the sample grabber.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // libavcodec's send/receive contract; a null packet drains.
    virtual int send(const AVPacket* packet) = 0;
    virtual int receive(AVFrame* frame) = 0;
    virtual void flush() = 0;
    // Whether the pictures of the next packets may be passed over when no
    // other picture refers to them (they are then neither decoded nor shown).
    virtual void skipUnreferenced(bool) {}
    // How many pictures decoded after one may come out before it.
    virtual int reorderDepth() const { return 0; }
};

// Makes the decoder of the splitter's stream: libavcodec's, or the Bayer
// converter for frames labelled VXB8. None when nothing can decode it.
std::unique_ptr<FrameDecoder> makeDecoder(const MediaSplitter& splitter);

// Notes the flags of the compressed packets that pass on to the decoder. The
// back-end clears them before every seek; they are only ever set here.
class CVxFlagGrabber {
public:
    void Transform(const AVPacket& packet, bool firstAfterSeek);
    void clear() { discontinuitySeen = prerollSeen = syncPointSeen = false; }

    bool discontinuitySeen = false;  // a packet after a seek, or one marked corrupt
    bool prerollSeen = false;        // a packet to decode but never to show
    bool syncPointSeen = false;      // a key packet
};

class CVxSampleGrabber {
public:
    CVxSampleGrabber(MediaSplitter& splitter, std::unique_ptr<FrameDecoder> decoder)
        : m_splitter(splitter), m_decoder(std::move(decoder)) {}

    // The media type check: YUY2 for YUV sources when 'yuy2' is offered and
    // the width is even, else 32-bit RGB. Fills the stream description.
    HRESULT connect(bool yuy2);
    const StreamDescription& description() const { return m_description; }
    // Frame numbers (true) or 100-ns media time (false) for SeekAndWait.
    void setTimeFormat(bool frames) { m_frameFormat = frames; }
    void setFlagGrabber(CVxFlagGrabber* flags) {
        settle();
        m_flagGrabber = flags;
    }
    // Waits until the decoder has stopped working ahead. Whoever reads the
    // splitter's demuxer besides the grabber calls it first.
    void settle() { m_ahead.wait(); }

    // Repositions to the frame (or time) and holds the first picture shown
    // from there; S_OK also when that picture is a later one (the preroll-
    // discontinuity flag then says the one asked for could not be shown).
    HRESULT SeekAndWait(int64_t position);
    // Lets the held picture go and holds the next one; 'skip' says its pixels
    // are not wanted (intermediate frames are never converted).
    void Step(bool skip);

    // The held sample.
    bool holds() const { return m_held >= 0; }
    LONG heldFrame() const { return m_held; }
    int64_t sampleStart() const { return m_start; }
    int64_t sampleStop() const { return m_stop; }
    // The stream time (100 ns from the first picture) at which sample times are 0.
    int64_t segmentStart() const { return m_segmentStart; }
    // Whether the frame is known never to come: the index says its picture
    // lost data, or decoding from before its key picture found it not whole.
    bool knownMissing(LONG frame);
    bool discontinuity() const { return m_discontinuity; }
    bool prerollDiscontinuity() const { return m_prerollDiscontinuity; }
    bool endOfStream() const { return m_endOfStream; }
    // The held picture as a packed DIB (converted on first use); null when none.
    // 'rgb32': YUY2 pictures may come converted to 32 bits.
    BITMAPINFOHEADER* header(bool rgb32 = false);
    // The held picture straight into the caller's memory, as header()'s DIB
    // would give it; E_NOTIMPL for pictures that go by the DIB, E_FAIL when
    // none is held.
    HRESULT pixelsInto(const PixelTarget& target, bool rgb32);
    // Its pixels, once header() has made it.
    uint8_t* pixels() { return m_held >= 0 && m_dibFrame == m_held ? m_dib.data() + 40 : nullptr; }

private:
    libav::DibFormat dibFormat(bool rgb32) const;
    bool noKeyBetween(LONG from, LONG to) const;
    // The frame up to which every picture that came out is settled (shown
    // or not): the pictures held back come later.
    LONG settledThrough() const;
    // Whether a request for the frame decodes on from where the decoder stands.
    bool goesOnTo(LONG frame) const;
    bool fetch(LONG frame, LONG& got);
    // Decodes to the frame's picture, or the first later one that comes ('got' says which).
    bool showFirstFrom(LONG frame, LONG& got);
    // Decodes from a key packet to the frame (or the first later one that
    // comes); 'candidate' carries the picture of the frame a run that began at
    // a recovery point gave, until a run from an earlier start gives the same.
    enum class Run { kNothing, kLater, kFound, kUnconfirmed };
    Run decodeFrom(size_t keyPacket, LONG frame, LONG& found, libav::Frame& candidate);
    void reposition(size_t keyPacket);
    // Drops the pictures of a run not known to be right from the recent ones.
    void forgetUnconfirmed();
    bool decodeOnward(LONG frame, LONG& got, CVxFlagGrabber* flags);
    bool takePictures(LONG frame, LONG& got);
    bool drainPictures(LONG frame, LONG& got);
    using Pictures = std::map<LONG, libav::Frame>;  // by frame
    void remember(LONG frame, const AVFrame& picture);
    // The frames a picture that came out makes ready (itself and those that
    // waited for it), by whether the pictures they are made from are whole;
    // they are remembered.
    Pictures placeMpegPicture(LONG frame, bool whole);
    Pictures placePicture(LONG frame, bool whole);
    // Lets go of the pictures held back but the last 'keep'.
    Pictures releasePictures(size_t keep);
    libav::Frame copyOfDecoded() const;
    // A picture of this run came out not whole: where nothing an earlier
    // start could give was missed, its frame is known never to come.
    void notWhole(LONG frame);
    void hold(LONG frame, bool seek);
    void decodeAhead();

    MediaSplitter& m_splitter;
    std::unique_ptr<FrameDecoder> m_decoder;
    CVxFlagGrabber* m_flagGrabber = nullptr;
    StreamDescription m_description;
    bool m_yuy2 = false;
    bool m_frameFormat = true;

    libav::Packet m_packet;
    libav::Frame m_decoded;
    libav::Scaler m_scaler;
    bool m_decoderLive = false;  // the decoder continues where it stopped
    // The decoder met damage since it was made: what it keeps past a flush
    // (its reordering depth, grown for a garbled picture) could place later
    // pictures wrongly, so the next run starts with a new one.
    bool m_decoderSpoilt = false;
    bool m_afterSeek = false;      // the next packet is the first after a reposition
    bool m_awaitingKey = false;    // no key packet read since the reposition
    bool m_packetPending = false;  // m_packet was read but the decoder has not taken it yet
    int m_received = 0;            // what the decoder answered when last asked for a picture
    LONG m_lastDecoded = -1;       // the frame of the last picture that came out
    LONG m_firstDecoded = -1;      // the frame of the first one since the reposition
    std::map<LONG, libav::Frame> m_recent;  // pictures decoded lately (references, not copies)
    std::deque<LONG> m_recentOrder;
    std::set<int64_t> m_refused;   // the stamps of packets the decoder refused since the reposition
    std::set<LONG> m_neverComing;  // frames found not whole by runs that every start gives alike
    // Whether the pictures of this run are right: the key packet's own
    // picture came out (decoding started at a picture that needs no other),
    // or a run from an earlier start gave the same picture. A key packet that
    // is only a recovery point (H.264 intra refresh) gives none of its own;
    // what the decoder hands out after it may still be wrong, and is kept in
    // 'm_unconfirmed' until then.
    size_t m_startPacket = 0;
    bool m_runTrusted = true;
    std::set<LONG> m_unconfirmed;
    // MPEG-1/2: the B-pictures that came out since the last reference picture,
    // whole so far, and whether that reference picture was not whole.
    Pictures m_waiting;
    bool m_referenceSpoilt = true;
    // Other codecs: the pictures held back (in the order they came out, with
    // their packets; no copy when not whole), and the packets of those that
    // were not whole.
    struct HeldBack {
        LONG frame;
        size_t packet;
        libav::Frame picture;
    };
    std::deque<HeldBack> m_comingOut;
    std::set<size_t> m_notWhole;

    LONG m_held = -1;
    libav::Frame m_heldPicture;   // a reference to the held picture
    bool m_sequential = false;    // the held frame was asked for right after the one before
    LONG m_aheadFrame = -1;       // the frame last decoded ahead for
    CVxFlagGrabber m_aheadFlags;  // what the packets passed on for it showed
    int64_t m_segmentStart = 0;
    int64_t m_start = 0, m_stop = 0;
    bool m_discontinuity = false;
    bool m_prerollDiscontinuity = false;
    bool m_endOfStream = false;
    std::vector<uint8_t> m_dib;
    LONG m_dibFrame = -1;  // the frame m_dib holds
    libav::DibFormat m_dibFormat = libav::DibFormat::kRgb32;
    // Decodes the frame after the held one while frames are asked for in
    // order. Everything above except the held sample and its DIB is the
    // worker's while a task runs: every other member function settles first.
    BackgroundTask m_ahead;  // last: its task ends before the rest goes
};

}  // namespace vx::source
