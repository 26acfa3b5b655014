// Fitting a picture into a box and what becomes of alpha. Every reader puts alpha over white
// before anything is resized, so no transparent colour can bleed into an edge; a 32-bit
// bitmap's fourth byte is shown by nobody (the panes and the viewer draw it as RGB32), so it is
// resampled as a band of its own and never multiplied into the colours.

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/resize.h"
#include "imaging/webp.h"

namespace lumaq {
namespace {

using Bytes = std::vector<uint8_t>;

// A 40 x 20 picture: left half `left` with fourth byte `leftA`, right half `right` with
// `rightA`, as 32-bit BGRA rows.
TBitmap halves(TRGB left, uint8_t leftA, TRGB right, uint8_t rightA) {
    TBitmap b(40, 20, TPixelFormat::pf32bit);
    for (int y = 0; y < 20; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 40; ++x, row += 4) {
            const TRGB c = x < 20 ? left : right;
            row[0] = c.b;
            row[1] = c.g;
            row[2] = c.r;
            row[3] = x < 20 ? leftA : rightA;
        }
    }
    return b;
}

// The same halves as an RGBA WebP, read back through the reader (alpha over white).
TBitmap readWebp(TRGB left, uint8_t leftA, TRGB right, uint8_t rightA) {
    Bytes rgba;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const TRGB c = x < 20 ? left : right;
            rgba.insert(rgba.end(), {c.r, c.g, c.b, x < 20 ? leftA : rightA});
        }
    }
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 40, 20, 40 * 4, &out);
    const Bytes file(out, out + size);
    WebPFree(out);
    return formats::decodeWebp(file).bitmap;
}

struct AlphaCase {
    const char* name;
    std::function<TBitmap()> picture;
    TRGB left, right;  // what the fitted halves show away from the edge
    // No pixel's channels fall below these: a dark fringe at the edge would.
    TRGB floor;
};
void PrintTo(const AlphaCase& c, std::ostream* os) {
    *os << c.name;
}

class ResizeAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(ResizeAlpha, EdgesKeepTheirColours) {
    const AlphaCase& c = GetParam();
    const TBitmap fitted = resize::fitInside(c.picture(), {10, 0});
    ASSERT_EQ(fitted.Width(), 10);
    ASSERT_EQ(fitted.Height(), 5);
    EXPECT_EQ(fitted.Pixel(1, 2), c.left);
    EXPECT_EQ(fitted.Pixel(8, 2), c.right);
    for (int y = 0; y < fitted.Height(); ++y) {
        for (int x = 0; x < fitted.Width(); ++x) {
            const TRGB p = fitted.Pixel(x, y);
            EXPECT_TRUE(p.r >= c.floor.r && p.g >= c.floor.g && p.b >= c.floor.b)
                << x << "," << y << ": " << p;
        }
    }
}

const TRGB kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255};
INSTANTIATE_TEST_SUITE_P(
    Pictures, ResizeAlpha,
    ::testing::Values(
        // Opaque red beside transparent black: read as red beside white, so the edge lies
        // between the two and is never darker than red.
        AlphaCase{"webpRedBesideTransparentBlack",
                  [] {
                      return readWebp(kRed, 255, TRGB{0, 0, 0}, 0);
                  },
                  kRed, kWhite, TRGB{250, 0, 0}},
        // A BMP's unused fourth byte is 0: the colours are what is shown and stay.
        AlphaCase{"fourthByteZero", [] { return halves(kRed, 0, kRed, 0); }, kRed, kRed,
                  TRGB{250, 0, 0}},
        AlphaCase{"fourthByteHalfAndHalf", [] { return halves(kRed, 255, kGreen, 0); }, kRed,
                  kGreen, TRGB{0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lumaq
