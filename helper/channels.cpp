#include "channels.h"

#include <algorithm>
#include <cstring>

#include "vx/olepicture.h"
#include "waveletloader.h"

namespace qrn::helper {

namespace {

using vx::gdi::GdiObject;

// The child-window identifier of every channel's control.
constexpr int kChannelControlId = 1000;
// Still images, opened as their own sub-frames.
constexpr LONG kBitmapsSourceType = 4;
constexpr LONG kNormalMode = 0;
constexpr LONG kWholeZoom = 100;
// The adjustment modes of PictureAdjust.
constexpr LONG kLightness = 0, kContrast = 1, kGamma = 2;
// The steps, in order, by their place among the kept results.
constexpr size_t kGammaStep = 0, kLightnessStep = 1, kContrastStep = 2, kTintStep = 3,
                 kBlendStep = 4;
constexpr int16_t kOpaque = 100;
constexpr LONG kFullAlpha = 255;
constexpr LONG kTrueColourBits = 24, kConvertedBits = 32;
constexpr WORD kPaletteVersion = 0x300;
constexpr size_t kGreyEntries = 256;
constexpr size_t kErrorBuffer = 300;
constexpr LONG kHimetricPerInch = 2540;
constexpr const char* kWaveletExtension = ".lwf";

bool isWaveletFile(const std::string& path) {
    const size_t n = std::strlen(kWaveletExtension);
    return path.size() >= n &&
           vx::equalsIgnoringCase(path.substr(path.size() - n), kWaveletExtension);
}

// Global memory of the wavelet loader, unlocked and freed in every case.
class GlobalBlock {
public:
    GlobalBlock() = default;
    ~GlobalBlock() {
        if (m_bytes) GlobalUnlock(m_memory);
        if (m_memory) GlobalFree(m_memory);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    HGLOBAL* handle() { return &m_memory; }
    uint8_t* lock() {
        if (!m_bytes && m_memory) m_bytes = static_cast<uint8_t*>(GlobalLock(m_memory));
        return m_bytes;
    }
    size_t size() const { return GlobalSize(m_memory); }

private:
    HGLOBAL m_memory = nullptr;
    uint8_t* m_bytes = nullptr;
};

// A packed DIB of 16-bit grey samples as an 8-bit grey one (its high bytes):
// as it stands, a 16-bit DIB means 5-5-5 colour to every reader.
std::vector<uint8_t> greyFromSixteenBits(const BITMAPINFOHEADER& h, const uint8_t* rows) {
    const size_t from = vx::gdi::dibStride(h.biWidth, 16), to = vx::gdi::dibStride(h.biWidth, 8);
    std::vector<uint8_t> dib(sizeof h + kGreyEntries * sizeof(RGBQUAD) + to * size_t(h.biHeight));
    BITMAPINFOHEADER grey = h;
    grey.biBitCount = 8;
    std::memcpy(dib.data(), &grey, sizeof grey);
    auto* table = reinterpret_cast<RGBQUAD*>(dib.data() + sizeof grey);
    for (size_t i = 0; i < kGreyEntries; ++i) table[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t* out = dib.data() + sizeof grey + kGreyEntries * sizeof(RGBQUAD);
    for (LONG y = 0; y < h.biHeight; ++y)
        for (LONG x = 0; x < h.biWidth; ++x)
            out[size_t(y) * to + size_t(x)] = rows[size_t(y) * from + 2 * size_t(x) + 1];
    return dib;
}

// The logical palette of a DIB's colour table of 2^bits entries.
HPALETTE paletteOf(const BITMAPINFO& info, int bits) {
    const size_t entries = size_t(1) << bits;
    std::vector<uint8_t> store(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(store.data());
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&info) +
                                                         info.bmiHeader.biSize);
    logical->palVersion = kPaletteVersion;
    logical->palNumEntries = WORD(entries);
    PALETTEENTRY* out = logical->palPalEntry;
    for (size_t i = 0; i < entries; ++i)
        out[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    return CreatePalette(logical);
}

ChannelCodec codecOf(const ChannelRecord& head) {
    return {areaText(head.codec1, sizeof head.codec1), areaText(head.codec2, sizeof head.codec2),
            head.codecNumber};
}

// The picture interface of a picture and its size in HIMETRIC units; none
// for what is no picture.
vx::ComPtr<IPicture> pictureOf(const vx::ComPtr<IUnknown>& object, OLE_XSIZE_HIMETRIC& width,
                               OLE_YSIZE_HIMETRIC& height) {
    vx::ComPtr<IPicture> picture;
    if (!object ||
        FAILED(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put()))))
        return {};
    width = height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    return picture;
}

}  // namespace

void selectRegion(HDC dc, const std::vector<uint8_t>& region) {
    if (region.empty()) {
        SelectClipRgn(dc, 0);
        return;
    }
    // A region that cannot be built (its header lies) selects no clipping.
    const GdiObject r(ExtCreateRegion(nullptr, DWORD(region.size()),
                                      reinterpret_cast<const RGNDATA*>(region.data())));
    SelectClipRgn(dc, HRGN(r.get()));
}

CVxAVI* ChannelState::control() {
    if (!m_control && !m_controlFailed) {
        m_control = CVxAVI::create(m_constructor, kChannelControlId);
        m_controlFailed = !m_control;
    }
    return m_control.get();
}

void ChannelState::clear() {
    m_remembered = ChannelEntry{};
    m_loadedStamp.reset();
    m_current.reset();
    m_converted.reset();
    for (auto& r : m_results) r.reset();
    m_blendedOver.reset();
}

void ChannelState::load(HDC dc, const ChannelEntry& entry, const ChannelCodec& codec) {
    m_dc = dc;
    loadedThisRequest = true;
    const std::string path = areaText(entry.path, sizeof entry.path);
    // Taken before reading: a file written while it is read is read again.
    const std::optional<vx::FileStamp> stamp = vx::fileStamp(path);
    // The same file as it was read, under whatever name; a file gone since
    // only under its own. (The sub-frame too: another page of the same file
    // is another picture.)
    const std::string remembered = areaText(m_remembered.path, sizeof m_remembered.path);
    const bool unchanged = stamp ? m_loadedStamp == stamp : remembered == path;
    if (m_loaded && !remembered.empty() && entry.subFrame == m_remembered.subFrame && unchanged) {
        m_current = m_loaded;
        m_newlyLoaded = false;
        return;
    }
    clear();
    m_newlyLoaded = true;
    vx::ComPtr<IUnknown> picture;
    if (!isWaveletFile(path)) {
        if (CVxAVI* c = control()) {
            // The control lets go of the file first: its clip would answer
            // for a file of the same name without reading it again.
            c->AVIClose();
            c->SetAVISubFrame(entry.subFrame);
            ++m_work.fileLoads;
            if (c->AVIOpenAs(path, kNormalMode, kBitmapsSourceType) == 0)
                picture = c->PicturePart(0, kWholeZoom, 0, 0, 0, 0);
        }
    } else if (m_wavelets) {
        picture = readWavelet(path, codec);
    }
    if (!picture) return;
    m_loaded.reset();
    clear();
    m_loaded = m_current = picture;
    std::memcpy(m_remembered.path, entry.path, sizeof m_remembered.path - 1);
    m_remembered.subFrame = entry.subFrame;
    m_loadedStamp = stamp;
}

vx::ComPtr<IUnknown> ChannelState::readWavelet(const std::string& path, const ChannelCodec& codec) {
    ++m_work.fileLoads;
    GlobalBlock block;
    char error[kErrorBuffer] = {};
    if (loadWaveletImage(*m_wavelets, path.c_str(), block.handle(), codec.text1.c_str(),
                         codec.text2.c_str(), codec.number, error, sizeof error) != 0)
        return {};
    const uint8_t* bytes = block.lock();
    if (!bytes || block.size() < sizeof(BITMAPINFOHEADER)) return {};
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    // The loader's bitmap, as the loader makes it: nothing beyond its block is read.
    const size_t table = header.biBitCount <= 8 ? (size_t(1) << header.biBitCount) : 0;
    if (header.biWidth <= 0 || header.biHeight <= 0 ||
        (header.biBitCount != 8 && header.biBitCount != 16 && header.biBitCount != 24) ||
        sizeof header + table * sizeof(RGBQUAD) +
                vx::gdi::dibStride(header.biWidth, header.biBitCount) * size_t(header.biHeight) >
            block.size())
        return {};
    std::vector<uint8_t> grey;
    if (header.biBitCount == 16) {
        grey = greyFromSixteenBits(header, bytes + sizeof header);
        bytes = grey.data();
        header.biBitCount = 8;
    }
    const auto* info = reinterpret_cast<const BITMAPINFO*>(bytes);
    GdiObject palette(header.biBitCount <= 8 ? paletteOf(*info, header.biBitCount) : 0);
    // The device-dependent bitmap for the request's device context.
    // (16-bit samples made 8-bit ones have their table before the rows too.)
    const size_t entries = header.biBitCount == 8 ? kGreyEntries : 0;
    const uint8_t* rows = bytes + sizeof header + entries * sizeof(RGBQUAD);
    GdiObject bitmap(CreateCompatibleBitmap(m_dc, header.biWidth, header.biHeight));
    if (!bitmap.get()) return {};
    HDC memory = CreateCompatibleDC(m_dc);
    const HGDIOBJ before = SelectObject(memory, bitmap.get());
    const int copied =
        StretchDIBits(memory, 0, 0, header.biWidth, header.biHeight, 0, 0, header.biWidth,
                      header.biHeight, rows, info, DIB_RGB_COLORS, SRCCOPY);
    SelectObject(memory, before);
    DeleteDC(memory);
    if (copied == 0) return {};
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap.get();
    desc.bmp.hpal = palette.get();
    IUnknown* picture = nullptr;
    if (FAILED(OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE,
                                        reinterpret_cast<void**>(&picture))))
        return {};
    bitmap.release();
    palette.release();
    return vx::ComPtr<IUnknown>(picture, false);
}

