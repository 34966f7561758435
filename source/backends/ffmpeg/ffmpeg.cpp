#include "ffmpeg.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "backends/mpeg/mlmix.h"
#include "samplegrabber.h"
#include "splitter.h"
#include "vx/inputfile.h"

namespace vx::source {
namespace {

constexpr LONG kStepWindow = 8;  // frames (or frame durations) stepped through instead of seeking
constexpr int64_t kTenMillion = 10000000;
constexpr int kSampleWaitMs = 2000;  // for the decoder working ahead to settle

// The frames of a stream read by time: frame a is the picture shown at the
// middle of its slot, a × d + d / 2, so there are as many frames as slots whose
// middle lies before the end. (The duration divided by the frame time, cut
// down, lost the last frame wherever the frame time was rounded up, as 10^7 ÷
// 29.97 is.)
LONG timeSlots(int64_t duration, int64_t frameDuration) {
    const int64_t d = std::max<int64_t>(frameDuration, 1);
    const int64_t slots = duration > d / 2 ? (duration - d / 2 + d - 1) / d : 1;
    return LONG(std::clamp<int64_t>(slots, 1, INT32_MAX));
}

// What the "6" and "8" back-ends share: the splitter, the grabber that holds
// the current picture, the time format and the file information.
class LibavBackend : public Backend {
public:
    LibavBackend(CVxVideoSource& source) : m_source(source), m_state(source.state()) {}

    HRESULT getFileInfo(LONG infoKind, std::string& text) override;
    bool isOpen() const override { return m_grabber != nullptr; }
    bool aspect(LONG& x, LONG& y) const override;

protected:
    // The splitter, the decoder and the grabber connected to it.
    HRESULT connect(bool yuy2);
    // Opens the splitter on the file (the indexed MPEG back-end keeps its index).
    virtual HRESULT openSplitter() { return m_splitter.open(m_state.fileName, false); }
    // Time formats, duration and frame count, as a seekable graph answers them.
    void readDuration();

    CVxVideoSource& m_source;
    SourceState& m_state;
    MediaSplitter m_splitter;
    std::unique_ptr<CVxSampleGrabber> m_grabber;
    bool m_framesAccepted = false;
    int64_t m_duration = 0;  // frames when frame numbers are accepted, else 100 ns
};

HRESULT LibavBackend::connect(bool yuy2) {
    if (HRESULT hr = openSplitter(); FAILED(hr)) {
        m_source.NoteOpenFailure(m_splitter.failure(), m_splitter.formatKnown());
        return hr;
    }
    m_grabber = std::make_unique<CVxSampleGrabber>(m_splitter, makeDecoder(m_splitter));
    if (FAILED(m_grabber->connect(yuy2))) {
        m_grabber.reset();
        // (A code libavcodec does not know is named by the file's tag.)
        const AVCodecParameters* p = m_splitter.stream()->codecpar;
        const std::string codec = p->codec_id != AV_CODEC_ID_NONE ? avcodec_get_name(p->codec_id)
                                                                  : libav::fourccText(p->codec_tag);
        m_source.NoteOpenFailure("codec " + codec + ": decoder not available", true);
        return VFW_E_NOT_CONNECTED;  // nothing can decode the stream
    }
    return S_OK;
}

void LibavBackend::readDuration() {
    // Media time is always accepted; frame numbers unless control by time is forced.
    m_framesAccepted = !m_source.forceControlByTime();
    m_grabber->setTimeFormat(m_framesAccepted);
    m_duration = m_framesAccepted ? m_splitter.frameCount() : m_splitter.duration();
    if (m_duration <= 0) m_duration = m_framesAccepted ? 1000 : 600000000;
}

// The display aspect ratio: the frame size times the sample aspect ratio (square
// samples when the stream does not say), reduced.
bool LibavBackend::aspect(LONG& x, LONG& y) const {
    if (m_grabber) m_grabber->settle();  // the demuxer may be reading ahead
    AVRational sample =
        av_guess_sample_aspect_ratio(m_splitter.format(), m_splitter.stream(), nullptr);
    if (sample.num <= 0 || sample.den <= 0) sample = AVRational{1, 1};
    int num = 0, den = 0;
    // Inexact only beyond 65536 in either term, where the nearest ratio serves as well.
    av_reduce(&num, &den, int64_t(m_state.width) * sample.num, int64_t(m_state.height) * sample.den,
              1 << 16);
    if (num <= 0 || den <= 0) return false;
    x = num;
    y = den;
    return true;
}

std::string fourccText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        if (c) text += c;
    }
    return text;
}

