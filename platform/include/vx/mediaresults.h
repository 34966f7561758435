// The result codes of the media facilities the system stands in for (the AVI
// file library and the filter graph), declared once with the platform's values
// so that what a reader, a writer or an event reports means what a host expects.
#pragma once

#include "vx/com.h"

// AVI file library: its interface facility, error numbers counted from 0x4000.
// (Global, as the platform's other result codes are.)
constexpr HRESULT aviError(uint32_t number) {
    constexpr uint32_t kAviErrorBase = 0x80044000;
    return hresult(kAviErrorBase + number);
}
constexpr HRESULT AVIERR_UNSUPPORTED = aviError(101);
constexpr HRESULT AVIERR_BADFORMAT = aviError(102);
constexpr HRESULT AVIERR_MEMORY = aviError(103);
constexpr HRESULT AVIERR_BADSIZE = aviError(107);
constexpr HRESULT AVIERR_FILEREAD = aviError(109);
constexpr HRESULT AVIERR_FILEWRITE = aviError(110);
constexpr HRESULT AVIERR_FILEOPEN = aviError(111);
constexpr HRESULT AVIERR_COMPRESSOR = aviError(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = aviError(113);
constexpr HRESULT AVIERR_NODATA = aviError(115);
constexpr HRESULT AVIERR_USERABORT = aviError(198);

// Filter graph.
constexpr HRESULT VFW_E_NOT_CONNECTED = hresult(0x80040209);
constexpr HRESULT VFW_E_NOT_RUNNING = hresult(0x80040226);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = hresult(0x8004022F);
constexpr HRESULT VFW_E_NO_DECOMPRESSOR = hresult(0x80040255);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = hresult(0x80040265);
