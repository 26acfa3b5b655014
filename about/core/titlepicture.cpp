/*
 * Paints a landscape pixel by pixel into an 8-bit bitmap, choosing palette indices rather than
 * colours. The 256 entries are cut into consecutive ranges, each filled by ramp with a gradient,
 * and level turns a brightness between 0 and 1 into an index inside one range. drawTitlePicture
 * fills the palette, decides one index for each pixel from top to bottom, and lays the lettering
 * over the finished scene through Canvas. The result depends on no input, so each call gives the
 * same picture.
 */
#include "about/core/titlepicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumaq::about {

namespace {

// Palette ranges: sky, hills, sun, lake, letters.
constexpr int kSky = 0, kSkyCount = 96;
// Each range starts where the one before ends: 0 + 96 = 96, 96 + 64 = 160, 160 + 32 = 192, 192 +
// 32 = 224, and 224 + 32 = 256. Changing one count means moving all later starts.
constexpr int kHill = 96, kHillCount = 64;
constexpr int kSun = 160, kSunCount = 32;
constexpr int kLake = 192, kLakeCount = 32;
constexpr int kInk = 224, kInkCount = 32;
// The first row of the lake; rows 0 to 149 are sky, sun and hills.
constexpr int kHorizon = 150;

// Clamping t keeps the result between a and b, so it fits a byte whenever both ends do. Halfway
// from 18 to 140 gives 79.
uint8_t mix(int a, int b, double t) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

TRGB blend(TRGB a, TRGB b, double t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

// Dividing by count - 1 makes the last entry exactly `to`: with 48 entries, i = 47 gives t = 1.
// The count must therefore be at least 2, and the range must lie inside the palette.
void ramp(std::vector<TRGB>& palette, int first, int count, TRGB from, TRGB to) {
    for (int i = 0; i < count; ++i) {
        palette[static_cast<std::size_t>(first + i)] = blend(from, to, double(i) / (count - 1));
    }
}

// Each entry covers an equal slice of t, and the clamp catches both ends: with first 160 and count
// 32, t = 0.5 gives 176, while t = 1 would give 192, in the next range, and is held at 191.
int level(int first, int count, double t) {
    return first + std::clamp(static_cast<int>(t * count), 0, count - 1);
}

// A 5 x 7 face for the letters of the title.
struct Glyph {
    char c;
    // One byte a row from the top, with bit 0x10 as the leftmost of the five dots; 0x1F is a full
    // row.
    std::array<uint8_t, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
};

const Glyph* glyphOf(char c) {
    for (const Glyph& g : kGlyphs) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

class Canvas {
  public:
    explicit Canvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    // Points outside the bitmap are dropped, so shadows and letters may run over an edge without
    // writing past a scan line.
    void set(int x, int y, int index) {
        if (x >= 0 && y >= 0 && x < bitmap_.Width() && y < bitmap_.Height()) {
            bitmap_.ScanLine(y)[x] = static_cast<uint8_t>(index);
        }
    }
    int get(int x, int y) const { return bitmap_.ScanLine(y)[x]; }

    // Letters `scale` pixels a dot, shaded from top to bottom, with a soft shadow.
    void text(const char* s, int left, int top, int scale) {
        // The whole shadow goes down first and the letters second, so a letter's pixels win
        // wherever the two overlap.
        for (int pass = 0; pass < 2; ++pass) {
            int x0 = left;
            // A letter takes five dots and one blank, so at scale 8 the next starts 48 pixels on.
            // The step sits in the loop header, so a character without a glyph still leaves its
            // gap.
            for (const char* p = s; *p != '\0'; ++p, x0 += 6 * scale) {
                const Glyph* g = glyphOf(*p);
                if (g == nullptr) {
                    continue;
                }
                for (int row = 0; row < 7; ++row) {
                    for (int col = 0; col < 5; ++col) {
                        if ((g->rows[static_cast<std::size_t>(row)] & (0x10 >> col)) == 0) {
                            continue;
                        }
                        for (int dy = 0; dy < scale; ++dy) {
                            for (int dx = 0; dx < scale; ++dx) {
                                const int y = top + row * scale + dy;
                                // Runs from 0 at the top row to just under 1 at the bottom.
                                // Letters use 1 - t, so their top is brightest, in indices 228 to
                                // 255; the shadow keeps to the four darkest, 224 to 227.
                                const double t = double(row * scale + dy) / (7 * scale);
                                if (pass == 0) {
                                    set(x0 + col * scale + dx + 3, y + 3, level(kInk, 4, t));
                                } else {
                                    set(x0 + col * scale + dx, y,
                                        level(kInk + 4, kInkCount - 4, 1 - t));
                                }
                            }
                        }
                    }
                }
            }
        }
    }

  private:
    TBitmap& bitmap_;
};

// Three sine waves of falling height make an uneven skyline that stays within 1.75 times a: with a
// = 9 it departs from its base row by less than 16 pixels.
double ridge(double x, double a, double b, double c) {
    return a * std::sin(x * 0.021 + b) + 0.5 * a * std::sin(x * 0.057 + c) +
           0.25 * a * std::sin(x * 0.13 + b * c);
}

}  // namespace

TBitmap drawTitlePicture() {
    TBitmap bitmap(kTitleWidth, kTitleHeight, TPixelFormat::pf8bit);
    std::vector<TRGB> palette(256);
    ramp(palette, kSky, kSkyCount / 2, {18, 24, 74}, {140, 72, 130});
    ramp(palette, kSky + kSkyCount / 2, kSkyCount / 2, {150, 76, 128}, {252, 168, 84});
    ramp(palette, kHill, kHillCount / 2, {16, 20, 44}, {44, 52, 86});
    ramp(palette, kHill + kHillCount / 2, kHillCount / 2, {24, 44, 40}, {70, 104, 70});
    ramp(palette, kSun, kSunCount, {255, 150, 60}, {255, 246, 200});
    ramp(palette, kLake, kLakeCount, {10, 16, 48}, {230, 150, 90});
    ramp(palette, kInk, kInkCount, {20, 14, 30}, {255, 255, 255});
    bitmap.SetPalette(palette);
    Canvas canvas(bitmap);

    const double sunX = 214, sunY = 128, sunR = 30;
    for (int y = 0; y < kTitleHeight; ++y) {
        for (int x = 0; x < kTitleWidth; ++x) {
            int index;
            if (y < kHorizon) {
                // The sky brightens towards the horizon and around the sun.
                const double d = std::hypot(x - sunX, y - sunY);
                // Close to the sun and the horizon the two terms can add up to more than 1; level
                // then holds the index at the brightest sky entry.
                const double t = double(y) / kHorizon * 0.85 + 0.25 * std::exp(-d / 60.0);
                index = level(kSky, kSkyCount, t);
                // Later choices replace earlier ones: the sun covers the sky, and the hills cover
                // the sun. The near hills are tested first because a pixel below both ridges
                // belongs to them.
                if (d < sunR) {
                    index = level(kSun, kSunCount, 1 - d / sunR);
                }
                const double far = 112 + ridge(x, 9, 1.3, 0.4);
                const double near = 132 + ridge(x + 40, 11, 4.1, 2.2);
                if (y > near) {
                    index = level(kHill + kHillCount / 2, kHillCount / 2, (y - near) / 18.0);
                } else if (y > far) {
                    index = level(kHill, kHillCount / 2, (y - far) / 24.0);
                }
            } else {
                // The lake mirrors the light, in ripples.
                const double depth = double(y - kHorizon) / (kTitleHeight - kHorizon);
                const double ripple = 0.08 * std::sin(y * 0.9 + std::sin(x * 0.05) * 2.0);
                // The reflection widens with depth: the falloff distance is 18 pixels at the
                // horizon and approaches 68 at the bottom row.
                const double glow = std::exp(-std::abs(x - sunX) / (18.0 + 50 * depth));
                // The ripple can push the sum slightly below 0 in the dark corners or above 1
                // under the sun; level clamps both, so no pixel leaves the lake's range.
                index = level(kLake, kLakeCount, 0.55 * (1 - depth) + 0.45 * glow + ripple);
            }
            canvas.set(x, y, index);
        }
    }
    canvas.text("LUMAQ", 24, 34, 8);
    return bitmap;
}

}  // namespace lumaq::about
