// PNG through libpng: every colour type and depth, interlaced or not, as 24-bit pictures with
// deeper samples rounded and alpha over white; written losslessly with EXIF and ICC.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <functional>

#include "fixtures/pictures.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/metadata.h"
#include "imaging/png.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// A fixture written by libpng itself from 16-bit "true" samples cut to the file's depth.
struct PngCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool trns = false;  // a palette with transparent entries, or a grey/RGB key colour
};

void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name << (c.interlaced ? " interlaced" : "");
}

int channelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            // A palette pixel is a single sample, the index; its colour and alpha live in the PLTE
            // and tRNS chunks.
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// The 16-bit value of channel c at (x, y).
unsigned trueSample(int x, int y, int c) {
    // The product is formed in int before the mask, which limits the picture's size: at (39, 29)
    // with c = 2, the last sample of the largest fixture here, it is 2,052,995,235, just below the
    // int limit of 2,147,483,647. For (0, 0) and c = 0 it is 313243, which the mask cuts to 51099,
    // or 0xC79B.
    return static_cast<unsigned>((x * 7919 + y * 104729 + c * 1301 + 511) * 613) & 0xFFFF;
}

// libpng hands over the file in pieces of any length; the pointer given to png_set_write_fn is the
// vector they are gathered in.
void appendData(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes writeFixture(const PngCase& c, int w, int h) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to here, so this must come before the calls that
    // write. On failure the caller gets an empty vector and the test is already marked as failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendData, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), c.bitDepth,
                 c.colorType, c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        // There is an entry for every index the depth can hold, 256 at 8 bits, so no sample points
        // outside the palette. The products wrap at 256 in the cast, and expected() repeats these
        // formulas with a mask: change both together.
        for (int i = 0; i < (1 << c.bitDepth); ++i) {
            palette.push_back(png_color{static_cast<png_byte>(i * 37),
                                        static_cast<png_byte>(255 - i),
                                        static_cast<png_byte>(i * 91)});
            alpha.push_back(static_cast<png_byte>(i * 53));
        }
        // Palette and transparency have to be set before png_write_info, which writes them out
        // ahead of the pixels.
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (c.trns) {
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    }
    png_write_info(png, info);
    const int channels = channelsOf(c.colorType);
    const int bitsPerPixel = channels * c.bitDepth;
    // Rows are rounded up to whole bytes: 19 one-bit samples take 3 bytes. They start at zero
    // because samples below 16 bits are ORed in.
    std::vector<Bytes> rows(static_cast<std::size_t>(h),
                            Bytes((static_cast<std::size_t>(w) * bitsPerPixel + 7) / 8));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; ++y) {
        Bytes& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                // Keeps the top bits: 0xC79B becomes 0xC7 at 8 bits, 12 at 4 bits and 1 at 1 bit.
                const unsigned v = trueSample(x, y, ch) >> (16 - c.bitDepth);
                const std::size_t bit = static_cast<std::size_t>(x * channels + ch) * c.bitDepth;
                if (c.bitDepth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    row[bit / 8] = static_cast<uint8_t>(v >> 8);
                    row[bit / 8 + 1] = static_cast<uint8_t>(v);
                } else {
                    // The leftmost pixel takes the highest bits of a byte. At 2 bits a pixel, x =
                    // 5 starts at bit 10, that is bit 2 of byte 1, so its value is shifted left by
                    // 8 - 2 - 2 = 4.
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - c.bitDepth - bit % 8));
                }
            }
        }
        pointers.push_back(row.data());
    }
    // Takes the full rows even for an interlaced file; libpng picks out the pixels of each Adam7
    // pass itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The 8-bit value a sample of `depth` bits stands for: low depths scaled up exactly, 16 bits
// rounded to the nearest.
int eightBit(unsigned stored, int depth) {
    if (depth == 16) {
        return static_cast<int>(std::lround(stored * 255.0 / 65535.0));
    }
    // The factor is a whole number for the low depths, 255, 85 and 17 for 1, 2 and 4 bits, so a
    // 4-bit 12 gives exactly 204; 8 bits stay as they are.
    return static_cast<int>(std::lround(stored * 255.0 / ((1u << depth) - 1)));
}

// The background counts as 255 in every channel: alpha 255 gives the channel itself, alpha 0 gives
// white, and a channel of 100 at alpha 128 gives 45185 / 255, rounded to 177.
int over(int channel, int alpha) {
    return static_cast<int>(std::lround((channel * alpha + 255.0 * (255 - alpha)) / 255.0));
}

