/*
 * Checks three parts of colour reduction: finding the palette entry nearest to a colour, building
 * a palette from a picture, and mapping a picture to a palette. The tests either pass a palette to
 * mapToPalette or convert in one go with SetPixelFormat, then compare the pixels with the source,
 * with nearestIndex or with a known colour. The pictures come from fixed arithmetic, so each run
 * sees the same pixels. Where a conversion changes a bitmap in place, the source is kept as a
 * separate copy.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/quantize.h"
#include "paramnames.h"

namespace lumaq {
namespace {

void setRGB(TBitmap& b, int x, int y, TRGB c) {
    // The right and bottom edges of the rectangle are exclusive, so x + 1 and y + 1 cover exactly
    // one pixel.
    b.FillRect({x, y, x + 1, y + 1}, rgbColor(c.r, c.g, c.b));
}

// A picture of many colours from a fixed generator: smooth ramps plus noise.
TBitmap noisyPicture(int width, int height) {
    TBitmap b(width, height, TPixelFormat::pf24bit);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[3 * x] = static_cast<uint8_t>(x * 255 / width);
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
            // The top byte of the state is used because the low bits of such a generator repeat
            // after short periods.
            row[3 * x + 2] = static_cast<uint8_t>(state >> 24);
        }
    }
    return b;
}

// 200 distinct colours, each used by several pixels, in a 40 x 25 picture.
TBitmap twoHundredColours() {
    TBitmap b(40, 25, TPixelFormat::pf24bit);
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The first five rows run through 0 to 199 once, so colour i first appears at (i % 40,
            // i / 40). The 1000 pixels repeat the run five times.
            const int i = (x + 40 * y) % 200;
            setRGB(b, x, y,
                   {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                    static_cast<uint8_t>((i * 37) % 256)});
        }
    }
    return b;
}

TEST(NearestIndex, EuclideanWithTheFirstOfEquals) {
    const std::vector<TRGB> pal = {{0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 0, 1}};
    EXPECT_EQ(nearestIndex(pal, {1, 0, 0}), 0);  // 0, 1 and 3 at distance 1
    // With the order turned round the first entry still wins, so the tie is settled by position
    // and not by colour.
    EXPECT_EQ(nearestIndex({{2, 0, 0}, {0, 0, 0}}, {1, 0, 0}), 0);
    EXPECT_EQ(nearestIndex(pal, {1, 1, 1}), 2);
    // Euclidean, not the sum of differences: (10,10,10) is 300 away, (0,0,18) 324.
    EXPECT_EQ(nearestIndex({{0, 0, 18}, {10, 10, 10}}, {0, 0, 0}), 1);
    // An empty palette gives 0 as well, so the result alone does not show that an entry exists.
    EXPECT_EQ(nearestIndex({}, {5, 5, 5}), 0);
}

TEST(MedianCut, FewColoursAreKeptExactlyInOrderOfFirstAppearance) {
    const TBitmap b = twoHundredColours();
    const std::vector<TRGB> pal = medianCutPalette(b, 256);
    ASSERT_EQ(pal.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pal[static_cast<std::size_t>(i)], b.Pixel(i % 40, i / 40)) << i;
    }
    // A limit equal to the number of colours still keeps them all. One less forces a merge, and
    // then only the upper bound is required.
    EXPECT_EQ(medianCutPalette(b, 200).size(), 200u);
    EXPECT_LE(medianCutPalette(b, 199).size(), 199u);
}

TEST(MedianCut, ConversionToEightBitsKeepsEveryPixelOfAFewColourPicture) {
    const TBitmap original = twoHundredColours();
    TBitmap b = original;
    b.SetPixelFormat(TPixelFormat::pf8bit);
    ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            ASSERT_EQ(b.Pixel(x, y), original.Pixel(x, y)) << x << "," << y;
        }
    }
}

TEST(MedianCut, IsDeterministicAndMapsEveryPixelToItsNearestColour) {
    const TBitmap b = noisyPicture(97, 61);
    const std::vector<TRGB> pal = medianCutPalette(b, 256);
    EXPECT_EQ(pal.size(), 256u);
    EXPECT_EQ(medianCutPalette(b, 256), pal);
    const TBitmap mapped = mapToPalette(b, pal, TPixelFormat::pf8bit);
    EXPECT_EQ(mapToPalette(b, pal, TPixelFormat::pf8bit).Bits(), mapped.Bits());
    EXPECT_EQ(mapped.Palette(), pal);
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            // In pf8bit a row holds one index byte per pixel, so the index itself can be compared.
            ASSERT_EQ(mapped.ScanLine(y)[x], nearestIndex(pal, b.Pixel(x, y))) << x << "," << y;
        }
    }
}

TEST(MedianCut, PaletteFollowsTheClustersOfThePicture) {
    // Two clusters, dark red and light blue, each with small noise.
    TBitmap b(64, 64, TPixelFormat::pf24bit);
    uint32_t state = 7;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so the reds run from 100 to 107 and from 150 to 157,
            // with means near 103.5 and 153.5.
            const int n = static_cast<int>(state >> 29);  // 0..7
            setRGB(b, x, y,
                   x < 32
                       ? TRGB{static_cast<uint8_t>(100 + n), 10, static_cast<uint8_t>(10 + n)}
                       : TRGB{static_cast<uint8_t>(150 + n), 200, static_cast<uint8_t>(240 + n)});
        }
    }
    std::vector<TRGB> pal = medianCutPalette(b, 2);
    ASSERT_EQ(pal.size(), 2u);
    // The order of the two entries is not part of the check, so the darker red is moved to the
    // front first.
    if (pal[0].r > pal[1].r) {
        std::swap(pal[0], pal[1]);
    }
    EXPECT_NEAR(pal[0].r, 103.5, 1.5);
    EXPECT_EQ(pal[0].g, 10);
    EXPECT_NEAR(pal[1].r, 153.5, 1.5);
    EXPECT_NEAR(pal[1].b, 243.5, 1.5);
}

class SmallFormats : public testing::TestWithParam<TPixelFormat> {};

TEST_P(SmallFormats, ManyColoursFitTheFormat) {
    const TBitmap original = noisyPicture(33, 9);
    TBitmap b = original;
    b.SetPixelFormat(GetParam());
    // The limits are 2, 16 and 256 entries. The picture has 33 x 9 = 297 pixels, more than the
    // largest of them.
    const std::size_t limit = std::size_t{1} << bitsPerPixel(GetParam());
    ASSERT_EQ(b.PixelFormat(), GetParam());
    ASSERT_EQ(b.Palette().size(), limit);
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            ASSERT_EQ(b.Pixel(x, y), b.Palette()[static_cast<std::size_t>(
                                         nearestIndex(b.Palette(), original.Pixel(x, y)))]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SmallFormats,
                         testing::Values(TPixelFormat::pf1bit, TPixelFormat::pf4bit,
                                         TPixelFormat::pf8bit),
                         paramnames::ByValue{});

TEST(MapToPalette, BlackAndWhiteToOneBitIsExact) {
    TBitmap b(10, 3, TPixelFormat::pf24bit);
    b.FillRect({3, 0, 9, 2}, clWhite);
    const TBitmap m = mapToPalette(b, medianCutPalette(b, 2), TPixelFormat::pf1bit);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(m.Pixel(x, y), b.Pixel(x, y));
        }
    }
}

TEST(MapToPalette, OnlyTheEntriesTheFormatAddressesAreUsed) {
    TBitmap b(1, 1, TPixelFormat::pf24bit);
    b.FillRect({0, 0, 1, 1}, clWhite);
    // One bit addresses entries 0 and 1 only. White equals entry 2 exactly, yet it must become
    // grey 100, the nearer of the two that remain.
    const TBitmap m =
        mapToPalette(b, {{0, 0, 0}, {100, 100, 100}, {255, 255, 255}}, TPixelFormat::pf1bit);
    EXPECT_EQ(m.Palette().size(), 2u);
    EXPECT_EQ(m.Pixel(0, 0), (TRGB{100, 100, 100}));
}

}  // namespace
}  // namespace lumaq
