/*
 * Checks reading and writing of BMP through TBitmap, using files assembled byte by byte. BmpLayout
 * describes a file, packRows lays out its pixels and buildBmp joins the parts; decode then loads
 * the result, and the tests compare format, palette and colours. Malformed input is made by
 * damaging one small valid file, and must leave both bitmap and stream position as they were.
 * Written files are read back for exact equality and, where ImageMagick is installed, compared
 * with its own reading. Those tests are skipped without it.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/bmp.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"
#include "paramnames.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

using Bytes = std::vector<uint8_t>;
using PF = TPixelFormat;

// Appends the low byte first, as BMP stores its numbers. Higher bits are dropped by the casts,
// which lets add32 pass its whole value for the lower half.
void add16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void add32(Bytes& b, uint32_t v) {
    add16(b, v);
    add16(b, v >> 16);
}
// Overwrites bytes already there and never grows the vector, so `at` and the byte after it must
// exist. The malformed cases use it to change a single header field.
void set16(Bytes& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(Bytes& b, std::size_t at, uint32_t v) {
    set16(b, at, v);
    set16(b, at + 2, v >> 16);
}

// What a test BMP file holds; buildBmp lays it out.
struct BmpLayout {
    // 12 selects the old short header with 16-bit sizes and 3-byte palette entries. Above 40, the
    // masks move into the header and the rest is filled with zeros.
    uint32_t headerSize = 40;
    int32_t width = 3;
    int32_t height = 2;  // negative: rows top-down
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    // 0 stands for the full 2^bits entries. It is written as given, so it may disagree with the
    // palette that is really stored.
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;  // after a 40-byte header, else inside the header
    std::vector<TRGB> palette;
    Bytes pixels;  // as stored
    // When unset, buildBmp points right behind the headers, masks and palette.
    std::optional<uint32_t> offset;
};

// Gathers header, masks and palette in `info` first, because the file size and the pixel offset in
// the leading 14 bytes depend on its length. The fields are written as given, without checks, so
// that a layout may contradict itself.
Bytes buildBmp(const BmpLayout& s) {
    Bytes info;
    // The short header has no compression, image size or colour count, so those members of the
    // layout are not used here.
    if (s.headerSize == 12) {
        add32(info, 12);
        add16(info, static_cast<uint32_t>(s.width));
        add16(info, static_cast<uint32_t>(s.height));
        add16(info, s.planes);
        add16(info, s.bits);
    } else {
        add32(info, s.headerSize);
        add32(info, static_cast<uint32_t>(s.width));
        add32(info, static_cast<uint32_t>(s.height));
        add16(info, s.planes);
        add16(info, s.bits);
        add32(info, s.compression);
        add32(info, static_cast<uint32_t>(s.pixels.size()));
        add32(info, 2835);
        add32(info, 2835);
        add32(info, s.colorsUsed);
        add32(info, 0);
        // The masks follow the first 40 bytes inside a longer header. With four masks that makes
        // 56 bytes, and the resize pads a 108-byte header with 52 zeros; for a 40-byte header it
        // changes nothing.
        if (s.headerSize > 40) {
            for (uint32_t m : s.masks) {
                add32(info, m);
            }
        }
        info.resize(s.headerSize);
    }
    // With a 40-byte header the masks stand between header and palette. They count towards `info`,
    // so the pixel offset moves with them.
    if (s.headerSize == 40) {
        for (uint32_t m : s.masks) {
            add32(info, m);
        }
    }
    for (const TRGB& c : s.palette) {
        info.insert(info.end(), {c.b, c.g, c.r});
        // Entries are blue, green, red, with a fourth zero byte in all but the short header.
        if (s.headerSize != 12) {
            info.push_back(0);
        }
    }
    Bytes file{'B', 'M'};
    add32(file, static_cast<uint32_t>(14 + info.size() + s.pixels.size()));
    add32(file, 0);
    add32(file, s.offset.value_or(static_cast<uint32_t>(14 + info.size())));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

// Packs pixel values given top-down into padded rows in file order.
Bytes packRows(const std::vector<uint32_t>& values, int width, int height, int bits,
               bool topDown = false) {
    // Rounds each row up to a multiple of 4 bytes: 11 pixels of 4 bits are 44 bits, which take 8
    // bytes. The vector starts zeroed, so the padding is zero.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    Bytes out(stride * height);
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // BMP rows normally run from the bottom up, so file row 0 takes the last row of the values
        // unless topDown is set.
        const int y = topDown ? fileRow : height - 1 - fileRow;
        uint8_t* row = out.data() + fileRow * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = values[y * width + x];
            if (bits <= 8) {
                fixtures::putIndex(row, x, bits, v);
                continue;
            }
            // Writes the value low byte first, so 0x123456 at 24 bits is stored as 56 34 12, which
            // is blue, green, red.
            for (int i = 0; i < bits / 8; ++i) {
                row[x * bits / 8 + i] = static_cast<uint8_t>(v >> (8 * i));
            }
        }
    }
    return out;
}

// Loads from a stream over a copy of the bytes. Errors pass through to the caller.
TBitmap decode(const Bytes& bytes) {
    TMemoryStream stream{Bytes(bytes)};
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    return bitmap;
}

// Lists colours from the top left, row by row. This is the order of the values handed to packRows,
// so the two can be compared index by index whichever way the file stores its rows.
std::vector<TRGB> pixelsOf(const TBitmap& b) {
    std::vector<TRGB> out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            out.push_back(b.Pixel(x, y));
        }
    }
    return out;
}

std::string show(const std::vector<TRGB>& pixels) {
    std::string s;
    for (const TRGB& c : pixels) {
        s +=
            "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    }
    return s;
}

// Empty when equal, else the first difference (keeps failures of big pictures readable).
// `bits` compares only the high bits of each channel.
std::string difference(const std::vector<TRGB>& actual, const std::vector<TRGB>& expected,
                       int bits = 8) {
    if (actual.size() != expected.size()) {
        return std::to_string(actual.size()) + " pixels, not " + std::to_string(expected.size());
    }
    // Builds a mask of the high bits: 4 gives 0xF0, so 0xF0 and 0xFF count as equal, while 8 gives
    // 0xFF and an exact comparison.
    const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - bits));
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const TRGB a = actual[i], e = expected[i];
        if ((a.r & keep) != (e.r & keep) || (a.g & keep) != (e.g & keep) ||
            (a.b & keep) != (e.b & keep)) {
            return "pixel " + std::to_string(i) + ": " + show({a}) + " instead of " + show({e});
        }
    }
    return "";
}

// ---- palette files -------------------------------------------------------------------------

struct PaletteCase {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t colorsUsed;  // 0: all 2^bits
    // May be smaller than colorsUsed promises; the palette read must then have just this many
    // entries.
    std::size_t stored;   // entries the file holds
    bool topDown;
};
void PrintTo(const PaletteCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bits << " bits, header " << c.headerSize << ")";
}

class BmpPaletteRead : public testing::TestWithParam<PaletteCase> {};

// Fills the pixels with a pattern of indices that can go beyond the stored palette, and expects
// black there. The palette must come back with the stored entries only, not padded to 2^bits.
TEST_P(BmpPaletteRead, GivesFormatPaletteAndColours) {
    const PaletteCase& c = GetParam();
    const int width = 11, height = 3, colors = 1 << c.bits;
    BmpLayout s;
    s.headerSize = c.headerSize;
    s.width = width;
    // A negative height marks rows stored from the top, and packRows gets the same flag so that
    // the picture stays the same.
    s.height = c.topDown ? -height : height;
    s.bits = c.bits;
    s.colorsUsed = c.colorsUsed;
    for (std::size_t i = 0; i < c.stored; ++i) {
        s.palette.push_back({static_cast<uint8_t>(i * 37 + 5), static_cast<uint8_t>(250 - i * 11),
                             static_cast<uint8_t>(i * 5 + 1)});
    }
    std::vector<uint32_t> indices;
    std::vector<TRGB> expected;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With 6 stored entries the pixel at x 1, y 0 has index 7 and is expected black, while
            // the one at x 0, y 1 has index 3 and a colour.
            const uint32_t i = static_cast<uint32_t>(x * 7 + y * 3) % colors;
            indices.push_back(i);
            expected.push_back(i < c.stored ? s.palette[i] : TRGB{});
        }
    }
    s.pixels = packRows(indices, width, height, c.bits, c.topDown);
    const TBitmap b = decode(buildBmp(s));
    // Indexed by the bit count, so only slots 1, 4 and 8 are used; the others just fill the gaps.
    const PF formats[] = {PF::pf1bit, PF::pf1bit, PF::pf1bit, PF::pf1bit, PF::pf4bit,
                          PF::pf4bit, PF::pf4bit, PF::pf4bit, PF::pf8bit};
    EXPECT_EQ(b.PixelFormat(), formats[c.bits]);
    EXPECT_EQ(b.Width(), width);
    EXPECT_EQ(b.Height(), height);
    EXPECT_EQ(b.Palette(), s.palette);
    EXPECT_EQ(show(pixelsOf(b)), show(expected));
}

// In the cases with a short palette and no count, only the pixel offset shows where the palette
// ends: 6 entries of 4 bytes after 54 bytes of headers put the pixels at 78. The cases with
// colorsUsed state the number themselves.
INSTANTIATE_TEST_SUITE_P(Files, BmpPaletteRead,
                         testing::Values(PaletteCase{"Core1", 12, 1, 0, 2, false},
                                         PaletteCase{"Core4", 12, 4, 0, 16, false},
                                         PaletteCase{"Core8ShortPalette", 12, 8, 0, 20, false},
                                         PaletteCase{"Info1", 40, 1, 0, 2, false},
                                         PaletteCase{"Info4TopDown", 40, 4, 0, 16, true},
                                         PaletteCase{"Info8", 40, 8, 0, 256, false},
                                         PaletteCase{"Info8ColorsUsed", 40, 8, 9, 9, false},
                                         PaletteCase{"Info4ColorsUsed", 40, 4, 3, 3, true},
                                         PaletteCase{"Info8ShortPaletteNoCount", 40, 8, 0, 6,
                                                     false},
                                         PaletteCase{"V4Bits8", 108, 8, 0, 256, true},
                                         PaletteCase{"V5Bits4ColorsUsed", 124, 4, 5, 5, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- direct colour files -------------------------------------------------------------------

struct DirectCase {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
    // In the order red, green, blue and, when there is a fourth, alpha. Empty when the file has
    // none.
    std::vector<uint32_t> masks;
    std::vector<uint32_t> values;  // 3 x 2, top-down
    std::vector<TRGB> expected;
    PF format;
    // Changes only the order of the stored rows; values and expected colours stay top-down.
    bool topDown;
};
void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bits << " bits, compression " << c.compression << ", " << c.format
        << ")";
}

class BmpDirectRead : public testing::TestWithParam<DirectCase> {};

// Keeps the layout's default width of 3 and packs six values. Both the colours and the chosen
// format matter: known mask sets must keep their own format and the rest must become pfCustom.
TEST_P(BmpDirectRead, GivesFormatAndColours) {
    const DirectCase& c = GetParam();
    BmpLayout s;
    s.headerSize = c.headerSize;
    s.height = c.topDown ? -2 : 2;
    s.bits = c.bits;
    s.compression = c.compression;
    s.masks = c.masks;
    s.pixels = packRows(c.values, 3, 2, c.bits, c.topDown);
    const TBitmap b = decode(buildBmp(s));
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(show(pixelsOf(b)), show(c.expected));
}

// The fourth value has 16 of 31 in each channel, which widens to 132.
const std::vector<uint32_t> k555 = {0x7C00, 0x03E0, 0x001F, 0x4210, 0x0000, 0x7FFF};
const std::vector<TRGB> k555Colors = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                      {132, 132, 132}, {0, 0, 0},   {255, 255, 255}};
// Green has six bits here, so 0x8410 holds 32 of 63 in green, widening to 130, while red and blue
// hold 16 of 31 and give 132.
const std::vector<uint32_t> k565 = {0xF800, 0x07E0, 0x001F, 0x8410, 0x0000, 0xFFFF};
const std::vector<TRGB> k565Colors = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                      {132, 130, 132}, {0, 0, 0},   {255, 255, 255}};
const std::vector<uint32_t> k888 = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000, 0xFFFFFF};
const std::vector<TRGB> k888Colors = {{255, 0, 0},  {0, 255, 0}, {0, 0, 255},
                                      {18, 52, 86}, {0, 0, 0},   {255, 255, 255}};
const std::vector<uint32_t> kRgbMasks = {0xFF0000, 0x00FF00, 0x0000FF};

// Compression 3 and 6 take the channels from the masks, compression 0 has fixed positions even
// when a long header carries other masks. A 4-bit channel is scaled by 17, so 0x123 becomes (17,
// 34, 51). A 10-bit channel of 512 gives 512 x 255 / 1023 = 127.6, rounded to 128. Bits outside
// the colour masks, as in 0xF000 or 0xC0000000, leave the pixel black. With the masks swapped,
// 0x563412 has red in its low byte and reads as (18, 52, 86).
INSTANTIATE_TEST_SUITE_P(
    Files, BmpDirectRead,
    testing::Values(
        DirectCase{"Rgb16", 40, 16, 0, {}, k555, k555Colors, PF::pf15bit, false},
        DirectCase{
            "Fields555", 40, 16, 3, {0x7C00, 0x03E0, 0x1F}, k555, k555Colors, PF::pf15bit, true},
        DirectCase{
            "Fields565", 40, 16, 3, {0xF800, 0x07E0, 0x1F}, k565, k565Colors, PF::pf16bit, false},
        DirectCase{"V5Fields565",
                   124,
                   16,
                   3,
                   {0xF800, 0x07E0, 0x1F},
                   k565,
                   k565Colors,
                   PF::pf16bit,
                   false},
        DirectCase{"V4Argb1555",
                   108,
                   16,
                   3,
                   {0x7C00, 0x03E0, 0x1F, 0x8000},
                   k555,
                   k555Colors,
                   PF::pf15bit,
                   false},
        DirectCase{
            "Fields444",
            40,
            16,
            3,
            {0xF00, 0xF0, 0xF},
            {0xF00, 0x0F0, 0x00F, 0x123, 0xF000, 0xFFF},
            {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {17, 34, 51}, {0, 0, 0}, {255, 255, 255}},
            PF::pfCustom,
            false},
        DirectCase{
            "V3Fields444InHeader",
            56,
            16,
            3,
            {0xF00, 0xF0, 0xF, 0xF000},
            {0xF00, 0x0F0, 0x00F, 0x123, 0xF000, 0xFFF},
            {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {17, 34, 51}, {0, 0, 0}, {255, 255, 255}},
            PF::pfCustom,
            true},
        DirectCase{"Core24", 12, 24, 0, {}, k888, k888Colors, PF::pf24bit, false},
        DirectCase{"Info24TopDown", 40, 24, 0, {}, k888, k888Colors, PF::pf24bit, true},
        DirectCase{"V5Bits24", 124, 24, 0, {}, k888, k888Colors, PF::pf24bit, false},
        DirectCase{"Rgb32", 40, 32, 0, {}, k888, k888Colors, PF::pf32bit, false},
        DirectCase{"Fields888", 40, 32, 3, kRgbMasks, k888, k888Colors, PF::pf32bit, true},
        DirectCase{"V2Fields888", 52, 32, 3, kRgbMasks, k888, k888Colors, PF::pf32bit, false},
        DirectCase{"V4Argb8888",
                   108,
                   32,
                   3,
                   {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                   k888,
                   k888Colors,
                   PF::pf32bit,
                   false},
        DirectCase{"V4RgbIgnoresMasks",
                   108,
                   32,
                   0,
                   {0xFF, 0xFF00, 0xFF0000},
                   k888,
                   k888Colors,
                   PF::pf32bit,
                   false},
        DirectCase{"FieldsSwapped",
                   40,
                   32,
                   3,
                   {0xFF, 0xFF00, 0xFF0000},
                   {0xFF, 0xFF00, 0xFF0000, 0x563412, 0, 0xFFFFFF},
                   k888Colors,
                   PF::pfCustom,
                   false},
        DirectCase{
            "Fields101010",
            124,
            32,
            3,
            {0x3FF00000, 0x000FFC00, 0x000003FF},
            {0x3FF00000, 0x000FFC00, 0x000003FF, 0x20080200, 0xC0000000, 0x3FFFFFFF},
            {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255}},
            PF::pfCustom,
            false},
        DirectCase{"AlphaFields16",
                   40,
                   16,
                   6,
                   {0xF800, 0x07E0, 0x1F, 0},
                   k565,
                   k565Colors,
                   PF::pf16bit,
                   false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BmpRead, CustomFormatKeepsAlphaInTheFourthByte) {
    BmpLayout s;
    s.width = 2;
    s.height = 1;
    s.headerSize = 108;
    s.bits = 16;
    s.compression = 3;
    s.masks = {0xF00, 0xF0, 0xF, 0xF000};
    s.pixels = packRows({0xA123, 0x0FFF}, 2, 1, 16);
    const TBitmap b = decode(buildBmp(s));
    ASSERT_EQ(b.PixelFormat(), PF::pfCustom);
    const uint8_t* row = b.ScanLine(0);
    // The bytes are blue, green, red, alpha. 0xA123 has alpha A, widened to 0xAA, and colours 1,
    // 2, 3, widened to 0x11, 0x22, 0x33. The second pixel has alpha 0 yet keeps its white.
    EXPECT_EQ(Bytes(row, row + 8), (Bytes{0x33, 0x22, 0x11, 0xAA, 0xFF, 0xFF, 0xFF, 0x00}));
}

// ---- run-length files ----------------------------------------------------------------------

struct RleCase {
    const char* name;
    uint16_t bits;
    int width, height;  // negative height: top-down
    // The run-length stream exactly as stored, up to and including an end marker where the case
    // has one.
    Bytes data;
    std::vector<uint32_t> expected;  // indices, top-down
};
void PrintTo(const RleCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bits << " bits, " << c.width << "x" << c.height << ")";
}

class BmpRleRead : public testing::TestWithParam<RleCase> {};

// Uses compression 1 for 8 bits and 2 for 4 bits. Indices are turned into colours through the
// palette, so a pixel the stream skips is expected in the colour of entry 0.
TEST_P(BmpRleRead, DecodesRunsAndClipsStrayOnes) {
    const RleCase& c = GetParam();
    BmpLayout s;
    s.width = c.width;
    s.height = c.height;
    s.bits = c.bits;
    s.compression = c.bits == 8 ? 1 : 2;
    // The palette is full and red equals the index, so a failure message shows the wrong index
    // directly. Entry 0 is (0, 0, 7), which tells a skipped pixel from one read beyond a palette.
    for (int i = 0; i < (1 << c.bits); ++i) {
        s.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 7});
    }
    s.pixels = c.data;
    const TBitmap b = decode(buildBmp(s));
    EXPECT_EQ(b.PixelFormat(), c.bits == 8 ? PF::pf8bit : PF::pf4bit);
    std::vector<TRGB> expected;
    for (uint32_t i : c.expected) {
        expected.push_back(s.palette[i]);
    }
    EXPECT_EQ(show(pixelsOf(b)), show(expected));
}

// A pair of count and value is a run; 0 followed by 0, 1 or 2 is end of line, end of bitmap or a
// delta, and 0 followed by 3 or more is an absolute run padded to an even length. At 4 bits the
// value holds two alternating indices, so 5, 0x12 gives 1 2 1 2 1. Deltas move right and towards
// later file rows, which is upwards in a bottom-up picture. Pixels past the row's end are dropped
// and do not wrap to the next row.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpRleRead,
    testing::Values(
        // Encoded run, delta, end of line, padded absolute run, a run past the row's end,
        // end of bitmap.
        RleCase{"Rle8",
                8,
                4,
                3,
                {2, 1, 0, 2, 1, 0, 1, 3, 0, 0,  // bottom row: 1 1 _ 3
                 0, 3, 2, 3, 1, 0, 5, 2, 0, 0,  // 2 3 1 2, then 4 pixels dropped
                 0, 2, 2, 0, 1, 1, 0, 1},       // top row: _ _ 1 _
                {0, 0, 1, 0, 2, 3, 1, 2, 1, 1, 0, 3}},
        RleCase{"Rle4",
                4,
                5,
                2,
                {5, 0x12, 0, 0,                                 // 1 2 1 2 1
                 0, 3, 0x34, 0x50, 0, 2, 1, 0, 1, 0x77, 0, 1},  // 3 4 5 _ 7
                {3, 4, 5, 0, 7, 1, 2, 1, 2, 1}},
        RleCase{"Rle4DeltaDownOddAbsolute",
                4,
                5,
                3,
                {2, 0x99, 0, 2, 1, 2, 2, 0xAB,      // 9 9, then down 2 rows to x 3: a b
                 0, 5, 0x12, 0x34, 0x50, 0, 0, 1},  // odd absolute run past the end
                {0, 0, 0, 0xA, 0xB, 0, 0, 0, 0, 0, 9, 9, 0, 0, 0}},
        RleCase{"Rle8TopDownNoEndMarker",
                8,
                3,
                -2,
                {3, 4, 0, 0, 0, 3, 5, 6, 7, 0, 0, 0},  // rows end by end-of-line only
                {4, 4, 4, 5, 6, 7}},
        RleCase{"Rle8DeltaBelowTheBitmapEnds",
                8,
                2,
                2,
                {2, 1, 0, 2, 0, 9, 7, 7},  // bytes after leaving the bitmap unread
                {0, 0, 1, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- streams and files ---------------------------------------------------------------------

Bytes smallFile() {
    // 14 bytes of file header, 40 of picture header, 4 palette entries and two rows of 4 bytes
    // make 78 bytes, with the pixels at offset 70. The malformed cases edit fixed offsets and
    // expect these sizes in their messages, so a change here affects them.
    BmpLayout s;
    s.width = 4;
    s.height = 2;
    s.bits = 8;
    s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    s.pixels = packRows({0, 1, 2, 3, 3, 2, 1, 0}, 4, 2, 8);
    return buildBmp(s);
}

// Two pictures follow three stray bytes. The offsets in each header count from the start of its
// own picture, not of the stream, and the reader must stop exactly at the picture's end or the
// second load would begin in the wrong place.
TEST(BmpRead, ReadsFromTheStreamPositionAndMovesPastThePicture) {
    const Bytes one = smallFile();
    BmpLayout s;
    s.width = 1;
    s.height = 1;
    // One pixel as blue 9, green 8, red 7 and a padding byte, expected below as (7, 8, 9).
    s.pixels = {9, 8, 7, 0};
    const Bytes two = buildBmp(s);
    Bytes all{'x', 'y', 'z'};
    all.insert(all.end(), one.begin(), one.end());
    all.insert(all.end(), two.begin(), two.end());
    TMemoryStream stream(all);
    stream.SetPosition(3);
    TBitmap b;
    b.LoadFromStream(stream);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(stream.Position(), 3 + one.size());
    b.LoadFromStream(stream);
    EXPECT_EQ(b.PixelFormat(), PF::pf24bit);
    EXPECT_EQ(b.Pixel(0, 0), (TRGB{7, 8, 9}));
    EXPECT_EQ(stream.Position(), all.size());
}

TEST(BmpRead, AMissingFileIsAnOpenError) {
    TempDir dir;
    TBitmap b(2, 2);
    EXPECT_THROW(b.LoadFromFile(dir.file("none.bmp")), EFOpenError);
    // The failed load must keep the earlier 2 x 2 bitmap.
    EXPECT_EQ(b.Width(), 2);
}

TEST(BmpRead, LoadFromFileReadsTheWholeFile) {
    TempDir dir;
    const Bytes bytes = smallFile();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir.file("a.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    TBitmap b;
    b.LoadFromFile(dir.file("a.bmp"));
    EXPECT_EQ(b.PixelFormat(), PF::pf8bit);
    EXPECT_EQ(b.Pixel(1, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(b.Pixel(1, 1), (TRGB{7, 8, 9}));
}

// ---- malformed files -----------------------------------------------------------------------

enum class Kind { Invalid, Memory };

// Pairs a damaged file with the error it must give. The bytes come from a function, so each test
// builds its own input when it runs, and the message is compared in full.
struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    Kind kind;
    std::string message;
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name << (c.kind == Kind::Memory ? " (out of memory: " : " (invalid: ") << c.message
        << ")";
}

// Applies one change to a fresh small file. The rest stays valid, so the error can only come from
// that change.
Bytes edited(std::function<void(Bytes&)> edit) {
    Bytes b = smallFile();
    edit(b);
    return b;
}

// Writes a header without any pixels behind it. The size limit must therefore be checked before
// the pixel data, or the error would be about truncation instead.
Bytes header(int32_t width, int32_t height, uint16_t bits) {
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bits = bits;
    return buildBmp(s);
}

class BmpMalformed : public testing::TestWithParam<BadCase> {};

// Starts from a bitmap with its own size, palette and one changed pixel, and compares all of them
// after the failed load, so a partly loaded picture would be noticed. The stream must also be back
// at 0, ready for another attempt.
TEST_P(BmpMalformed, FailsWithItsReasonAndLeavesTheBitmap) {
    const BadCase& c = GetParam();
    TBitmap b(2, 3, PF::pf8bit);
    b.SetPalette({{1, 1, 1}, {200, 100, 50}});
    b.ScanLine(1)[1] = 1;
    // Must be taken before the load, as it is the only record of the earlier state.
    const TBitmap before = b;
    TMemoryStream stream(c.make());
    try {
        b.LoadFromStream(stream);
        // Reached only if the load succeeds. An exception of another type is not caught here and
        // fails the test too.
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(c.kind, Kind::Invalid);
        // The expected message is a std::string, so this compares text and not pointers.
        EXPECT_EQ(e.what(), c.message);
    } catch (const ENotEnoughMemory& e) {
        EXPECT_EQ(c.kind, Kind::Memory);
        EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(b.Width(), before.Width());
    EXPECT_EQ(b.Height(), before.Height());
    EXPECT_EQ(b.PixelFormat(), before.PixelFormat());
    EXPECT_EQ(b.Palette(), before.Palette());
    EXPECT_EQ(b.Bits(), before.Bits());
    EXPECT_EQ(stream.Position(), 0u);
}

// Prefix of the messages for invalid files. The size limit cases have a text of their own without
// it.
const std::string kBad = "Bitmap image is not valid: ";

// Offsets are those of the small file: pixel offset at 10, header size at 14, width at 18, height
// at 22, planes at 26, bit count at 28, compression at 30. Cutting it to 44 bytes leaves 30 of the
// 40 header bytes, and cutting 5 bytes leaves 3 of the 8 pixel bytes. In the size cases 20000 x
// 20000 is 400 million pixels, above the limit of 268435456. The negative height is reported
// without its sign, and for INT32_MIN that needs more than 32 signed bits.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpMalformed,
    testing::Values(
        BadCase{"Empty", [] { return Bytes{}; }, Kind::Invalid,
                kBad + "the file is too short for a BMP header"},
        BadCase{"WrongMagic", [] { return edited([](Bytes& b) { b[1] = 'A'; }); }, Kind::Invalid,
                kBad + "wrong signature, not a BMP file"},
        BadCase{"UnknownHeaderSize", [] { return edited([](Bytes& b) { set32(b, 14, 64); }); },
                Kind::Invalid, kBad + "unsupported header size 64"},
        BadCase{"TruncatedHeader", [] { return edited([](Bytes& b) { b.resize(44); }); },
                Kind::Invalid, kBad + "the header is truncated"},
        BadCase{"Planes", [] { return edited([](Bytes& b) { set16(b, 26, 0); }); }, Kind::Invalid,
                kBad + "planes count is 0, not 1"},
        BadCase{"ZeroWidth", [] { return edited([](Bytes& b) { set32(b, 18, 0); }); },
                Kind::Invalid, kBad + "width is 0, not positive"},
        BadCase{"NegativeWidth", [] { return edited([](Bytes& b) { set32(b, 18, -3); }); },
                Kind::Invalid, kBad + "width is -3, not positive"},
        BadCase{"ZeroHeight", [] { return edited([](Bytes& b) { set32(b, 22, 0); }); },
                Kind::Invalid, kBad + "height is 0"},
        BadCase{"ZeroBitCount", [] { return edited([](Bytes& b) { set16(b, 28, 0); }); },
                Kind::Invalid, kBad + "unsupported bit count 0"},
        BadCase{"OddBitCount", [] { return edited([](Bytes& b) { set16(b, 28, 7); }); },
                Kind::Invalid, kBad + "unsupported bit count 7"},
        BadCase{"UnknownCompression", [] { return edited([](Bytes& b) { set32(b, 30, 4); }); },
                Kind::Invalid, kBad + "unsupported compression 4"},
        BadCase{"Rle4On8Bits", [] { return edited([](Bytes& b) { set32(b, 30, 2); }); },
                Kind::Invalid, kBad + "compression 2 does not fit 8 bits per pixel"},
        BadCase{"FieldsOn8Bits", [] { return edited([](Bytes& b) { set32(b, 30, 3); }); },
                Kind::Invalid, kBad + "compression 3 does not fit 8 bits per pixel"},
        BadCase{"OffsetBeyondFile", [] { return edited([](Bytes& b) { set32(b, 10, 10000); }); },
                Kind::Invalid,
                kBad + "pixel data offset 10000 is beyond the end of the file (78 bytes)"},
        BadCase{"OffsetInsideHeaders", [] { return edited([](Bytes& b) { set32(b, 10, 20); }); },
                Kind::Invalid, kBad + "pixel data offset 20 lies inside the headers"},
        BadCase{"TruncatedPixels", [] { return edited([](Bytes& b) { b.resize(b.size() - 5); }); },
                Kind::Invalid, kBad + "the pixel data is truncated (3 of 8 bytes)"},
        BadCase{"TruncatedMasks",
                [] {
                    BmpLayout s;
                    s.bits = 16;
                    s.compression = 3;
                    Bytes b = buildBmp(s);
                    // The layout has no masks or pixels and so ends at 54 bytes. This makes it
                    // longer, to 62 bytes, leaving 8 of the 12 bytes that three masks need.
                    b.resize(14 + 40 + 8);
                    return b;
                },
                Kind::Invalid, kBad + "the colour masks are truncated"},
        BadCase{"RleEndsInsideARow",
                [] {
                    return edited([](Bytes& b) {
                        // Switches to run-length coding at 8 bits. The 8 plain pixel bytes are
                        // then replaced by a stream, so the palette and offset stay right.
                        set32(b, 30, 1);
                        b.resize(b.size() - 8);
                        // A run of two, an end of line, and then a count of 3 whose value is
                        // missing.
                        b.insert(b.end(), {2, 1, 0, 0, 3});
                    });
                },
                Kind::Invalid, kBad + "the RLE pixel data ends before the end of the bitmap"},
        BadCase{"RleEndsInsideAnAbsoluteRun",
                [] {
                    return edited([](Bytes& b) {
                        set32(b, 30, 1);
                        b.resize(b.size() - 8);
                        // Announces an absolute run of 4 indices but holds only 3.
                        b.insert(b.end(), {0, 4, 1, 2, 3});
                    });
                },
                Kind::Invalid, kBad + "the RLE pixel data ends inside an absolute run"},
        BadCase{"RleEndsInsideADelta",
                [] {
                    return edited([](Bytes& b) {
                        set32(b, 30, 1);
                        b.resize(b.size() - 8);
                        // A delta needs a step right and a step in rows; the second byte is
                        // missing.
                        b.insert(b.end(), {0, 2, 1});
                    });
                },
                Kind::Invalid, kBad + "the RLE pixel data ends inside a delta"},
        BadCase{"WiderThanTheCap", [] { return header(70000, 2, 24); }, Kind::Memory,
                "BMP: picture of 70000 x 2 pixels is larger than the limit of 268435456 pixels"},
        BadCase{"MorePixelsThanTheCap", [] { return header(20000, -20000, 32); }, Kind::Memory,
                "BMP: picture of 20000 x 20000 pixels is larger than the limit of 268435456 "
                "pixels"},
        // Sizes whose products overflow 32 bits (and 64 bits for the row count) stop at the cap.
        BadCase{"ProductsOverflow", [] { return header(INT32_MAX, INT32_MIN, 32); }, Kind::Memory,
                "BMP: picture of 2147483647 x 2147483648 pixels is larger than the limit of "
                "268435456 pixels"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- writing -------------------------------------------------------------------------------

// A bitmap of the format with every pixel different, written through its rows.
TBitmap patterned(PF format, int width = 13, int height = 7) {
    TBitmap b(width, height, format);
    const int bits = bitsPerPixel(format);
    if (bits <= 8) {
        std::vector<TRGB> palette;
        // 200 entries check that a palette shorter than 256 survives writing and reading with its
        // length unchanged.
        const int colors = bits == 8 ? 200 : 1 << bits;  // 8 bits: a short palette
        for (int i = 0; i < colors; ++i) {
            palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                               static_cast<uint8_t>(i * 7)});
        }
        b.SetPalette(palette);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned v = static_cast<unsigned>(x * 31 + y * 17 + x * y);
            if (bits <= 8) {
                // At 8 bits the index is taken modulo 200 to stay inside the short palette: x 12,
                // y 6 gives 546, which becomes 146. Narrower formats have a full palette, so
                // masking to their bits is enough.
                fixtures::putIndex(row, x, bits, bits == 8 ? v % 200 : v & ((1u << bits) - 1));
                continue;
            }
            for (int i = 0; i < bits / 8; ++i) {
                // Each byte of a pixel gets its own factor and offset, so swapped channels show
                // up. At x 1, y 0 the value is 31 and the first three bytes are 93, 174 and 255.
                row[x * bits / 8 + i] = static_cast<uint8_t>(v * (i + 3) + i * 50);
            }
            // Clears the top bit, which holds no colour in this format, since the round trip
            // compares raw bytes.
            if (format == PF::pf15bit) {
                row[2 * x + 1] &= 0x7F;
            }
        }
    }
    return b;
}

struct WriteCase {
    const char* name;
    PF format;
    // Differs from the source for pfCustom and pfDevice, which come back as the 32-bit and 24-bit
    // formats.
    PF readBack;
    // Bits per pixel in the file header, 16 for the 15-bit format as well.
    uint16_t bits;
    uint32_t compression;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name << " (" << c.format << ", read back as " << c.readBack << ")";
}

class BmpWrite : public testing::TestWithParam<WriteCase> {};

// Writes behind two other bytes, so all positions are shifted by 2: the bit count at 28 is found
// at 30 and the compression at 32. The raw bits must match even where the format changes, which
// includes the fourth byte of a custom pixel.
TEST_P(BmpWrite, RoundTripsExactly) {
    const WriteCase& c = GetParam();
    const TBitmap b = patterned(c.format);
    TMemoryStream stream;
    stream.Write("ab", 2);
    b.SaveToStream(stream);
    const Bytes& bytes = stream.Bytes();
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[2], 'B');
    EXPECT_EQ(bytes[30] | (bytes[31] << 8), c.bits);
    EXPECT_EQ(bytes[32], c.compression);
    // Goes back to the start of the picture, not of the stream; reading from 0 would meet the two
    // leading bytes instead of the signature.
    stream.SetPosition(2);
    TBitmap back;
    back.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), bytes.size());
    EXPECT_EQ(back.PixelFormat(), c.readBack);
    EXPECT_EQ(back.Width(), b.Width());
    EXPECT_EQ(back.Height(), b.Height());
    EXPECT_EQ(back.Palette(), b.Palette());
    EXPECT_EQ(back.Bits(), b.Bits());
}

// Runs the command through the shell and collects its whole output. It returns an empty string
// when the pipe can't be opened, and ignores the exit status, so a failing command is noticed only
// by its missing output.
std::string magickCommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appends by length, because the output may be raw pixels with zero bytes in them.
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

bool haveMagick() {
    // The shell returns 0 only if the program was found and ran; its output is thrown away.
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

// ImageMagick's 8-bit RGB dump of a file, as colours.
std::vector<TRGB> magickPixels(const std::string& path) {
    // The path stands in single quotes for the shell, so it must not contain one itself.
    const std::string raw =
        magickCommandOutput("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
    std::vector<TRGB> out;
    // Takes whole triples only. If the conversion failed the list is empty, and `difference` then
    // reports the pixel counts.
    for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
        out.push_back({static_cast<uint8_t>(raw[i]), static_cast<uint8_t>(raw[i + 1]),
                       static_cast<uint8_t>(raw[i + 2])});
    }
    return out;
}

// Compares ImageMagick's reading of the file with the bitmap in memory. An error made alike in our
// writer and our reader would pass the round trip, but not this test.
TEST_P(BmpWrite, ImageMagickReadsTheFile) {
    if (!haveMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    TempDir dir;
    const TBitmap b = patterned(GetParam().format);
    b.SaveToFile(dir.file("out.bmp"));
    // 13 x 7 are the default sides of `patterned`.
    EXPECT_EQ(magickCommandOutput("identify -format '%wx%h' '" + dir.file("out.bmp") + "'"),
              "13x7");
    EXPECT_EQ(difference(magickPixels(dir.file("out.bmp")), pixelsOf(b)), "");
}

// Only the 5-6-5 format needs compression 3 and masks, because plain 16-bit pixels in a BMP mean
// 5-5-5.
INSTANTIATE_TEST_SUITE_P(Formats, BmpWrite,
                         testing::Values(WriteCase{"Bits1", PF::pf1bit, PF::pf1bit, 1, 0},
                                         WriteCase{"Bits4", PF::pf4bit, PF::pf4bit, 4, 0},
                                         WriteCase{"Bits8ShortPalette", PF::pf8bit, PF::pf8bit, 8,
                                                   0},
                                         WriteCase{"Bits15", PF::pf15bit, PF::pf15bit, 16, 0},
                                         WriteCase{"Bits16", PF::pf16bit, PF::pf16bit, 16, 3},
                                         WriteCase{"Bits24", PF::pf24bit, PF::pf24bit, 24, 0},
                                         WriteCase{"Bits32", PF::pf32bit, PF::pf32bit, 32, 0},
                                         WriteCase{"Custom", PF::pfCustom, PF::pf32bit, 32, 0},
                                         WriteCase{"Device", PF::pfDevice, PF::pf24bit, 24, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// 0x5F holds indices 5 and 15 and the third pixel is 0. With no palette all three are black in
// memory, and the file must say the same through 16 black entries.
TEST(BmpWrite, AnEmptyPaletteIsWrittenBlack) {
    TBitmap b(3, 1, PF::pf4bit);
    b.ScanLine(0)[0] = 0x5F;
    TBitmap back = decode(encodeBmp(b));
    EXPECT_EQ(back.Palette().size(), 16u);
    EXPECT_EQ(show(pixelsOf(back)), show({{}, {}, {}}));
}

TEST(BmpWrite, AnEmptyBitmapIsRefused) {
    TempDir dir;
    // Puts a file in place first, to prove that the refusal comes before anything is overwritten.
    writeFileAtomically(dir.file("a.bmp"), "old", 3);
    const TBitmap empty;
    try {
        empty.SaveToFile(dir.file("a.bmp"));
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot save an empty bitmap as BMP");
    }
    std::ifstream in(dir.file("a.bmp"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// The old file is 8-bit and the new one 24-bit, so the format read at the end tells which of them
// is on disk.
TEST(BmpWrite, AFailingDiskLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("a.bmp");
    patterned(PF::pf8bit).SaveToFile(path);
    // Loaded through the file rather than kept from `patterned`, so that both sides of the final
    // comparison have gone through the same reader.
    const TBitmap old = [&] {
        TBitmap b;
        b.LoadFromFile(path);
        return b;
    }();
    {
        // The inner block ends the object's life before the file is loaded again below. The 50 x
        // 50 picture needs 152 bytes a row, 7600 in all, besides its headers.
        const DiskFillingAfter disk(100, 100);
        EXPECT_THROW(patterned(PF::pf24bit, 50, 50).SaveToFile(path), EWriteError);
    }
    TBitmap now;
    now.LoadFromFile(path);
    EXPECT_EQ(now.PixelFormat(), PF::pf8bit);
    EXPECT_EQ(now.Bits(), old.Bits());
}

// ---- files ImageMagick wrote ---------------------------------------------------------------

struct MagickCase {
    const char* name;
    const char* arguments;  // the input and what to do with it
    // Placed directly before the quoted path; it makes ImageMagick choose the BMP variant whatever
    // the file's extension.
    const char* output;     // "BMP3:" style prefix
    PF format;
    // Passed to `difference` as the number of high bits to compare. It is lowered only where the
    // two programs widen a channel differently.
    int bits = 8;  // channel bits ImageMagick widens exactly
};
void PrintTo(const MagickCase& c, std::ostream* os) {
    *os << c.name << " (" << c.output << " " << c.arguments << ")";
}

class BmpFromImageMagick : public testing::TestWithParam<MagickCase> {};

// Has ImageMagick write a file, then compares our reading of it with ImageMagick's reading of the
// same file. Using the file for both sides means that colours lost while writing, by `-colors` or
// 5-bit channels, don't count as differences.
TEST_P(BmpFromImageMagick, MatchesItsOwnDump) {
    if (!haveMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    const MagickCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    const std::string command =
        std::string("convert ") + c.arguments + " " + c.output + "'" + path + "' 2>/dev/null";
    // Stops here when the command fails and prints it, since there would be no file to load.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TBitmap b;
    b.LoadFromFile(path);
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(difference(pixelsOf(b), magickPixels(path), c.bits), "");
}

// The input is mostly ImageMagick's built-in `rose:` picture, so no sample files are needed. The
// palette format follows the number of colours: 200 need 8 bits, 16 fit in 4. The 7 x 5 gradient
// changes only from row to row, so it has at most 5 greys and also gets 4 bits. BMP2 gives the
// short 12-byte header, BMP3 the 40-byte one.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpFromImageMagick,
    testing::Values(MagickCase{"Palette8", "rose: -colors 200 -compress none", "BMP3:", PF::pf8bit},
                    MagickCase{"Palette8Rle", "rose: -colors 200 -compress RLE",
                               "BMP3:", PF::pf8bit},
                    MagickCase{"Palette4", "rose: -colors 16 -compress none", "BMP3:", PF::pf4bit},
                    MagickCase{"Bilevel", "rose: -monochrome", "BMP3:", PF::pf1bit},
                    MagickCase{"CorePalette4", "rose: -colors 16", "BMP2:", PF::pf4bit},
                    MagickCase{"Gradient", "-size 7x5 gradient: -type palette -compress none",
                               "BMP3:", PF::pf4bit},
                    MagickCase{"Bits24", "rose:", "BMP3:", PF::pf24bit},
                    MagickCase{"V5Bits24", "rose:", "BMP:", PF::pf24bit},
                    MagickCase{"Rgb565", "rose: -define bmp:subtype=RGB565", "BMP:", PF::pf16bit},
                    MagickCase{"Rgb555", "rose: -define bmp:subtype=RGB555", "BMP:", PF::pf15bit},
                    MagickCase{"Argb1555", "rose: -alpha set -define bmp:subtype=ARGB1555",
                               "BMP:", PF::pf15bit},
                    // ImageMagick widens 4-bit channels by a shift (15 -> 240); we scale
                    // to the full range (15 -> 255), so only the high nibble must agree.
                    MagickCase{"Argb4444", "rose: -alpha set -define bmp:subtype=ARGB4444",
                               "BMP:", PF::pfCustom, 4},
                    MagickCase{"Argb8888", "rose: -alpha set", "BMP:", PF::pf32bit}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lumaq
