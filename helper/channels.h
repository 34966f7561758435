// Image channels: a stack of up to 20 layers, each an image file with its own
// gamma, lightness, contrast, tint and opacity, blended over the layers below
// and drawn into a host window. All picture arithmetic is the video control's
// (its picture members); the channels keep every step's result, so a stack
// drawn again unchanged costs only the final render, and a changed setting
// recomputes only what depends on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvxavi.h"
#include "qrn/protocol.h"
#include "records.h"
#include "vx/gdi.h"
#include "vx/inputfile.h"

namespace qrn::helper {

class WaveletLibrary;

// The codec fields of a channel record, for the wavelet loader.
struct ChannelCodec {
    std::string text1, text2;
    int number = 0;
};

// What the channels did, counted: files read and pictures computed
// (conversions, adjustments, tints, blends).
struct ChannelWork {
    long fileLoads = 0;
    long computations = 0;
};

// Selects the region the data describe as the clipping region of the device
// context; empty data (an all-zero area) select none, and so does data whose
// header lies.
void selectRegion(HDC dc, const std::vector<uint8_t>& region);

// One layer of the stack.
class ChannelState {
public:
    // wavelets: the codec library, or null when it is not there.
    ChannelState(ConstructorFunction constructor, WaveletLibrary* wavelets, ChannelWork& work)
        : m_constructor(constructor), m_wavelets(wavelets), m_work(work) {}

    // Reads the entry's file, or takes up the picture read before when the
    // path names the same file, unchanged since (names in other letter case
    // are other files). A file that has gone since keeps its picture under
    // the name it was read by.
    void load(HDC dc, const ChannelEntry& entry, const ChannelCodec& codec);
    // The steps in order, each result kept; the channel's picture now (a new
    // reference), or none.
    vx::ComPtr<IUnknown> process(IUnknown* lower, bool lowerChanged, const ChannelEntry& entry);
    bool newlyLoaded() const { return m_newlyLoaded; }
    bool changed() const { return m_changed; }
    // Renders the present picture upright into the record's rectangle.
    void draw(const Channels& record) const;
    // The present picture's size in pixels of the device context, packed as
    // height × 65536 + width; 0 without one.
    int32_t size(HDC dc) const;
    bool hasPicture() const { return bool(m_current); }
    vx::ComPtr<IUnknown> picture() const { return m_current; }
    // Forgets the remembered entry and every result; the picture read stays.
    void clear();
    // Set by load; cleared by the compositor before each request.
    bool loadedThisRequest = false;

private:
    CVxAVI* control();
    // The picture in 24 or 32 bits: as it is, or converted (the conversion
    // of the picture read is kept).
    vx::ComPtr<IUnknown> to32(const vx::ComPtr<IUnknown>& picture);
    vx::ComPtr<IUnknown> readWavelet(const std::string& path, const ChannelCodec& codec);
    // One adjustment step: its remembered value and kept result.
    void adjust(int16_t ChannelEntry::*field, LONG mode, size_t step, const ChannelEntry& entry);
    // A step saw a new value: it and the steps after it compute again.
    void restartAfter(size_t step);

    ConstructorFunction m_constructor;
    WaveletLibrary* m_wavelets;
    ChannelWork& m_work;
    std::unique_ptr<CVxAVI> m_control;
    bool m_controlFailed = false;
    HDC m_dc = 0;  // of the request being handled, not owned
    ChannelEntry m_remembered{};
    vx::ComPtr<IUnknown> m_loaded, m_current, m_converted;
    // The file the loaded picture was read from, as it stood before reading;
    // forgotten with the remembered path.
    std::optional<vx::FileStamp> m_loadedStamp;
    // Gamma, lightness, contrast, tint and blend results.
    static constexpr size_t kSteps = 5;
    std::array<vx::ComPtr<IUnknown>, kSteps> m_results;
    // The composite the kept blend was made over, held so that it stays the
    // same object as long as it is that composite.
    vx::ComPtr<IUnknown> m_blendedOver;
    bool m_newlyLoaded = false;
    bool m_changed = false;
};

// The 20 channel states of the helper and the two requests on them.
class ChannelCompositor {
public:
    ChannelCompositor(ConstructorFunction constructor, WaveletLibrary* wavelets);
    // CD_CHANNELDRAW: answers 0.
    int32_t draw(const void* data, size_t size);
    // CD_CHANNELSIZE: the packed size of the first enabled channel that loads, or 0.
    int32_t size(const void* data, size_t size);
    const ChannelWork& work() const { return m_work; }
    // The picture the last draw rendered, or none.
    vx::ComPtr<IUnknown> drawn() const {
        return m_drawn < 0 ? nullptr : m_states[size_t(m_drawn)]->picture();
    }

private:
    ChannelWork m_work;
    int m_drawn = -1;
    std::array<std::unique_ptr<ChannelState>, kChannelCount> m_states;
};

}  // namespace qrn::helper
