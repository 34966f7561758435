// Tone filters: lightness, contrast, gamma, brightness, tint and combine.
#pragma once

#include <array>

#include "bitmap.h"

namespace vx::picture {

// Each filter writes a new destination of the source's size; 32-bit results
// leave the fourth byte of each pixel zero. Sources of depths a filter does not
// handle are converted to 32 bits first.
void filterLightness(const CVxBitmap& source, CVxBitmap& dest, int value);
void filterContrast(const CVxBitmap& source, CVxBitmap& dest, double factor, int offset = 128);
void filterTable(const CVxBitmap& source, CVxBitmap& dest, const std::array<uint8_t, 256>& table);

double contrastFactor(int value);  // value clamped to −100 … 100
std::array<uint8_t, 256> gammaTable(double gamma);
double gammaOf(int value);  // value clamped to −100 … 100
std::array<uint8_t, 256> brightnessTable(float k);

void filterTint(const CVxBitmap& source, CVxBitmap& dest, COLORREF tint);

enum CombineMode { CO_SCREEN = 0, CO_INVWEIGHT = 1 };
void filterCombine(const CVxBitmap& first, const CVxBitmap& second, CVxBitmap& dest, int mode);

// The table kernel of one row, exposed so the vector and the plain paths can be
// checked against each other. With 'alpha' the row holds 32-bit pixels whose
// fourth byte becomes zero.
namespace kernels {
bool tableVectorAvailable();
void tableRow(const uint8_t* source, uint8_t* dest, size_t bytes, const uint8_t* table, bool alpha,
              bool vector);
}  // namespace kernels

}  // namespace vx::picture
