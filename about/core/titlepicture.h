#pragma once
// The about box's title picture, drawn by the program's own code: an evening landscape with
// the program's name, 300 x 225 pixels in 256 colours. tools/make_title_picture writes it as
// the GIF file the about box shows.

#include "imaging/bitmap.h"

namespace lumaq::about {

inline constexpr int kTitleWidth = 300;
inline constexpr int kTitleHeight = 225;

// An 8-bit palette bitmap that uses every one of its 256 colours.
TBitmap drawTitlePicture();

}  // namespace lumaq::about