HRESULT LibavBackend::getFileInfo(LONG infoKind, std::string& text) {
    text.clear();
    if (m_grabber) m_grabber->settle();  // the demuxer may be reading ahead
    const AVCodecParameters* p = m_splitter.stream()->codecpar;
    if (infoKind == kFileInfoFcc) {
        if (p->codec_id == AV_CODEC_ID_MPEG1VIDEO)
            text = "mpg1";
        else if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO)
            text = "mpg2";
        // DV interleaved with its sound in one stream (type-1 AVI): no code of its own.
        else if (p->codec_id == AV_CODEC_ID_DVVIDEO && p->codec_tag == 0 &&
                 std::strstr(m_splitter.containerName(), "avi"))
            text = "iavs:dvsd";
        else {
            const std::string code = fourccText(p->codec_tag);
            text = "vids:" + (code.empty() ? std::string(avcodec_get_name(p->codec_id)) : code);
        }
        return S_OK;
    }
    if (infoKind == kFileInfoCopyright) {
        if (const AVDictionaryEntry* e =
                av_dict_get(m_splitter.format()->metadata, "copyright", nullptr, 0))
            text = e->value;
        return S_OK;
    }
    return m_state.lastResult;
}

// Order letter "6", source kind 1: the grabber holds one frame; nearby frames
// are stepped to, others sought, and a frame that cannot be shown is reported
// missing while the one before it is shown.
class Frames6Backend : public LibavBackend {
public:
    using LibavBackend::LibavBackend;
    HRESULT open();
    HRESULT seekTo(LONG frame) override;
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) override;
    HRESULT frameInto(const PixelTarget& target) override {
        if (!m_source.WaitReady(kSampleWaitMs)) return E_FAIL;
        return m_grabber->pixelsInto(target, m_source.rgb32Preferred());
    }

private:
    void insertFlagGrabber();
    bool preroll() const {
        return m_grabber->prerollDiscontinuity() || (m_flagGrabber && m_flagGrabber->prerollSeen);
    }
    void clearFlags() {
        if (m_flagGrabber) m_flagGrabber->clear();
    }
    void seekFrames(LONG frame, const char* context);
    void seekTime(int64_t target, int64_t& t, const char* context);

    std::unique_ptr<CVxFlagGrabber> m_flagGrabber;
    int64_t m_timeOffset = 0;
};

// The flag grabber goes between the AVI splitter and the decoder.
void Frames6Backend::insertFlagGrabber() {
    m_flagGrabber.reset();
    m_grabber->setFlagGrabber(nullptr);
    if (!std::strstr(m_splitter.containerName(), "avi")) return;
    m_flagGrabber = std::make_unique<CVxFlagGrabber>();
    m_grabber->setFlagGrabber(m_flagGrabber.get());
}

HRESULT Frames6Backend::open() {
    const int64_t forced = m_state.frameDuration;
    if (HRESULT hr = connect(true); FAILED(hr)) return hr;
    insertFlagGrabber();
    readDuration();
    StreamDescription d = m_grabber->description();
    int64_t frameDuration = 0;
    if (forced > 0) {
        setRateFromDuration(d, forced);
        frameDuration = forced;
    } else if (d.rate > 0 && d.scale > 0) {
        frameDuration = int64_t(d.scale) * (kTenMillion / d.rate);
    }
    if (frameDuration == 0) {
        if (SUCCEEDED(m_source.ReadAviRate()))
            frameDuration = m_state.frameDuration;
        else
            frameDuration = m_state.defaultFrameDuration;
        if (frameDuration < 1) frameDuration = kTenMillion;
        setRateFromDuration(d, frameDuration);
    }
    m_state.frameDuration = frameDuration;
    m_state.frameCount = m_framesAccepted ? LONG(std::clamp<int64_t>(m_duration, 0, INT32_MAX))
                                          : timeSlots(m_duration, frameDuration);
    // Run: the grabber takes the first picture.
    m_source.CheckResult(m_grabber->SeekAndWait(0), true, "DX6_Open(): run");
    // A first frame that cannot be shown makes the first request seek again.
    m_state.reseek = preroll();
    m_state.width = d.width;
    m_state.height = d.height;
    m_state.deliveredFrame = -1;
    m_state.currentFrame = 0;
    m_state.kind = kDirectShow6;
    m_state.frameRate = float(double(d.rate) / d.scale);
    return S_OK;
}