vx::ComPtr<IUnknown> ChannelState::to32(const vx::ComPtr<IUnknown>& picture) {
    if (!picture || m_control->PictureGetColorDepth(picture.get()) >= kTrueColourBits)
        return picture;
    const bool loaded = picture.get() == m_loaded.get();
    if (loaded && m_converted) return m_converted;
    ++m_work.computations;
    vx::ComPtr<IUnknown> converted =
        m_control->PictureConvertColorDepth(picture.get(), kConvertedBits);
    if (loaded) m_converted = converted;
    return converted;
}

void ChannelState::restartAfter(size_t step) {
    int16_t ChannelEntry::*const adjustments[] = {&ChannelEntry::gamma, &ChannelEntry::lightness,
                                                  &ChannelEntry::contrast};
    for (size_t s = step + 1; s < std::size(adjustments); ++s) m_remembered.*adjustments[s] = 0;
    if (step < kTintStep) m_remembered.tint = 0;
}

void ChannelState::adjust(int16_t ChannelEntry::*field, LONG mode, size_t step,
                          const ChannelEntry& entry) {
    if (!m_current) return;
    const int16_t value = entry.*field;
    const bool changedNow = value != m_remembered.*field;
    if (changedNow) {
        m_remembered.*field = value;
        restartAfter(step);
        m_changed = true;
    }
    if (value == 0) return;  // no adjustment
    if (changedNow || !m_results[step]) {
        ++m_work.computations;
        m_results[step] = m_control->PictureAdjust(to32(m_current).get(), mode, value);
    }
    // A picture member that gives no picture leaves the channel without one:
    // the picture before the step would show as if it were adjusted.
    m_current = m_results[step];
}

