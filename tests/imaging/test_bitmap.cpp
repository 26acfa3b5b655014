/*
 * Exercises TBitmap in memory: reading pixels from each storage layout, changing format, copying,
 * resizing, filling and stretching. Most tests write raw rows or filled rectangles, then read the
 * result back through Pixel as a list of colour strings. Conversions are therefore judged by the
 * colours seen and not by the stored bytes, which differ between formats. The colours have to be
 * captured before the bitmap is converted in place, as nothing else remembers them.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "paramnames.h"

namespace lumaq {
namespace {

using PF = TPixelFormat;

// std::to_string widens the channels to int, so they print as numbers and a failed comparison
// stays readable.
std::string show(TRGB c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Lists the pixels row by row from the top left, so pixel (x, y) is at y * width + x; the expected
// lists below rely on that order.
std::vector<std::string> colours(const TBitmap& b) {
    std::vector<std::string> out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            out.push_back(show(b.Pixel(x, y)));
        }
    }
    return out;
}

// A bitmap of the format whose pixels differ, written through its rows.
TBitmap patterned(PF format, int width = 9, int height = 5) {
    TBitmap b(width, height, format);
    const int bits = bitsPerPixel(format);
    if (bits <= 8) {
        std::vector<TRGB> palette;
        // The palette gets 1, 15 or 255 entries for 1, 4 or 8 bits. An index without an entry
        // reads as black, so conversions are also tested on pixels beyond the palette.
        for (int i = 0; i < (1 << bits) - 1; ++i) {  // one entry short: the last index is black
            palette.push_back({static_cast<uint8_t>(i * 5 + 3), static_cast<uint8_t>(200 - i),
                               static_cast<uint8_t>(i * 9)});
        }
        b.SetPalette(palette);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned v = static_cast<unsigned>(x * 37 + y * 11 + x * y * 3);
            if (bits <= 8) {
                // The mask keeps the index within the format's bits: at x 1, y 0 the value is 37,
                // which is index 5 at 4 bits.
                fixtures::putIndex(row, x, bits, v & ((1u << bits) - 1));
                continue;
            }
            for (int i = 0; i < bits / 8; ++i) {
                row[x * bits / 8 + i] = static_cast<uint8_t>(v * (i + 5) + i * 70);
            }
        }
    }
    return b;
}

const PF kAllFormats[] = {PF::pfDevice, PF::pf1bit,  PF::pf4bit,  PF::pf8bit,  PF::pf15bit,
                          PF::pf16bit,  PF::pf24bit, PF::pf32bit, PF::pfCustom};

// Rows are given as raw bytes. In 0x40 only the second bit from the left is set, so pixel 1 has
// index 1 and pixel 2 index 0; 4-bit pixels take the high nibble first. Direct colours are
// little-endian: 0x401F holds red 16 of 31, which widens to 132, and blue 31, which widens to 255.
TEST(BitmapPixel, ReadsEveryLayout) {
    struct Case {
        PF format;
        std::vector<uint8_t> row;
        int x;
        TRGB expected;
    };
    const std::vector<TRGB> palette = {{1, 2, 3}, {10, 20, 30}, {100, 110, 120}};
    const Case cases[] = {
        {PF::pf1bit, {0x40}, 1, {10, 20, 30}},
        {PF::pf1bit, {0x40}, 2, {1, 2, 3}},
        {PF::pf4bit, {0x02, 0x10}, 1, {100, 110, 120}},
        {PF::pf4bit, {0x02, 0x10}, 2, {10, 20, 30}},
        {PF::pf4bit, {0x0F}, 1, {0, 0, 0}},  // beyond the palette
        {PF::pf8bit, {0, 2, 200}, 1, {100, 110, 120}},
        {PF::pf8bit, {0, 2, 200}, 2, {0, 0, 0}},
        {PF::pf15bit, {0x00, 0x00, 0x1F, 0x40}, 1, {132, 0, 255}},  // 0x401F
        {PF::pf16bit, {0x00, 0x00, 0x1F, 0x80}, 1, {132, 0, 255}},  // 0x801F
        {PF::pf16bit, {0xE0, 0x07}, 0, {0, 255, 0}},
        {PF::pf24bit, {0, 0, 0, 3, 2, 1}, 1, {1, 2, 3}},
        {PF::pfDevice, {7, 8, 9}, 0, {9, 8, 7}},
        {PF::pf32bit, {0, 0, 0, 0, 3, 2, 1, 99}, 1, {1, 2, 3}},
        {PF::pfCustom, {6, 5, 4, 0}, 0, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        TBitmap b(3, 1, c.format);
        b.SetPalette(palette);
        std::copy(c.row.begin(), c.row.end(), b.ScanLine(0));
        EXPECT_EQ(show(b.Pixel(c.x, 0)), show(c.expected))
            << "format " << static_cast<int>(c.format) << " x " << c.x;
    }
}

class BitmapConvert : public testing::TestWithParam<std::tuple<PF, PF>> {};

// Takes the colours before the format changes and compares them after. Row size is checked too: 9
// pixels of 24 bits are 27 bytes, padded to 28.
TEST_P(BitmapConvert, KeepsEveryColour) {
    const auto [from, to] = GetParam();
    TBitmap b = patterned(from);
    const std::vector<std::string> before = colours(b);
    b.SetPixelFormat(to);
    EXPECT_EQ(b.PixelFormat(), to);
    EXPECT_EQ(b.Width(), 9);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.RowBytes(), rowBytesFor(9, bitsPerPixel(to)));
    EXPECT_EQ(colours(b), before);
}

INSTANTIATE_TEST_SUITE_P(ToDeep, BitmapConvert,
                         testing::Combine(testing::ValuesIn(kAllFormats),
                                          testing::Values(PF::pf24bit, PF::pf32bit)),
                         paramnames::ByValue{});
// Only widening is listed, as it can keep the indices. The 1-bit source has one palette entry, so
// its index 1 must still read black in the wider format.
INSTANTIATE_TEST_SUITE_P(WidenPalette, BitmapConvert,
                         testing::Values(std::tuple{PF::pf1bit, PF::pf4bit},
                                         std::tuple{PF::pf1bit, PF::pf8bit},
                                         std::tuple{PF::pf4bit, PF::pf8bit}),
                         paramnames::ByValue{});

// Right and bottom edges are exclusive, so the red square is 2 x 2. Three colours in all fit a
// palette, and so nothing may be approximated.
TEST(BitmapConvert, DeepPicturesWithFewColoursReachEightBitsExactly) {
    TBitmap b(6, 4, PF::pf24bit);
    b.FillRect({0, 0, 6, 4}, rgbColor(10, 20, 30));
    b.FillRect({1, 1, 3, 3}, rgbColor(250, 0, 0));
    b.FillRect({4, 0, 6, 2}, rgbColor(0, 0, 255));
    const std::vector<std::string> before = colours(b);
    b.SetPixelFormat(PF::pf8bit);
    EXPECT_EQ(b.PixelFormat(), PF::pf8bit);
    EXPECT_LE(b.Palette().size(), 256u);
    EXPECT_EQ(colours(b), before);
}

TEST(BitmapConvert, AnEmptyBitmapTakesTheFormat) {
    TBitmap b;
    b.SetPixelFormat(PF::pf8bit);
    EXPECT_EQ(b.PixelFormat(), PF::pf8bit);
    b.SetSize(5, 2);
    // Five 8-bit pixels take 5 bytes, padded to a multiple of four.
    EXPECT_EQ(b.RowBytes(), 8u);
    EXPECT_EQ(show(b.Pixel(4, 1)), show({}));
}

TEST(BitmapAssign, CopiesEverythingAndStaysIndependent) {
    TBitmap source = patterned(PF::pf4bit);
    TBitmap copy(2, 2, PF::pf32bit);
    copy.Assign(source);
    EXPECT_EQ(copy.PixelFormat(), PF::pf4bit);
    EXPECT_EQ(copy.Width(), 9);
    EXPECT_EQ(copy.Height(), 5);
    EXPECT_EQ(copy.Palette(), source.Palette());
    EXPECT_EQ(copy.Bits(), source.Bits());
    // A separate copy of the bits, taken before the source changes. The XOR below alters the
    // source byte whatever its value, so shared storage would show up here.
    const TPixelStorage copied = copy.Bits();
    source.ScanLine(0)[0] ^= 0xFF;
    source.SetPalette({});
    EXPECT_EQ(copy.Bits(), copied);
    EXPECT_EQ(copy.Palette().size(), 15u);
}

TEST(BitmapSize, BeyondTheLimitsIsNotEnoughMemory) {
    TBitmap b(3, 3);
    // 70000 x 1 is few pixels in total, so the side length alone is enough for a refusal. The old
    // size must survive both failures.
    EXPECT_THROW(b.SetSize(70000, 1), ENotEnoughMemory);
    EXPECT_THROW(b.SetSize(-1, 1), ENotEnoughMemory);
    EXPECT_EQ(b.Width(), 3);
}

TEST(BitmapFillRect, FillsTheClippedRectangle) {
    TBitmap b(4, 3, PF::pf24bit);
    // Clipped to the bitmap this covers columns 0 and 1 of rows 1 and 2, four pixels.
    b.FillRect({-5, 1, 2, 10}, rgbColor(1, 2, 3));
    const std::string c = show({1, 2, 3}), k = show({});
    EXPECT_EQ(colours(b), (std::vector<std::string>{k, k, k, k, c, c, k, k, c, c, k, k}));
}

TEST(BitmapFillRect, TakesTheNearestColourOrTheFormatsPrecision) {
    TBitmap palette(3, 1, PF::pf4bit);
    palette.SetPalette({{0, 0, 0}, {255, 255, 255}, {200, 10, 10}});
    // The squared distance from (180, 40, 30) is 1700 to the reddish entry, 34900 to black and
    // 102475 to white, so the third entry is taken.
    palette.FillRect({1, 0, 3, 1}, rgbColor(180, 40, 30));
    EXPECT_EQ(colours(palette),
              (std::vector<std::string>{show({}), show({200, 10, 10}), show({200, 10, 10})}));
    TBitmap deep(1, 1, PF::pf16bit);
    // These channels survive 5-6-5 bits: green 130 becomes 32 of 63 and widens back to 130, blue 8
    // becomes 1 of 31 and widens back to 8.
    deep.FillRect({0, 0, 1, 1}, rgbColor(255, 130, 8));
    EXPECT_EQ(show(deep.Pixel(0, 0)), show({255, 130, 8}));
}

TEST(BitmapStretchDraw, RepeatsPixelsWhenEnlarging) {
    TBitmap source(2, 2, PF::pf24bit);
    source.FillRect({0, 0, 1, 1}, rgbColor(1, 0, 0));
    source.FillRect({1, 0, 2, 1}, rgbColor(2, 0, 0));
    source.FillRect({0, 1, 1, 2}, rgbColor(3, 0, 0));
    source.FillRect({1, 1, 2, 2}, rgbColor(4, 0, 0));
    TBitmap target(5, 4, PF::pf24bit);
    // Four target columns share two source columns, so each is repeated twice; target column 0
    // lies outside the rectangle and stays black.
    target.StretchDraw({1, 0, 5, 4}, source);
    const std::string k = show({}), a = show({1, 0, 0}), b = show({2, 0, 0}), c = show({3, 0, 0}),
                      d = show({4, 0, 0});
    EXPECT_EQ(colours(target), (std::vector<std::string>{k, a, a, b, b, k, a, a, b, b,  //
                                                         k, c, c, d, d, k, c, c, d, d}));
}

TEST(BitmapStretchDraw, DropsPixelsWhenShrinkingAndClips) {
    const TBitmap source = patterned(PF::pf32bit, 6, 4);
    TBitmap target(2, 2, PF::pf32bit);
    // Target column i takes source column 2 * i, counted from the unclipped edge. Column 0 falls
    // at x -1, so the visible ones show source columns 2 and 4.
    target.StretchDraw({-1, 0, 2, 2}, source);  // 6 -> 3 columns, the first off the target
    EXPECT_EQ(colours(target),
              (std::vector<std::string>{show(source.Pixel(2, 0)), show(source.Pixel(4, 0)),
                                        show(source.Pixel(2, 2)), show(source.Pixel(4, 2))}));
}

TEST(BitmapStretchDraw, ConvertsBetweenFormats) {
    const TBitmap source = patterned(PF::pf8bit, 3, 2);
    TBitmap target(3, 2, PF::pf24bit);
    target.StretchDraw({0, 0, 3, 2}, source);
    EXPECT_EQ(colours(target), colours(source));
    TBitmap empty(2, 2, PF::pf24bit);
    const TPixelStorage before = empty.Bits();
    // A rectangle without width and a source without pixels both leave the target as it was.
    empty.StretchDraw({0, 0, 0, 2}, source);
    empty.StretchDraw({0, 0, 2, 2}, TBitmap());
    EXPECT_EQ(empty.Bits(), before);
}

}  // namespace
}  // namespace lumaq
