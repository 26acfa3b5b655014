#pragma once
// The GIF of a picture without a palette, made as the GIF writer makes it from the picture
// through a JPEG at quality 90 decoded with 8-bit colour reduction, but with the stages
// overlapped: the reduced rows are mapped to the table and LZW-coded on a thread of their own
// while the decoder is still writing later rows.

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq {

// The bytes TGifFile writes for gifPaletteOf(picture), byte for byte. Throws as that would.
std::vector<uint8_t> gifThroughJpegDetour(const TBitmap& picture);

}  // namespace lumaq