// Seeks to the frame; while the one sought cannot be shown, to the one before.
// Frames whose pictures are known never to come are not sought, and the one
// before them not again when the grabber holds it already (frame after frame
// of a damaged stretch then shows the same picture without decoding).
void Frames6Backend::seekFrames(LONG frame, const char* context) {
    auto showable = [&](LONG r) {
        while (r > 0 && m_grabber->knownMissing(r)) --r;
        return r;
    };
    LONG r = showable(frame);
    if (r != frame) {
        m_state.missing = true;
        if (m_grabber->holds() && m_grabber->heldFrame() == r && !preroll()) return;
    }
    for (;;) {
        clearFlags();
        ++m_state.seeks;
        m_source.CheckResult(m_grabber->SeekAndWait(r), true, context);
        if (r == frame) m_state.missing = m_state.missing || preroll();
        m_state.reseek = m_state.reseek || m_grabber->sampleStart() != 0;
        if (!preroll() || r == 0) break;
        r = showable(r - 1);
    }
}

void Frames6Backend::seekTime(int64_t target, int64_t& t, const char* context) {
    const int64_t d = m_state.frameDuration;
    // As by frame: times whose frames are known never to come are not sought.
    auto showable = [&](int64_t time) {
        while (time > 0 && m_grabber->knownMissing(m_splitter.frameAt(time))) time -= d;
        return time;
    };
    if (const int64_t s = showable(t); s != t) {
        m_state.missing = true;
        t = s;
    }
    do {
        clearFlags();
        ++m_state.seeks;
        m_source.CheckResult(m_grabber->SeekAndWait(std::max<int64_t>(t, 0)), true, context);
        if (t == target) m_state.missing = m_state.missing || preroll();
        m_state.reseek = m_state.reseek || m_grabber->sampleStart() != 0;
        t = showable(t - d);
    } while (preroll() && t >= 0);
    // Sample times plus the offset are stream times: the held picture's own
    // start, which in streams of varying frame durations lies anywhere before
    // the target (placing it at a × d, the target's frame slot, would step too
    // few pictures on the next requests).
    m_timeOffset = m_grabber->segmentStart();
}

HRESULT Frames6Backend::seekTo(LONG frame) {
    const LONG a = std::clamp(frame, LONG(0), std::max<LONG>(m_state.frameCount - 1, 0));
    if (a == m_state.deliveredFrame) return S_OK;
    m_state.missing = false;
    try {
        if (m_framesAccepted) {
            LONG& current = m_state.currentFrame;
            // Stepping goes on from the held picture: after a frame shown by
            // the one before it, or to a frame known never to come, it seeks.
            if (a < current || a > current + kStepWindow || m_state.reseek ||
                m_grabber->heldFrame() != current || m_grabber->knownMissing(a)) {
                seekFrames(a, "DX6_SeekTo(): frame");
                current = a;
            }
            if (m_grabber->sampleStart() == 0)
                m_state.reseek = false;
            else if (current == 0)
                m_state.reseek = true;
            while (current < a) {
                ++m_state.steps;
                m_grabber->Step(current < a - 1);
                if (m_grabber->discontinuity()) break;
                ++current;
            }
            if (current < a && m_grabber->discontinuity()) {
                seekFrames(a, "DX6_SeekTo(): frame (discontinuity)");
                current = a;
            }
            m_state.deliveredFrame = current;
        } else {
            const int64_t d = m_state.frameDuration;
            const int64_t target = int64_t(a) * d + d / 2;
            auto start = [&] { return m_grabber->sampleStart() + m_timeOffset; };
            auto stop = [&] { return m_grabber->sampleStop() + m_timeOffset; };
            int64_t t = target;
            if (!(target >= start() && target < stop() + kStepWindow * d && !m_state.reseek))
                seekTime(target, t, "DX6_SeekTo(): time");
            if (m_grabber->sampleStart() == 0)
                m_state.reseek = false;
            else if (target == 0)
                m_state.reseek = true;
            // Sample times run on from one sample to the next, so the offset set
            // by the seek holds while stepping.
            while (stop() <= target) {
                ++m_state.steps;
                m_grabber->Step(false);
                if (m_grabber->discontinuity()) break;
            }
            // After a gap the held sample may not be the one at the target.
            if ((target < start() || target >= stop()) && m_grabber->discontinuity())
                seekTime(target, t, "DX6_SeekTo(): time (discontinuity)");
            m_state.currentFrame = m_state.deliveredFrame = a;
        }
    } catch (const CVxVideoSourceException& e) {
        // A step failed: CheckResult has logged it and kept its result.
        return e.result();
    }
    return m_state.lastResult;
}

