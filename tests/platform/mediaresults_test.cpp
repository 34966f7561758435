/*
 * Checks each AVIERR_ and VFW_E_ code from the included header against a fixed 32-bit value, one
 * table row per code, so a wrong definition fails with its own name.
 */
#include "vx/mediaresults.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The codes a host compares results and event arguments with: the values
// the platform's own headers give them.
TEST(MediaResults, CodesHaveThePlatformsValues) {
    const struct {
        const char* name;
        HRESULT code;
        // The expected bit pattern is unsigned because these codes have the top bit set and
        // HRESULT is signed.
        uint32_t value;
    } codes[] = {
        {"AVIERR_UNSUPPORTED", AVIERR_UNSUPPORTED, 0x80044065},
        {"AVIERR_BADFORMAT", AVIERR_BADFORMAT, 0x80044066},
        {"AVIERR_MEMORY", AVIERR_MEMORY, 0x80044067},
        {"AVIERR_BADSIZE", AVIERR_BADSIZE, 0x8004406B},
        {"AVIERR_FILEREAD", AVIERR_FILEREAD, 0x8004406D},
        {"AVIERR_FILEWRITE", AVIERR_FILEWRITE, 0x8004406E},
        {"AVIERR_FILEOPEN", AVIERR_FILEOPEN, 0x8004406F},
        {"AVIERR_COMPRESSOR", AVIERR_COMPRESSOR, 0x80044070},
        {"AVIERR_NOCOMPRESSOR", AVIERR_NOCOMPRESSOR, 0x80044071},
        {"AVIERR_NODATA", AVIERR_NODATA, 0x80044073},
        {"AVIERR_USERABORT", AVIERR_USERABORT, 0x800440C6},
        {"VFW_E_NOT_CONNECTED", VFW_E_NOT_CONNECTED, 0x80040209},
        {"VFW_E_NOT_RUNNING", VFW_E_NOT_RUNNING, 0x80040226},
        {"VFW_E_INVALID_FILE_FORMAT", VFW_E_INVALID_FILE_FORMAT, 0x8004022F},
        {"VFW_E_UNSUPPORTED_STREAM", VFW_E_UNSUPPORTED_STREAM, 0x80040265},
    };
    // The code is cast before comparing so both sides are unsigned. EXPECT_EQ keeps going after a
    // mismatch, so every row is checked.
    for (const auto& c : codes) EXPECT_EQ(uint32_t(c.code), c.value) << c.name;
}

}  // namespace
