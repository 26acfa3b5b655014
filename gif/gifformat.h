#pragma once
// The GIF codec as the table of formats calls it: the first image of a file, and one picture
// written with at most 256 colours.

#include "imaging/bitmap.h"

namespace lumaq {

// True for 1-, 4- and 8-bit pictures and for the display's own format: a GIF takes them as
// they are.
bool hasGifPalette(const TBitmap& picture);
// A palette picture for the GIF writer: a copy when hasGifPalette, else the picture through a
// JPEG at quality 90 in memory, decoded with 8-bit colour reduction (at most 236 colours).
TBitmap gifPaletteOf(const TBitmap& picture);

}  // namespace lumaq