HRESULT Frames6Backend::getSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                  IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    if (!m_source.WaitReady(kSampleWaitMs)) return E_FAIL;
    BITMAPINFOHEADER* h = m_grabber->header(m_source.rgb32Preferred());
    if (!h) return E_FAIL;
    *header = h;
    *pixels = m_grabber->pixels();
    return S_OK;
}

// Order letter "8", source kind 2: every request positions the stream at the
// frame (by number, or by time when control by time is forced); no missing frames.
class Frames8Backend final : public LibavBackend {
public:
    using LibavBackend::LibavBackend;
    HRESULT open();
    HRESULT seekTo(LONG frame) override;
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) override;
    HRESULT frameInto(const PixelTarget& target) override {
        // A frame that could not be shown gives no picture rather than another frame's.
        if (m_grabber->prerollDiscontinuity()) return E_FAIL;
        return m_grabber->pixelsInto(target, m_source.rgb32Preferred());
    }
};

HRESULT Frames8Backend::open() {
    // YUY2 is asked for first; sources that are not YUV connect as 32-bit RGB.
    if (HRESULT hr = connect(true); FAILED(hr)) return hr;
    const int64_t average = m_splitter.averageFrameTime();
    if (average > 0) {
        m_state.frameRate = float(double(kTenMillion) / double(average));
        m_state.frameDuration = int64_t(double(kTenMillion) / m_state.frameRate);
    } else if (FAILED(m_source.ReadAviRate())) {
        m_state.frameRate = 25;
        m_state.frameDuration = 400000;
    }
    if (m_state.frameDuration == 0) m_state.frameDuration = m_state.defaultFrameDuration;
    readDuration();
    m_state.frameCount = m_framesAccepted ? LONG(std::clamp<int64_t>(m_duration, 0, INT32_MAX))
                                          : timeSlots(m_duration, m_state.frameDuration);
    m_state.kind = kDirectShow8;
    m_state.currentFrame = 0;
    m_source.CheckResult(m_grabber->SeekAndWait(0), true, "DX8_Open(): run");
    m_state.width = m_grabber->description().width;
    m_state.height = m_grabber->description().height;
    return S_OK;
}

HRESULT Frames8Backend::seekTo(LONG frame) {
    const LONG a = std::clamp(frame, LONG(0), std::max<LONG>(m_state.frameCount - 1, 0));
    m_state.currentFrame = a;
    // By time the middle of the frame is asked for: its start, rounded down to
    // whole 100-ns units, can lie a little before the picture's own start.
    const int64_t d = m_state.frameDuration;
    const int64_t position = m_framesAccepted ? a : int64_t(a) * d + d / 2;
    return m_source.CheckResult(m_grabber->SeekAndWait(position), false, "DX8_SeekTo()");
}

HRESULT Frames8Backend::getSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                  IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    // A frame that could not be shown gives no picture rather than another frame's.
    if (m_grabber->prerollDiscontinuity()) return E_FAIL;
    BITMAPINFOHEADER* h = m_grabber->header(m_source.rgb32Preferred());
    if (!h) return E_FAIL;
    *header = h;
    *pixels = m_grabber->pixels();
    return S_OK;
}

// Order letter "M", source kind 6: MPEG program, transport and elementary
// video streams read as "6" reads them, with their index kept in a frame
// index file so that a later open need not read the file through.
class IndexedMpegBackend final : public Frames6Backend {
public:
    using Frames6Backend::Frames6Backend;
    HRESULT open() {
        m_source.SetIndexFileName("");
        // An index file opened itself stands for the video it names.
        m_video = m_state.fileName;
        std::string media;
        if (mlmix::isValidIndex(m_video, &media)) {
            m_givenIndex = m_video;
            m_video = media;
        }
        if (!mpegContainer()) return VFW_E_NOT_CONNECTED;
        // Whatever went wrong, the back-end reports the graph it could not make.
        if (FAILED(Frames6Backend::open())) return VFW_E_NOT_CONNECTED;
        m_state.kind = kIndexedMpeg;
        return S_OK;
    }
    HRESULT seekTo(LONG frame) override {
        const HRESULT hr = Frames6Backend::seekTo(frame);
        if (!m_disowned && m_splitter.tableDisagreed()) disown();
        return hr;
    }

private:
    // The container's name when it is one of the MPEG streams this back-end reads.
    std::optional<std::string> mpegContainer() const;
    HRESULT openSplitter() override;
    // The header's stream-type tag of the open file.
    const char* streamTag() const;
    // Whether the index names this video and holds a table of it; then the splitter is open.
    bool openThrough(const std::string& index);
    // The index read does not describe the video: the next open builds it again.
    void disown();

