#pragma once
// Fitting a picture inside a box with libvips's Lanczos3 resampler, kept out of the Qt layers.

#include "imaging/bitmap.h"

namespace lumaq::resize {

struct Box {
    int maxWidth = 0;   // 0: no limit across
    int maxHeight = 0;  // 0: no limit down
    bool limits() const { return maxWidth > 0 || maxHeight > 0; }
};

// The size a width x height picture takes inside the box, its aspect kept and never enlarged:
// the same size when it fits already. Each side is at least 1.
struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
Size fittedSize(int width, int height, const Box& box);

// The picture shrunk to fittedSize with Lanczos3; a copy when it fits already. 24-bit and
// 32-bit rows are read as they are; any other format is widened to 24 bits first. A 32-bit
// picture's fourth byte is resampled as a band of its own, never multiplied into the colours:
// no reader hands on alpha (they put it over white), and what the fourth byte of a BMP holds
// is never shown, often 0, which premultiplying would turn black. Throws Exception when
// libvips fails.
TBitmap fitInside(const TBitmap& picture, const Box& box);

}  // namespace lumaq::resize
