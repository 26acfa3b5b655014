#pragma once
// The viewer's drawing surface: a black rectangle with the held picture drawn scaled at its
// top-left corner, by repeating or dropping pixels. Only the part that can be seen is ever
// rendered; a 24-megapixel picture at 300 % never becomes a 216-megapixel bitmap.

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"
#include "viewing/core/viewerstate.h"

namespace lumaq::viewer {

// The surface's fixed size, or the screen's (in device pixels) where that is larger, so a
// large screen shows no band the surface does not cover.
inline constexpr Size kSurfaceSize{3072, 2304};
Size surfaceSizeFor(Size screen);

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect intersect(const Rect& a, const Rect& b);

// The part of the surface a window of `window` size shows when the surface's top-left corner
// sits at `offset` in the window; in surface coordinates, empty when none is in view.
Rect visibleArea(Point offset, Size window, Size surface);

// The part of the surface the picture covers when zoomed to `target`.
Rect pictureArea(Size target, Size surface);

// The device pixels under a rectangle of logical pixels on a screen whose logical pixel is
// `ratio` device pixels wide: every device pixel the rectangle touches.
Rect deviceArea(const Rect& logical, double ratio);

// Logical pixels needed to cover `device` pixels at that ratio.
Size logicalSize(Size device, double ratio);

// Renders the part `area` (surface coordinates) of the surface into `out`, 32-bit pixels
// 0xFFRRGGBB, `stride` bytes from row to row: the picture scaled to `target`, black elsewhere
// and beyond the surface's edges. `picture` may be null or empty (all black).
void renderArea(const TBitmap* picture, Size target, Size surface, const Rect& area,
                std::uint32_t* out, std::size_t stride);

}  // namespace lumaq::viewer
