// TIFF through libtiff: the first page of 8- and 16-bit RGB, grey and palette files, deeper
// samples rounded, alpha over white; hostile headers refused within the budget.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"
#include "imaging/tiff.h"
#include "support/tempdir.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// The same fields steer both ends of a check: writeFixture picks its tags and sample width from
// them, and the test body works out from them the colour it expects back. A new kind of case
// therefore needs both to handle its combination.
struct TiffCase {
    const char* name;
    int samples;  // 1 grey or palette, 3 RGB, 4 RGBA
    int bits;     // 8 or 16
    bool palette;
};
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

// The 16-bit value of sample c at (x, y).
unsigned trueSample(int x, int y, int c) {
    // The mask keeps the low 16 bits, so neighbouring pixels differ widely. Sample 0 at (0, 0) is
    // 257 * 131 = 33667; at (1, 0) it is 4356 * 131 = 570636, which wraps to 46348.
    return static_cast<unsigned>((x * 4099 + y * 7013 + c * 911 + 257) * 131) & 0xFFFF;
}

// Two pages written by libtiff itself; the second is plain black and must not be read.
Bytes writeFixture(const TiffCase& c, int w, int h) {
    const TempDir dir;
    const std::string path = dir.file("f.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // Tags belong to one directory, so they are set again for the second page.
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     c.palette        ? PHOTOMETRIC_PALETTE
                     : c.samples >= 3 ? PHOTOMETRIC_RGB
                                      : PHOTOMETRIC_MINISBLACK);
        if (c.samples == 4) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<uint16_t> r(256), g(256), b(256);
        if (c.palette) {
            for (int i = 0; i < 256; ++i) {
                // Multiplying by 257 spreads 0..255 over 0..65535, so a map entry reduces to its
                // 8-bit value without rounding.
                r[i] = static_cast<uint16_t>(i * 257);
                g[i] = static_cast<uint16_t>((255 - i) * 257);
                b[i] = static_cast<uint16_t>(((i * 3) & 0xFF) * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        const int bytes = c.bits / 8;
        std::vector<uint8_t> row(static_cast<std::size_t>(w * c.samples * bytes));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int s = 0; s < c.samples; ++s) {
                    const unsigned v = page == 1 ? 0 : trueSample(x, y, s);
                    const std::size_t at = static_cast<std::size_t>((x * c.samples + s) * bytes);
                    if (c.bits == 16) {
                        const uint16_t v16 = static_cast<uint16_t>(v);
                        // libtiff takes 16-bit samples in the host's byte order, so the value is
                        // copied as it lies in memory.
                        std::memcpy(&row[at], &v16, 2);
                    } else {
                        row[at] = static_cast<uint8_t>(v >> 8);
                    }
                }
            }
            TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return readWholeFile(path);
}

// 16-bit samples are scaled by 65535 / 255 = 257 and rounded: 46348 gives 180, where its high byte
// alone would give 181. The 8-bit fixtures stored that high byte, so for them the shift is exact.
int eightBit(unsigned v16, int bits) {
    return bits == 16 ? static_cast<int>(std::lround(v16 / 257.0)) : static_cast<int>(v16 >> 8);
}

class TiffRead : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRead, TheFirstPageAs24BitRoundedAndOverWhite) {
    const TiffCase& c = GetParam();
    const int w = 13, h = 9;
    const Picture p = decodeTiff(writeFixture(c, w, h));
    ASSERT_EQ(p.bitmap.Width(), w);
    ASSERT_EQ(p.bitmap.Height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b, a = 255;
            if (c.palette) {
                // The file holds this high byte as its index, and the colours repeat
                // writeFixture's map: index 131 at (0, 0) gives 131, 124 and 393 & 0xFF = 137.
                const int i = static_cast<int>(trueSample(x, y, 0) >> 8);
                r = i, g = 255 - i, b = (i * 3) & 0xFF;
            } else if (c.samples == 1) {
                r = g = b = eightBit(trueSample(x, y, 0), c.bits);
            } else {
                r = eightBit(trueSample(x, y, 0), c.bits);
                g = eightBit(trueSample(x, y, 1), c.bits);
                b = eightBit(trueSample(x, y, 2), c.bits);
                if (c.samples == 4) {
                    a = eightBit(trueSample(x, y, 3), c.bits);
                }
            }
            // Adding 127 rounds to the nearest value: v = 10 with a = 100 is 40525 / 255, about
            // 158.9, and gives 159. With a = 255 the value passes unchanged.
            const auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            const TRGB got = p.bitmap.Pixel(x, y);
            // Alpha is premultiplied by libtiff, and its 16-bit grey map is its own: within one
            // step of the rounded value.
            const int slack = c.samples == 4 || (c.samples == 1 && c.bits == 16) ? 1 : 0;
            if (std::abs(got.r - over(r)) > slack || std::abs(got.g - over(g)) > slack ||
                std::abs(got.b - over(b)) > slack) {
                // Bad pixels are all counted, but only the first three are printed.
                if (++wrong < 4) {
                    ADD_FAILURE() << x << "," << y << ": " << got << " not rgb(" << over(r) << ","
                                  << over(g) << "," << over(b) << ")";
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffRead,
    ::testing::Values(TiffCase{"rgb8", 3, 8, false}, TiffCase{"rgb16", 3, 16, false},
                      TiffCase{"grey8", 1, 8, false}, TiffCase{"grey16", 1, 16, false},
                      TiffCase{"palette8", 1, 8, true}, TiffCase{"rgba8", 4, 8, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TiffHostile, RefusedWithAClearErrorWithinTheBudget) {
    Bytes big = writeFixture(TiffCase{"rgb8", 3, 8, false}, 4, 4);
    // The first directory's width and height, made large.
    const uint32_t ifd = big[4] | big[5] << 8 | big[6] << 16 | static_cast<uint32_t>(big[7]) << 24;
    const int count = big[ifd] | big[ifd + 1] << 8;
    for (int i = 0; i < count; ++i) {
        // After the two-byte count come entries of 12 bytes: tag, type, count, then the value at
        // byte 8.
        uint8_t* e = &big[ifd + 2 + 12 * i];
        const int tag = e[0] | e[1] << 8;
        if (tag == 256 || tag == 257) {
            // libtiff stores a small size as SHORT; LONG makes the four value bytes count. 6000 x
            // 6000 RGB is 108 million bytes, far over the budget set below.
            e[2] = 4;  // LONG
            const uint32_t v = 6000;
            std::memcpy(e + 8, &v, 4);
        }
    }
    setMemoryBudget(16 * kMegabyte);
    EXPECT_THROW(decodeTiff(big), EMemoryBudget);
    // The budget outlasts the call, so it is put back before the next decode. EXPECT_THROW, unlike
    // ASSERT_THROW, lets control reach this line after a failure.
    setMemoryBudget(0);
    try {
        decodeTiff(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Not a TIFF file");
    }
    Bytes cut = writeFixture(TiffCase{"rgb8", 3, 8, false}, 64, 64);
    // The pixels take 12288 bytes and libtiff writes the directory after them, so the header's
    // offset now points past the end.
    cut.resize(200);
    EXPECT_THROW(decodeTiff(cut), EInvalidGraphic);
}

}  // namespace
}  // namespace lumaq::formats
