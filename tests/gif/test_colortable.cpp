/*
 * Checks a GIF colour table and the reduction of a bitmap to such a table plus one index byte per
 * pixel. The table tests pin the default entries for several counts, the search, the rounding to a
 * power of two and the copy of packed values into entries. The reduction tests build small bitmaps
 * with known colours, pass them to ReduceBitmap and compare the result with the order in which
 * colours first appear. Warnings, progress and cursor changes arrive through global hooks, so a
 * test that watches them creates a NotifyRecorder before the call under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gif/colortable.h"
#include "gif/gifnotify.h"
#include "paramnames.h"

namespace lumaq {
namespace {

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// n may be larger than Count, which lets a test see what lies just past the used part; it must
// stay within the size of Entries.
std::vector<TRGB> entries(const TColorTable& t, int n) {
    return std::vector<TRGB>(t.Entries.begin(), t.Entries.begin() + n);
}

std::vector<uint8_t> indices(const TByteArray2D& m) {
    return std::vector<uint8_t>(m.Array().Data(), m.Array().Data() + m.Array().Size());
}

// Hooks recorded for one test, put back afterwards.
class NotifyRecorder {
  public:
    NotifyRecorder() {
        // Each set call installs a hook and hands back the one before it, kept for the destructor.
        // The lambdas capture this, so the recorder must stay at its address while they are
        // installed.
        oldWarning_ = setWarningHook([this](const std::string& text) {
            warnings.push_back(text);
            // The cursor state has to be read during the warning, since ReduceBitmap sets it back
            // to busy before it returns.
            busyDuringWarning.push_back(IsBusyCursor());
        });
        oldProgress_ = setProgressHook([this](double share) { progress.push_back(share); });
        oldCursor_ = setCursorHook([this](bool busy) { cursor.push_back(busy); });
    }
    ~NotifyRecorder() {
        setWarningHook(std::move(oldWarning_));
        setProgressHook(std::move(oldProgress_));
        setCursorHook(std::move(oldCursor_));
        // Comes after the cursor hook is put back, so this reset is not recorded and the next test
        // starts without a busy cursor.
        SetBusyCursor(false);
    }
    std::vector<std::string> warnings;
    std::vector<bool> busyDuringWarning;
    std::vector<double> progress;
    std::vector<bool> cursor;

  private:
    WarningHook oldWarning_;
    ProgressHook oldProgress_;
    CursorHook oldCursor_;
};

// ---- TColorTable ----

TEST(TColorTable, ZeroAndTwoColoursAreBlackAndWhite) {
    // A count of 0 gets the same entries as 2, although none of them counts as used. The third
    // entry shows that nothing is filled in after white.
    for (const uint16_t n : {0, 2}) {
        TColorTable t(n);
        EXPECT_EQ(t.Count, n);
        EXPECT_EQ(entries(t, 3), (std::vector<TRGB>{kBlack, kWhite, kBlack})) << n;
        // The OR is zero only if both are: the constructor sets Entries but leaves Values at zero,
        // so Values does not describe the default colours.
        EXPECT_EQ(t.Values[0] | t.Values[1], 0u);
    }
}

TEST(TColorTable, SixteenColours) {
    TColorTable t(16);
    EXPECT_EQ(t.Count, 16);
    const std::vector<TRGB> expected = {
        {0, 0, 0},       {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},
        {0, 255, 0},     {255, 255, 0}, {0, 0, 255},     {255, 0, 255},   {0, 255, 255},
        {255, 255, 255}, {0, 0, 0}};
    // Seventeen entries are read so that the last one proves the fill stops at index 15.
    EXPECT_EQ(entries(t, 17), expected);
}

TEST(TColorTable, GreyRampAndAllBlack) {
    TColorTable grey(256);
    EXPECT_EQ(grey.Count, 256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        ASSERT_EQ(grey.Entries[static_cast<std::size_t>(i)], (TRGB{v, v, v})) << i;
    }
    // These counts have no default palette, so the entries stay black; Count still keeps the
    // number as given, even 300.
    for (const uint16_t n : {1, 4, 8, 128, 300}) {
        TColorTable t(n);
        EXPECT_EQ(t.Count, n);
        for (const TRGB& e : t.Entries) {
            ASSERT_EQ(e, kBlack) << n;
        }
    }
}

// With Count at 3 the search visits 2, 1, 0. The value 0x112233 stands at both 0 and 2, and the
// answer 2 tells a search from the end from one that starts at the front.
TEST(TColorTable, IndexOfSearchesTheUsedValuesFromTheLast) {
    TColorTable t(0);
    t.Values[0] = 0x112233;
    t.Values[1] = 0x445566;
    t.Values[2] = 0x112233;
    t.Values[3] = 0x778899;
    t.Count = 3;
    EXPECT_EQ(t.IndexOf(0x112233), 2);
    EXPECT_EQ(t.IndexOf(0x445566), 1);
    EXPECT_EQ(t.IndexOf(0x778899), -1);  // beyond Count
    // Values[0] is 0 here, so a search that ignored Count would find it.
    EXPECT_EQ(TColorTable(0).IndexOf(0), -1);
}

// The pair holds the count before and after. Powers of two stay as they are, and so does 0, which
// doubling up from 1 would turn into 1.
class RoundUp : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RoundUp, GivesTheNextPowerOfTwo) {
    TColorTable t(0);
    t.Count = GetParam().first;
    t.RoundUp();
    EXPECT_EQ(t.Count, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Counts, RoundUp,
                         testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2},
                                         std::pair{3, 4}, std::pair{4, 4}, std::pair{5, 8},
                                         std::pair{8, 8}, std::pair{9, 16}, std::pair{16, 16},
                                         std::pair{17, 32}, std::pair{33, 64}, std::pair{64, 64},
                                         std::pair{65, 128}, std::pair{128, 128},
                                         std::pair{129, 256}, std::pair{255, 256},
                                         std::pair{256, 256}),
                         paramnames::ByValue{});

// Starting from the 16-colour table shows how far FillEntries writes: with Count at 2, entries 0
// and 1 are replaced and entry 2 keeps its default green.
TEST(TColorTable, FillEntriesUnpacksRedFromTheLowestByte) {
    TColorTable t(16);
    t.Values[0] = rgbColor(1, 2, 3);
    t.Values[1] = rgbColor(250, 0, 9);
    t.Count = 2;
    t.FillEntries();
    EXPECT_EQ(entries(t, 3), (std::vector<TRGB>{{1, 2, 3}, {250, 0, 9}, {0, 128, 0}}));
}

// ---- ReduceBitmap ----

TBitmap paletteBitmap(TPixelFormat format, int width, int height, std::vector<TRGB> palette,
                      const std::vector<uint8_t>& pixels) {
    // pixels needs width * height values in row order, each small enough for the format's bits; a
    // larger one would spill into the pixel before it.
    TBitmap b(width, height, format);
    b.SetPalette(std::move(palette));
    const int bits = bitsPerPixel(format);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned v = pixels[static_cast<std::size_t>(y * width + x)];
            // Pixels are packed from the high bit down. With 4 bits, x = 0 is shifted by 4 into
            // the high half of the byte and x = 1 by 0 into the low half; with 1 bit, x = 2 is
            // shifted by 5. The OR relies on rows that start out as zero.
            const int bit = x * bits;
            row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
    }
    return b;
}

class OneBitPaletteOrder : public testing::TestWithParam<bool> {};

TEST_P(OneBitPaletteOrder, FirstPixelWhiteGivesWhiteFirst) {
    const bool whiteFirst = GetParam();
    // w and k are the palette numbers of white and black and swap along with the palette. Both
    // runs therefore draw the same picture with different bytes, and must give the same table and
    // indices.
    const uint8_t w = whiteFirst ? 0 : 1, k = whiteFirst ? 1 : 0;
    TBitmap b = paletteBitmap(
        TPixelFormat::pf1bit, 3, 2,
        whiteFirst ? std::vector<TRGB>{kWhite, kBlack} : std::vector<TRGB>{kBlack, kWhite},
        {w, k, k, w, w, k});
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(r.table->Count, 2);
    EXPECT_EQ(entries(*r.table, 2), (std::vector<TRGB>{kWhite, kBlack}));
    EXPECT_EQ(r.pixels->Cols(), 3);
    EXPECT_EQ(r.pixels->Rows(), 2);
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 1, 1, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Orders, OneBitPaletteOrder, testing::Bool(), paramnames::ByValue{});

// Palette entries 7, 3, 12, 1 and 15 are first seen in that order and become 0 to 4. Five colours
// round up to 8, with black in the spare entries. No pixel uses the filler {9, 9, 9}, so it must
// not reach the table.
TEST(ReduceBitmap, FourBitsWithFiveColoursRoundsUpWithBlack) {
    std::vector<TRGB> pal(16, TRGB{9, 9, 9});
    pal[3] = {255, 0, 0};
    pal[7] = {0, 255, 0};
    pal[1] = {0, 0, 255};
    pal[12] = {10, 20, 30};
    pal[15] = {200, 100, 50};
    TBitmap b = paletteBitmap(TPixelFormat::pf4bit, 4, 2, pal, {7, 7, 3, 12, 1, 15, 7, 3});
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(r.table->Count, 8);
    EXPECT_EQ(entries(*r.table, 8), (std::vector<TRGB>{{0, 255, 0},
                                                       {255, 0, 0},
                                                       {10, 20, 30},
                                                       {0, 0, 255},
                                                       {200, 100, 50},
                                                       kBlack,
                                                       kBlack,
                                                       kBlack}));
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 1}));
}

// Sharing goes by colour, not by byte: 3 comes first and takes entry 0, 1 has the same colour and
// joins it, and 0 takes entry 1. The unused {2, 2, 2} is left out.
TEST(ReduceBitmap, EightBitsSharesOneEntryForEqualPaletteColours) {
    TBitmap b = paletteBitmap(TPixelFormat::pf8bit, 5, 1,
                              {{1, 1, 1}, {50, 60, 70}, {2, 2, 2}, {50, 60, 70}}, {3, 1, 0, 3, 1});
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(r.table->Count, 2);
    EXPECT_EQ(entries(*r.table, 2), (std::vector<TRGB>{{50, 60, 70}, {1, 1, 1}}));
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
}

TEST(ReduceBitmap, EightBitsWithManyColoursKeepsFirstAppearanceOrder) {
    // 129 colours in reverse palette order across 3 rows of 43, over a long (fast-path) width.
    const int width = 43, height = 3;
    std::vector<TRGB> pal(256);
    for (int i = 0; i < 256; ++i) {
        // Red equals i, so all 256 entries differ and none can be merged.
        pal[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                            7};
    }
    std::vector<uint8_t> px;
    for (int i = 0; i < width * height; ++i) {
        // The bytes run from 200 down to 72, so table entry i must hold palette entry 200 - i.
        px.push_back(static_cast<uint8_t>(200 - i));
    }
    TBitmap b = paletteBitmap(TPixelFormat::pf8bit, width, height, pal, px);
    TReducedBitmap r = ReduceBitmap(b);
    // 129 is one past 128, so the count rounds up to 256 and leaves 127 black entries at the end.
    ASSERT_EQ(r.table->Count, 256);
    for (int i = 0; i < 129; ++i) {
        ASSERT_EQ(r.table->Entries[static_cast<std::size_t>(i)],
                  pal[static_cast<std::size_t>(200 - i)])
            << i;
    }
    for (int i = 129; i < 256; ++i) {
        ASSERT_EQ(r.table->Entries[static_cast<std::size_t>(i)], kBlack) << i;
    }
    std::vector<uint8_t> expected(129);
    for (int i = 0; i < 129; ++i) {
        expected[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(indices(*r.pixels), expected);
}

TEST(ReduceBitmap, RepeatedBytesAcrossTheFastPathKeepTheirEntries) {
    // 20 pixels: a new byte after a run of known ones, inside an 8-pixel group.
    std::vector<uint8_t> px = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 9, 5, 5, 5, 5, 5, 5, 9, 2, 2};
    TBitmap b =
        paletteBitmap(TPixelFormat::pf8bit, 20, 1, std::vector<TRGB>(10, TRGB{3, 3, 3}), px);
    std::vector<TRGB> pal(10);
    for (int i = 0; i < 10; ++i) {
        pal[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i * 20), 0, 0};
    }
    // Replaces the palette of equal colours set above; if the reduction still used that one, all
    // pixels would share entry 0. Bytes 5, 9 and 2 now mean reds 100, 180 and 40.
    b.SetPalette(pal);
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(entries(*r.table, 4),
              (std::vector<TRGB>{{100, 0, 0}, {180, 0, 0}, {40, 0, 0}, kBlack}));
    EXPECT_EQ(indices(*r.pixels),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 2}));
}

// The palette path resolves bytes 32 at a time where it can; compare a wide bitmap with a
// direct reading of the rule: first appearance, equal colours shared, bytes beyond the
// palette black.
TEST(ReduceBitmap, WidePalettePathMatchesTheRuleByteByByte) {
    // 301 is no multiple of 32: each row has nine full groups and 13 pixels left over.
    const int width = 301, height = 7;
    std::vector<TRGB> pal(200);
    for (int i = 0; i < 200; ++i) {
        // Every fifth entry repeats an earlier colour.
        const int c = i % 5 == 4 ? i - 3 : i;
        // Entries 4, 9, 14 and so on repeat 1, 6, 11, which leaves 160 different colours. None is
        // black, so bytes beyond the palette add one more: at most 161, which fits the table
        // without any choice of a nearest colour.
        pal[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c * 7),
                                            static_cast<uint8_t>(255 - c)};
    }
    std::vector<uint8_t> px(static_cast<std::size_t>(width * height));
    uint32_t state = 99;
    for (std::size_t i = 0; i < px.size(); ++i) {
        // A linear congruential step from a fixed start, so each run makes the same picture;
        // uint32_t wraps by definition. The bits are taken from higher up because the lowest bits
        // of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        // First a few bytes with rare new ones (some beyond the palette), then every byte
        // value in a scrambled order, then noise over all of them.
        const uint8_t rare = static_cast<uint8_t>(state >> 24);
        if (i < 400) {
            px[i] = (state >> 8) % 40 == 0 ? rare : static_cast<uint8_t>((state >> 16) % 6);
        } else if (i < 656) {
            // 97 is odd, so 256 consecutive values of i give each byte once: 400 gives 157, 401
            // gives 254, 402 gives 95.
            px[i] = static_cast<uint8_t>((i * 97 + 13) % 256);
        } else {
            px[i] = rare;
        }
    }
    TBitmap b = paletteBitmap(TPixelFormat::pf8bit, width, height, pal, px);

    std::vector<uint32_t> values;
    std::vector<uint8_t> expected;
    for (const uint8_t p : px) {
        const TRGB c = p < pal.size() ? pal[p] : kBlack;
        const uint32_t v = rgbColor(c.r, c.g, c.b);
        std::size_t k = 0;
        while (k < values.size() && values[k] != v) {
            ++k;
        }
        // For a new colour k has run to the end, so after the push it is that colour's own index.
        if (k == values.size()) {
            values.push_back(v);
        }
        expected.push_back(static_cast<uint8_t>(k));
    }
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(indices(*r.pixels), expected);
    // Count is rounded up and may exceed the number of colours found, hence no test for equality.
    ASSERT_GE(r.table->Count, static_cast<int>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(r.table->Values[k], values[k]) << k;
    }
}

// Bytes 5 and 200 both miss the two-entry palette and share one black entry. No pixel uses green,
// so it does not appear.
TEST(ReduceBitmap, ByteBeyondThePaletteIsBlack) {
    TBitmap b = paletteBitmap(TPixelFormat::pf8bit, 3, 1, {{255, 0, 0}, {0, 255, 0}}, {0, 5, 200});
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(r.table->Count, 2);
    EXPECT_EQ(entries(*r.table, 2), (std::vector<TRGB>{{255, 0, 0}, kBlack}));
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 1, 1}));
}

TEST(ReduceBitmap, DeepBitmapWarnsOnceWithDefaultCursorThenTakesThePalettePath) {
    NotifyRecorder rec;
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    // Rectangles are left, top, right, bottom, with the far edges excluded. The fills give the
    // rows A B A and K B A, where A is the first colour, B the second and K black.
    b.FillRect({0, 0, 3, 2}, rgbColor(10, 20, 30));
    b.FillRect({1, 0, 2, 2}, rgbColor(200, 0, 100));
    b.FillRect({0, 1, 1, 2}, rgbColor(0, 0, 0));
    // Set once the recorder is in place, so it is the first true in rec.cursor; the false and the
    // second true come from ReduceBitmap around its warning.
    SetBusyCursor(true);
    TReducedBitmap r = ReduceBitmap(b);
    ASSERT_EQ(rec.warnings.size(), 1u);
    EXPECT_EQ(rec.warnings[0],
              "警告：圖像顏色深度超過每點8位，\r\n現在將轉換為8位元有可能會失真。");
    EXPECT_EQ(rec.busyDuringWarning, std::vector<bool>{false});
    EXPECT_TRUE(IsBusyCursor());
    EXPECT_EQ(rec.cursor, (std::vector<bool>{true, false, true}));
    // The conversion changes the caller's own bitmap, not a copy.
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(r.table->Count, 4);
    EXPECT_EQ(entries(*r.table, 4),
              (std::vector<TRGB>{{10, 20, 30}, {200, 0, 100}, kBlack, kBlack}));
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 1, 0, 2, 1, 0}));
}

class DeepFormats : public testing::TestWithParam<TPixelFormat> {};

TEST_P(DeepFormats, WarnEveryTime) {
    NotifyRecorder rec;
    TBitmap b(2, 2, GetParam());
    b.FillRect({0, 0, 1, 2}, clWhite);
    ReduceBitmap(b);
    EXPECT_EQ(rec.warnings.size(), 1u);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeepFormats,
                         testing::Values(TPixelFormat::pf15bit, TPixelFormat::pf16bit,
                                         TPixelFormat::pf24bit, TPixelFormat::pf32bit),
                         paramnames::ByValue{});

TEST(ReduceBitmap, PixelPathBeyond256ColoursTakesTheNearestOfTheFirst) {
    NotifyRecorder rec;
    // 300 pixels in one row: reds 0..255, then 44 colours each nearest one of them.
    TBitmap b(300, 1, TPixelFormat::pfCustom);
    uint8_t* row = b.ScanLine(0);
    for (int x = 0; x < 300; ++x) {
        const int red = x < 256 ? x : (x - 256) * 5 + 3;
        // Four bytes per pixel: blue, green, red and one unused here. Blue keeps the zero the
        // bitmap starts with. Pixel 256 gets red 3 and green 2, pixel 299 red 218 and green 2.
        row[4 * x + 2] = static_cast<uint8_t>(red);  // red
        row[4 * x + 1] = x < 256 ? 0 : 2;            // green
    }
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_TRUE(rec.warnings.empty());
    // Unlike the 24-bit case, this format is read as it stands, with neither warning nor
    // conversion.
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfCustom);
    ASSERT_EQ(r.table->Count, 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(r.table->Entries[static_cast<std::size_t>(i)],
                  (TRGB{static_cast<uint8_t>(i), 0, 0}));
    }
    for (int x = 0; x < 300; ++x) {
        // The late colours are 2 away from every table entry in green, so red alone decides: {3,
        // 2, 0} goes to entry 3. Get counts columns and rows from 1.
        const int expected = x < 256 ? x : (x - 256) * 5 + 3;
        ASSERT_EQ(r.pixels->Get(x + 1, 1), expected) << x;
    }
}

TEST(ReduceBitmap, PixelPathRunsContinueAcrossRows) {
    TBitmap b(2, 3, TPixelFormat::pfDevice);
    b.FillRect({0, 0, 2, 3}, rgbColor(1, 2, 3));
    b.FillRect({1, 0, 2, 1}, rgbColor(4, 5, 6));
    b.FillRect({0, 2, 2, 3}, rgbColor(7, 8, 9));
    // The first row ends on the second colour, so the step to the next row must notice the change
    // and go back to entry 0 instead of adding a new one.
    TReducedBitmap r = ReduceBitmap(b);
    EXPECT_EQ(entries(*r.table, 4), (std::vector<TRGB>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, kBlack}));
    EXPECT_EQ(indices(*r.pixels), (std::vector<uint8_t>{0, 1, 0, 0, 2, 2}));
}

TEST(ReduceBitmap, EmptyAndSingleColourBitmapsGiveTwoEntries) {
    TBitmap empty(0, 4, TPixelFormat::pf8bit);
    TReducedBitmap e = ReduceBitmap(empty);
    EXPECT_EQ(e.table->Count, 2);
    // Both entries are black, unlike the black and white that TColorTable(2) starts with.
    EXPECT_EQ(entries(*e.table, 2), (std::vector<TRGB>{kBlack, kBlack}));
    EXPECT_EQ(e.pixels->Cols(), 0);
    EXPECT_EQ(e.pixels->Rows(), 4);

    TBitmap one = paletteBitmap(TPixelFormat::pf8bit, 2, 2, {{0, 0, 0}, {9, 8, 7}}, {1, 1, 1, 1});
    TReducedBitmap o = ReduceBitmap(one);
    // One colour still gives two entries, though RoundUp alone leaves 1 at 1.
    EXPECT_EQ(o.table->Count, 2);
    EXPECT_EQ(entries(*o.table, 2), (std::vector<TRGB>{{9, 8, 7}, kBlack}));
    EXPECT_EQ(indices(*o.pixels), (std::vector<uint8_t>(4, 0)));
}

TEST(ReduceBitmap, ProgressStartsAtZeroAndFollowsEveryRow) {
    NotifyRecorder rec;
    for (const TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf1bit}) {
        rec.progress.clear();
        TBitmap b(5, 4, f);
        ReduceBitmap(b);
        // One call comes before the first row and one after each of the four. Quarters are exact
        // in binary, so the doubles can be compared for equality.
        EXPECT_EQ(rec.progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    }
}

}  // namespace
}  // namespace lumaq