vx::ComPtr<IUnknown> ChannelState::process(IUnknown* lower, bool lowerChanged,
                                           const ChannelEntry& entry) {
    // The composite below is another picture than the one the kept blend was
    // made over (a channel below was turned off, or on): the flags of the
    // channels below do not tell that.
    if (lower != m_blendedOver.get()) lowerChanged = true;
    if (entry.opacity < kOpaque && lower && lowerChanged) {
        m_remembered.gamma = m_remembered.lightness = m_remembered.contrast = 0;
        m_remembered.tint = 0;
        m_changed = true;
    } else {
        m_changed = false;
    }
    if (!m_current || !control()) return m_current;
    adjust(&ChannelEntry::gamma, kGamma, kGammaStep, entry);
    adjust(&ChannelEntry::lightness, kLightness, kLightnessStep, entry);
    adjust(&ChannelEntry::contrast, kContrast, kContrastStep, entry);
    if (!m_current) return {};

    // The tint: 0 (black) or below is none.
    const bool tintChanged = entry.tint != m_remembered.tint;
    if (tintChanged) {
        m_remembered.tint = entry.tint;
        m_changed = true;
    }
    if (entry.tint > 0) {
        if (tintChanged || !m_results[kTintStep]) {
            ++m_work.computations;
            m_results[kTintStep] = m_control->PictureTint(to32(m_current).get(), entry.tint);
        }
        m_current = m_results[kTintStep];
        if (!m_current) return {};
    }

    // The opacity: 100 or more hides what lies below.
    const bool opacityChanged = entry.opacity != m_remembered.opacity;
    if (opacityChanged) {
        m_remembered.opacity = entry.opacity;
        m_changed = true;
    }
    if (entry.opacity >= kOpaque || !lower) {
        // Without a composite below, the channel shows its own picture (a
        // blend kept from an earlier request holds channels no longer below).
        return m_current;
    }
    if (opacityChanged || m_newlyLoaded || m_changed || !m_results[kBlendStep]) {
        ++m_work.computations;
        const LONG alpha = std::clamp<LONG>(LONG(entry.opacity) * kFullAlpha / 100, 0, kFullAlpha);
        const vx::ComPtr<IUnknown> below = to32(vx::ComPtr<IUnknown>(lower));
        m_results[kBlendStep] = m_control->PictureBlendAlpha(below.get(), to32(m_current).get(), 0,
                                                             0, 0, 0, 0, 0, 0, 0, alpha);
        m_blendedOver = vx::ComPtr<IUnknown>(lower);
        m_changed = true;
    }
    m_current = m_results[kBlendStep];
    return m_current;
}