// Works out the pixel from the formulas that filled the fixture, without libpng, so that a
// decoding error cannot hide in both sides of the comparison. Alpha stays 255 for the kinds that
// have none, and over() then changes nothing.
TRGB expected(const PngCase& c, int x, int y) {
    const auto stored = [&](int ch) { return trueSample(x, y, ch) >> (16 - c.bitDepth); };
    int r = 0, g = 0, b = 0, a = 255;
    switch (c.colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
            const int i = static_cast<int>(stored(0));
            r = (i * 37) & 0xFF;
            g = 255 - i;
            b = (i * 91) & 0xFF;
            a = c.trns ? (i * 53) & 0xFF : 255;
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
            r = g = b = eightBit(stored(0), c.bitDepth);
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = eightBit(stored(0), c.bitDepth);
            a = eightBit(stored(1), c.bitDepth);
            break;
        default:
            r = eightBit(stored(0), c.bitDepth);
            g = eightBit(stored(1), c.bitDepth);
            b = eightBit(stored(2), c.bitDepth);
            if (c.colorType == PNG_COLOR_TYPE_RGBA) {
                a = eightBit(stored(3), c.bitDepth);
            }
    }
    return TRGB{static_cast<uint8_t>(over(r, a)), static_cast<uint8_t>(over(g, a)),
                static_cast<uint8_t>(over(b, a))};
}