    std::string m_video;       // the video read
    std::string m_givenIndex;  // the index file opened in its place, if it was one
    std::string m_indexRead;   // the index file whose table the splitter holds
    bool m_disowned = false;
};

std::optional<std::string> IndexedMpegBackend::mpegContainer() const {
    libav::quietLibraries();
    if (!isRegularInput(m_video)) return std::nullopt;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, m_video.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    const std::string name = f->iformat->name;
    avformat_close_input(&f);
    if (name == "mpeg" || name == "mpegts" || name == "mpegvideo") return name;
    return std::nullopt;
}

const char* IndexedMpegBackend::streamTag() const {
    const std::string container = m_splitter.containerName();
    if (container == "mpegts") return mlmix::kTagMpeg2Transport;
    if (container == "mpegvideo") return mlmix::kTagVideoOnly;
    return m_splitter.stream()->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO
               ? mlmix::kTagMpeg1System
               : mlmix::kTagMpeg2Program;
}

bool IndexedMpegBackend::openThrough(const std::string& index) {
    std::string media, why;
    if (!mlmix::isValidIndex(index, &media)) {
        why = "not an index file";
    } else if (!sameFile(media, m_video)) {
        why = "the index belongs to " + media;
    } else if (const auto table =
                   mlmix::readTable(index, &why, MediaSplitter::maxTableBytes(m_video))) {
        const HRESULT hr = m_splitter.open(m_video, false, *table);
        if (SUCCEEDED(hr)) {
            m_indexRead = index;
            return true;
        }
        why = hr == kTableRejected ? "its frame table does not fit the video as it is now"
                                   : "the video cannot be read through it";
        m_splitter = MediaSplitter();
    }
    m_source.WriteLog("WARNING! The index file " + index + " cannot be used (" + why + ")" +
                      (m_givenIndex.empty() ? ": it is built again." : "."));
    return false;
}

void IndexedMpegBackend::disown() {
    m_disowned = true;
    // An index file opened by name is the caller's; one found is ours to remove.
    const bool found = m_givenIndex.empty();
    std::error_code ignored;
    if (found) std::filesystem::remove(m_indexRead, ignored);
    m_source.WriteLog("WARNING! The index file " + m_indexRead +
                      " places pictures where the video has others: their frames are reported "
                      "missing" +
                      (found ? ", and the index is built again at the next open." : "."));
}

HRESULT IndexedMpegBackend::openSplitter() {
    const std::string& video = m_video;
    if (!m_givenIndex.empty()) {
        // Through the index opened; one that cannot be used is not built again.
        m_source.SetIndexFileName(m_givenIndex);
        if (openThrough(m_givenIndex)) return S_OK;
        m_source.SetIndexFileName("");
        return m_splitter.open(video, false);
    }
    // With indexing off no index file is searched, built or used.
    if (!m_source.mpegIndexEnabled()) return m_splitter.open(video, false);
    if (std::string why; !mlmix::trustedFolder(m_source.indexFolder(), &why)) {
        m_source.WriteLog("WARNING! No index file is used: " + why + ".");
        return m_splitter.open(video, false);
    }
    const mlmix::SearchResult found = mlmix::search(m_source.indexFolder(), video);
    m_source.SetIndexFileName(found.name);
    if (found.found && !m_source.mpegIndexAlways() && openThrough(found.name)) return S_OK;
    if (HRESULT hr = m_splitter.open(video, false); FAILED(hr)) return hr;
    std::string error;
    if (!mlmix::write(found.name, video, streamTag(), m_splitter.indexTable(video), &error)) {
        // The frames are exact without the file (the index is in memory); only
        // the next open reads the video through again.
        m_source.WriteLog("WARNING! The index file " + found.name + " cannot be written (" + error +
                          "): the video is read without one.");
        m_source.SetIndexFileName("");
    }
    return S_OK;
}

}  // namespace

HRESULT openIndexedMpeg(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openBackend<IndexedMpegBackend>(out, source);
}

HRESULT openFfmpeg6(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openBackend<Frames6Backend>(out, source);
}
HRESULT openFfmpeg8(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openBackend<Frames8Backend>(out, source);
}

}  // namespace vx::source
