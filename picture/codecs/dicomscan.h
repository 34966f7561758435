// A walk over the elements of a DICOM file before DCMTK parses it: DCMTK
// follows nested sequences by recursion (thousands of levels exhaust the
// stack) and allocates a value's announced length before it reads it (a
// length past the end of the file asks for gigabytes). The walk refuses both;
// what it cannot follow (a deflated data set, an odd encoding) it leaves to
// DCMTK.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::picture::codecs {

enum class DicomScan { Sound, TooDeep, PastTheEnd };

// Sequences nested deeper than this are refused.
constexpr int kMaxDicomNesting = 64;

// 'data' is the whole file, with its 128-byte preamble and "DICM".
DicomScan scanDicom(const uint8_t* data, size_t size);

}  // namespace vx::picture::codecs