void ChannelState::draw(const Channels& record) const {
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    const vx::ComPtr<IPicture> picture = pictureOf(m_current, w, h);
    if (!picture) return;
    selectRegion(m_dc, regionData(record.head.region));
    const ChannelRecord& r = record.head;
    picture->Render(m_dc, r.left, r.top, r.width, r.height, 0, h, w, -h, nullptr);
}

int32_t ChannelState::size(HDC dc) const {
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    if (!pictureOf(m_current, w, h)) return 0;
    auto pixels = [](LONG himetric, int perInch) {
        return LONG((int64_t(himetric) * perInch + kHimetricPerInch / 2) / kHimetricPerInch);
    };
    return packSize(pixels(w, GetDeviceCaps(dc, LOGPIXELSX)),
                    pixels(h, GetDeviceCaps(dc, LOGPIXELSY)));
}

ChannelCompositor::ChannelCompositor(ConstructorFunction constructor, WaveletLibrary* wavelets) {
    for (auto& s : m_states) s = std::make_unique<ChannelState>(constructor, wavelets, m_work);
}

int32_t ChannelCompositor::draw(const void* data, size_t size) {
    const auto record = readChannels(data, size);
    if (!record) return 0;
    const ChannelRecord& head = record->head;
    const ChannelCodec codec = codecOf(head);
    const vx::gdi::WindowDc windowDc(head.window);
    const HDC dc = windowDc.get();
    for (auto& s : m_states) s->loadedThisRequest = false;
    vx::ComPtr<IUnknown> composite;
    bool lowerChanged = false;
    size_t drawIndex = 0;
    for (size_t i = 0; i < record->entries.size(); ++i) {
        const ChannelEntry& entry = record->entries[i];
        if (!entry.enabled) continue;  // its state is left as it is
        ChannelState& state = *m_states[i];
        state.load(dc, entry, codec);
        vx::ComPtr<IUnknown> picture = state.process(composite.get(), lowerChanged, entry);
        lowerChanged = state.newlyLoaded() || state.changed();
        if (picture) {
            composite = std::move(picture);
            drawIndex = i;
        }
    }
    composite.reset();
    const ChannelState& top = *m_states[drawIndex];
    m_drawn = -1;
    if (top.loadedThisRequest && top.hasPicture()) {
        top.draw(*record);
        m_drawn = int(drawIndex);
    }
    return 0;
}

int32_t ChannelCompositor::size(const void* data, size_t size) {
    const auto record = readChannels(data, size);
    if (!record) return 0;
    const ChannelRecord& head = record->head;
    const ChannelCodec codec = codecOf(head);
    const vx::gdi::WindowDc windowDc(head.window);
    const HDC dc = windowDc.get();
    int32_t found = 0;
    for (size_t i = 0; i < record->entries.size() && found == 0; ++i) {
        const ChannelEntry& entry = record->entries[i];
        if (!entry.enabled) continue;
        m_states[i]->load(dc, entry, codec);
        found = m_states[i]->size(dc);
    }
    return found;
}

}  // namespace qrn::helper
