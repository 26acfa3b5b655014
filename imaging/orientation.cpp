#include "imaging/orientation.h"

#include <cstring>

namespace lumaq::formats {
namespace {

// Where the upright pixel (x, y) lies in the stored picture of `w` by `h` pixels.
void source(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
    switch (orientation) {
        case 2:  // mirrored left to right
            sx = w - 1 - x, sy = y;
            break;
        case 3:  // turned half round
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case 4:  // mirrored top to bottom
            sx = x, sy = h - 1 - y;
            break;
        case 5:  // transposed
            sx = y, sy = x;
            break;
        case 6:  // to be turned a quarter clockwise
            sx = y, sy = h - 1 - x;
            break;
        case 7:  // transversed
            sx = w - 1 - y, sy = h - 1 - x;
            break;
        case 8:  // to be turned a quarter anticlockwise
            sx = w - 1 - y, sy = x;
            break;
        default:
            sx = x, sy = y;
    }
}

// Moves every pixel between `s` (stored, w by h) and `u` (upright); `toUpright` says which
// way.
void move(const TBitmap& from, TBitmap& to, int orientation, bool toUpright) {
    const TBitmap& s = toUpright ? from : to;
    const int w = s.Width(), h = s.Height();
    const int uw = swapsSides(orientation) ? h : w, uh = swapsSides(orientation) ? w : h;
    const std::size_t bytes = static_cast<std::size_t>(bitsPerPixel(from.PixelFormat()) / 8);
    for (int y = 0; y < uh; ++y) {
        for (int x = 0; x < uw; ++x) {
            int sx = 0, sy = 0;
            source(orientation, x, y, w, h, sx, sy);
            if (toUpright) {
                std::memcpy(to.ScanLine(y) + x * bytes, from.ScanLine(sy) + sx * bytes, bytes);
            } else {
                std::memcpy(to.ScanLine(sy) + sx * bytes, from.ScanLine(y) + x * bytes, bytes);
            }
        }
    }
}

TBitmap turned(const TBitmap& from, int orientation, bool toUpright) {
    if (orientation < 2 || orientation > 8 || from.Empty() ||
        bitsPerPixel(from.PixelFormat()) < 8) {
        return from;
    }
    const bool swap = swapsSides(orientation);
    TBitmap to(swap ? from.Height() : from.Width(), swap ? from.Width() : from.Height(),
               from.PixelFormat(), ForOverwrite{});
    to.SetPalette(from.Palette());
    move(from, to, orientation, toUpright);
    return to;
}

}  // namespace

bool swapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

TBitmap upright(const TBitmap& s, int orientation) {
    return turned(s, orientation, true);
}

TBitmap stored(const TBitmap& u, int orientation) {
    return turned(u, orientation, false);
}

}  // namespace lumaq::formats
