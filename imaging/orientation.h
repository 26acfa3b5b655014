#pragma once
// Turning a picture between the pixels a file stores and the upright picture its EXIF
// orientation (1..8) describes. Lossless both ways: pixels are moved, never resampled.

#include "imaging/bitmap.h"

namespace lumaq::formats {

// The upright picture of pixels stored with `orientation`; a copy for 1 or a value outside
// 1..8. Pictures of fewer than 8 bits a pixel are returned as they are (no reader gives such
// a picture with an orientation).
TBitmap upright(const TBitmap& stored, int orientation);
// The stored pixels again from the upright picture: undoes upright(·, orientation).
TBitmap stored(const TBitmap& upright, int orientation);
// True when the orientation swaps width and height (5..8).
bool swapsSides(int orientation);

}  // namespace lumaq::formats
