#pragma once
// The project's own colour quantiser: deterministic median cut, then nearest colour by
// Euclidean distance in RGB. Used to bring deeper bitmaps down to 8 bits or fewer.

#include <vector>

#include "imaging/bitmap.h"

namespace lumaq {

// A palette of at most `maxColors` (1..256) colours chosen for `source` (any format).
std::vector<TRGB> medianCutPalette(const TBitmap& source, int maxColors);

// `source` as a palette bitmap of `format` (pf1bit, pf4bit or pf8bit) over `palette`, each
// pixel taking its nearest palette colour.
TBitmap mapToPalette(const TBitmap& source, const std::vector<TRGB>& palette, TPixelFormat format);

// The index of the palette colour nearest to `c` (the first of equals).
int nearestIndex(const std::vector<TRGB>& palette, TRGB c);

}  // namespace lumaq