class PngRead : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRead, EveryPixelAs24BitRoundedAndOverWhite) {
    const PngCase& c = GetParam();
    const int w = 19, h = 13;  // odd sizes: partial bytes and every Adam7 pass
    const Picture p = decodePng(writeFixture(c, w, h));
    ASSERT_EQ(p.bitmap.Width(), w);
    ASSERT_EQ(p.bitmap.Height(), h);
    EXPECT_EQ(p.bitmap.PixelFormat(), TPixelFormat::pf24bit);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TRGB got = p.bitmap.Pixel(x, y), want = expected(c, x, y);
            // Alpha is composited in integers; one step off is rounding, not a fault.
            const int slack = (c.colorType & PNG_COLOR_MASK_ALPHA) || c.trns ? 1 : 0;
            // Without alpha the slack is 0 and the match has to be exact, the rounding of 16-bit
            // samples included.
            if (std::abs(got.r - want.r) > slack || std::abs(got.g - want.g) > slack ||
                std::abs(got.b - want.b) > slack) {
                // Only the first three wrong pixels are printed; the count after the loops still
                // covers them all.
                if (++wrong < 4) {
                    ADD_FAILURE() << x << "," << y << ": " << got << " not " << want;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Each colour type comes at least once interlaced and once not, and the two palettes with
// transparency cover both ways as well.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngRead,
    ::testing::Values(PngCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
                      PngCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, true},
                      PngCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
                      PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, true},
                      PngCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
                      PngCase{"greyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
                      PngCase{"greyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
                      PngCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
                      PngCase{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
                      PngCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, true, true},
                      PngCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                      PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
                      PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, true},
                      PngCase{"rgba8", PNG_COLOR_TYPE_RGBA, 8, true},
                      PngCase{"rgba16", PNG_COLOR_TYPE_RGBA, 16, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A minimal profile libpng accepts for an RGB picture: a header and no tags.
Bytes iccProfile() {
    // 128 bytes of header and a 4-byte tag count, left at zero, make 132; four spare bytes follow.
    // The size field is big-endian, and 136 fits in its last byte.
    Bytes icc(132 + 4, 0);
    icc[3] = static_cast<uint8_t>(icc.size());
    icc[8] = 2;
    icc[9] = 0x10;
    std::copy_n("mntrRGB XYZ ", 12, icc.begin() + 12);
    std::copy_n("acsp", 4, icc.begin() + 36);
    // The D50 white point of the connection space.
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::copy_n(d50, 12, icc.begin() + 68);
    return icc;
}

// The value's high byte is fixed at zero, so only orientations up to 255 can be written.
Bytes exifWithOrientation(int orientation) {
    // Little-endian TIFF: one IFD holding the orientation tag.
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

struct RoundTrip {
    const char* name;
    TPixelFormat format;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class PngWrite : public ::testing::TestWithParam<RoundTrip> {};

// The decoded bitmap need not have the source's format, so pixels are compared as colours, with no
// slack. A width of 23 leaves the last byte of a row partly used at 1 and at 4 bits a pixel.
TEST_P(PngWrite, ReadsBackTheSamePixels) {
    const TBitmap picture = fixtures::photoIn(23, 17, GetParam().format);
    const Bytes bytes = encodePng(picture);
    const Picture back = decodePng(bytes);
    ASSERT_EQ(back.bitmap.Width(), 23);
    ASSERT_EQ(back.bitmap.Height(), 17);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 23; ++x) {
            ASSERT_EQ(back.bitmap.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWrite,
                         ::testing::Values(RoundTrip{"pf1bit", TPixelFormat::pf1bit},
                                           RoundTrip{"pf4bit", TPixelFormat::pf4bit},
                                           RoundTrip{"pf8bit", TPixelFormat::pf8bit},
                                           RoundTrip{"pf15bit", TPixelFormat::pf15bit},
                                           RoundTrip{"pf16bit", TPixelFormat::pf16bit},
                                           RoundTrip{"pf24bit", TPixelFormat::pf24bit},
                                           RoundTrip{"pf32bit", TPixelFormat::pf32bit}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PngWrite, CarriesExifAndIcc) {
    Metadata m;
    m.exif = exifWithOrientation(6);
    m.icc = iccProfile();
    const Picture back = decodePng(encodePng(fixtures::photo(8, 4), &m));
    EXPECT_EQ(back.metadata.exif, m.exif);
    EXPECT_EQ(back.metadata.icc, m.icc);
    EXPECT_EQ(exifOrientation(back.metadata.exif), 6);
    // The counterpart without metadata: nothing may appear in the file that was not handed in.
    const Picture bare = decodePng(encodePng(fixtures::photo(8, 4)));
    EXPECT_TRUE(bare.metadata.exif.empty());
    EXPECT_TRUE(bare.metadata.icc.empty());
}

TEST(PngWrite, AnEmptyPictureIsRefused) {
    EXPECT_THROW(encodePng(TBitmap()), EInvalidGraphic);
}

// Hostile and broken files: refused with an error, before anything large is allocated.
Bytes header(uint32_t w, uint32_t h) {
    // Starts from a real 1x1 file, since asking writeFixture for the claimed size would allocate
    // all its rows. The pixel data stays that of one pixel.
    PngCase c{"rgb8", PNG_COLOR_TYPE_RGB, 8, false};
    Bytes b = writeFixture(c, 1, 1);
    // The IHDR's width and height, then its CRC made good again.
    for (int i = 0; i < 4; ++i) {
        // The signature takes 8 bytes and the chunk's length and type 8 more, so the width starts
        // at 16 and the height at 20, high byte first: 70000 becomes 0, 1, 0x11, 0x70.
        b[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        b[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // A chunk's CRC covers its type and data but not its length: 4 + 13 bytes from offset 12. Left
    // stale, it would get the file refused for the checksum and the size would never be tested.
    const uLong crc = crc32(crc32(0, nullptr, 0), b.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    return b;
}

TEST(PngHostile, AHugeHeaderIsRefusedBeforeDecoding) {
    // At 24 bits these pixels would need 12,884,508,675 bytes.
    EXPECT_THROW(decodePng(header(65535, 65535)), ENotEnoughMemory);
    EXPECT_THROW(decodePng(header(70000, 10)), Exception);
    setMemoryBudget(8 * kMegabyte);
    // 4000 x 4000 pixels of 3 bytes are 48,000,000 bytes, well over the budget just set.
    EXPECT_THROW(decodePng(header(4000, 4000)), EMemoryBudget);
    // The budget outlives this test, so it is put back for those that follow. EXPECT_THROW does
    // not leave the function on failure, so this line is still reached.
    setMemoryBudget(0);
}

TEST(PngHostile, BrokenFilesGiveAClearError) {
    const Bytes good = writeFixture(PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false}, 40, 30);
    try {
        decodePng(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        // The text is compared as well as the type, so rewording the message means changing this
        // line.
        EXPECT_STREQ(e.what(), "Not a PNG file");
    }
    // Half the file keeps the header whole and breaks off in the pixel data, so the error comes
    // only while rows are being read.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_THROW(decodePng(cut), EInvalidGraphic);
    Bytes badCrc = good;
    // Byte 30 lies in the IHDR's CRC, at offsets 29 to 32; the header's fields themselves stay
    // valid.
    badCrc[30] ^= 0xFF;
    EXPECT_THROW(decodePng(badCrc), EInvalidGraphic);
    // The CRC is right here, so it is the zero width itself that must be refused.
    EXPECT_THROW(decodePng(header(0, 5)), EInvalidGraphic);
}

}  // namespace
}  // namespace lumaq::formats
