/*
 * Renders a requested part of the viewer's surface into a caller's 32-bit buffer. The rectangle
 * functions work out which part is in view, which part the picture covers and which device pixels
 * a logical rectangle touches, all with right and bottom edges exclusive. Rendering first blackens
 * what the picture does not reach, then builds one map from target columns to picture columns and
 * produces the remaining pixels row by row. Nothing is kept between calls.
 */
#include "viewing/core/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumaq::viewer {

namespace {

// Full alpha over zero colour. It doubles as the alpha mask that the conversions below OR into
// each pixel.
constexpr std::uint32_t kBlack = 0xFF000000u;

// Red 0x12, green 0x34, blue 0x56 becomes 0xFF123456.
std::uint32_t argb(TRGB c) {
    return kBlack | (static_cast<std::uint32_t>(c.r) << 16) |
           (static_cast<std::uint32_t>(c.g) << 8) | c.b;
}

// The stride counts bytes, not pixels, so the step is taken on a byte pointer. Row 0 is the first
// row of the buffer, not of the surface.
std::uint32_t* rowAt(std::uint32_t* out, std::size_t stride, int row) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(out) +
                                            stride * static_cast<std::size_t>(row));
}

// Source column or row of a target pixel, as a stretched draw picks it.
int sourceOf(int targetPos, int sourceLength, int targetLength) {
    // The product is formed in 64 bits because position times length can exceed an int. Four
    // source pixels drawn six wide give 0, 0, 1, 2, 2, 3; a position below the target length
    // always lands inside the source.
    return static_cast<int>(static_cast<std::int64_t>(targetPos) * sourceLength / targetLength);
}

// Fills `count` pixels of one output row from one picture row through the column map.
void scaleRow(const TBitmap& picture, int sourceRow, const std::vector<int>& columns,
              const std::vector<std::uint32_t>& palette, std::uint32_t* out) {
    const std::uint8_t* in = picture.ScanLine(sourceRow);
    const std::size_t count = columns.size();
    switch (picture.PixelFormat()) {
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            for (std::size_t i = 0; i < count; ++i) {
                // Bytes lie blue, green, red, three to a pixel.
                const std::uint8_t* p = in + 3 * columns[i];
                out[i] = kBlack | (static_cast<std::uint32_t>(p[2]) << 16) |
                         (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
            }
            return;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t v;
                // Copied bytewise, so the scan line need not be aligned for 32-bit reads. The
                // pixel's own top byte is then replaced by full alpha.
                std::memcpy(&v, in + 4 * columns[i], 4);
                out[i] = kBlack | (v & 0x00FFFFFFu);
            }
            return;
        case TPixelFormat::pf8bit:
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = palette[in[columns[i]]];
            }
            return;
        default:
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = argb(picture.Pixel(columns[i], sourceRow));
            }
            return;
    }
}

std::vector<std::uint32_t> paletteOf(const TBitmap& picture) {
    // All 256 slots exist whatever the palette's size, so any index byte can be looked up without
    // a range check.
    std::vector<std::uint32_t> table(256, kBlack);  // entries beyond the palette read black
    const auto& palette = picture.Palette();
    for (std::size_t i = 0; i < table.size() && i < palette.size(); ++i) {
        table[i] = argb(palette[i]);
    }
    return table;
}

}  // namespace

// Each side is chosen by itself: a 3840 x 2160 screen gives 3840 x 2304.
Size surfaceSizeFor(Size screen) {
    return {std::max(kSurfaceSize.width, screen.width),
            std::max(kSurfaceSize.height, screen.height)};
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet would give negative widths; every empty result becomes the same
    // zero rectangle.
    if (r.empty()) {
        return {};
    }
    return r;
}

// The window's corner is surface point -offset. With offset (-100, 50) and an 800 x 600 window,
// {100, -50, 900, 550} is shown, and clipping to the surface leaves {100, 0, 900, 550}.
Rect visibleArea(Point offset, Size window, Size surface) {
    const Rect shown{-offset.x, -offset.y, window.width - offset.x, window.height - offset.y};
    return intersect(shown, {0, 0, surface.width, surface.height});
}

Rect pictureArea(Size target, Size surface) {
    return intersect({0, 0, target.width, target.height}, {0, 0, surface.width, surface.height});
}

Rect deviceArea(const Rect& logical, double ratio) {
    // Rounding outwards keeps partly touched pixels: at ratio 1.5 the span 1 to 3 becomes 1.5 to
    // 4.5 and so 1 to 5.
    auto down = [ratio](int v) { return static_cast<int>(std::floor(v * ratio)); };
    auto up = [ratio](int v) { return static_cast<int>(std::ceil(v * ratio)); };
    return {down(logical.left), down(logical.top), up(logical.right), up(logical.bottom)};
}

Size logicalSize(Size device, double ratio) {
    auto cover = [ratio](int v) { return static_cast<int>(std::ceil(v / ratio)); };
    return {cover(device.width), cover(device.height)};
}

// The buffer's first pixel is the area's top-left corner; it needs area.height() rows with room
// for area.width() pixels each.
void renderArea(const TBitmap* picture, Size target, Size surface, const Rect& area,
                std::uint32_t* out, std::size_t stride) {
    if (area.empty()) {
        return;
    }
    // A zoomed side can truncate to 0 (3 pixels at 20 %); such a target counts as no picture,
    // which also keeps sourceOf from dividing by zero.
    const bool visible =
        picture != nullptr && !picture->Empty() && target.width > 0 && target.height > 0;
    const Rect drawn = visible ? intersect(area, pictureArea(target, surface)) : Rect{};
    // Black wherever the picture does not reach; each pixel is written once.
    const auto width = static_cast<std::size_t>(area.width());
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint32_t* row = rowAt(out, stride, y - area.top);
        if (drawn.empty() || y < drawn.top || y >= drawn.bottom) {
            std::fill_n(row, width, kBlack);
        } else {
            std::fill_n(row, drawn.left - area.left, kBlack);
            std::fill_n(row + (drawn.right - area.left), area.right - drawn.right, kBlack);
        }
    }
    if (drawn.empty()) {
        return;
    }
    // The map is the same for every row, so it is computed once. It uses surface positions, not
    // positions in the area, so a partial repaint picks the same source pixels as a full one.
    std::vector<int> columns(static_cast<std::size_t>(drawn.width()));
    for (int x = drawn.left; x < drawn.right; ++x) {
        columns[static_cast<std::size_t>(x - drawn.left)] =
            sourceOf(x, picture->Width(), target.width);
    }
    const std::vector<std::uint32_t> palette = picture->PixelFormat() == TPixelFormat::pf8bit
                                                   ? paletteOf(*picture)
                                                   : std::vector<std::uint32_t>{};
    const int column0 = drawn.left - area.left;
    // No source row is -1, so the first row is always scaled and the null previousRow is never
    // copied from.
    int previousSource = -1;
    std::uint32_t* previousRow = nullptr;
    for (int y = drawn.top; y < drawn.bottom; ++y) {
        std::uint32_t* row = rowAt(out, stride, y - area.top) + column0;
        const int source = sourceOf(y, picture->Height(), target.height);
        // Enlarged, neighbouring rows repeat one picture row: copy the row already made.
        if (source == previousSource) {
            std::memcpy(row, previousRow, columns.size() * sizeof(std::uint32_t));
        } else {
            scaleRow(*picture, source, columns, palette, row);
        }
        previousSource = source;
        previousRow = row;
    }
}

}  // namespace lumaq::viewer
