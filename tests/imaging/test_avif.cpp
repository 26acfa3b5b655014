// AVIF through libavif: the primary image at 8, 10 and 12 bits rounded to 8, alpha over
// white, written at a quality mapped onto the quantiser, with EXIF and ICC.

#include <avif/avif.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/pictures.h"
#include "imaging/avif.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/metadata.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds up the absolute difference of the three channels and divides by 3 x width x height, so the
// result is in 8-bit levels: 0 for equal pictures, 255 at most. Only the size of `a` drives the
// loops, so `b` must be at least as large, and an empty `a` would divide zero by zero.
double meanDifference(const TBitmap& a, const TBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    }
    return sum / (3.0 * a.Width() * a.Height());
}

// A file made by libavif itself: flat grey at `depth` bits (4:4:4, lossless quantiser), with
// an alpha plane of `alpha` when given.
Bytes greyFile(int depth, unsigned value, int alpha = -1) {
    avifImage* image =
        avifImageCreate(16, 8, static_cast<uint32_t>(depth), AVIF_PIXEL_FORMAT_YUV444);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = static_cast<uint32_t>(depth);
    avifRGBImageAllocatePixels(&rgb);
    for (uint32_t y = 0; y < 8; ++y) {
        // rowBytes counts bytes, so the offset is added before the cast. The 16-bit view is
        // written only above 8 bits, where libavif keeps each channel in two bytes.
        auto* row = reinterpret_cast<uint16_t*>(rgb.pixels + y * rgb.rowBytes);
        for (uint32_t x = 0; x < 16; ++x) {
            for (int c = 0; c < 4; ++c) {
                // A negative alpha means none was asked for, and the fourth channel then gets full
                // scale (1023 at 10 bits), which is opaque.
                const unsigned v =
                    c == 3 ? (alpha < 0 ? (1u << depth) - 1 : unsigned(alpha)) : value;
                if (depth == 8) {
                    rgb.pixels[y * rgb.rowBytes + x * 4 + c] = static_cast<uint8_t>(v);
                } else {
                    row[x * 4 + c] = static_cast<uint16_t>(v);
                }
            }
        }
    }
    // Identity coding keeps the RGB channels as they are, which with 4:4:4 leaves no rounding from
    // a colour conversion. avifImageRGBToYUV reads this field, so it has to be set first.
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
    EXPECT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
    avifRGBImageFreePixels(&rgb);
    avifEncoder* encoder = avifEncoderCreate();
    encoder->speed = 10;
    encoder->minQuantizer = encoder->maxQuantizer = 0;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 0;
    avifRWData out = AVIF_DATA_EMPTY;
    EXPECT_EQ(avifEncoderWrite(encoder, image, &out), AVIF_RESULT_OK);
    // Copies the encoded bytes out while libavif's buffer still exists; the next call frees it.
    Bytes bytes(out.data, out.data + out.size);
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return bytes;
}

struct DepthCase {
    const char* name;
    int depth;
    unsigned value;  // of the grey at that depth
    int expected;    // the 8-bit value it stands for, rounded
};
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

class AvifDepth : public ::testing::TestWithParam<DepthCase> {};

// 515 x 255 / 1023 is 128.4 and 2050 x 255 / 4095 is 127.7, so both greys land on 128. One level
// of slack is allowed against the expected value, but none between the channels, since grey must
// stay grey.
TEST_P(AvifDepth, DeeperSamplesAreRoundedTo8Bits) {
    const Picture p = decodeAvif(greyFile(GetParam().depth, GetParam().value));
    ASSERT_EQ(p.bitmap.Width(), 16);
    ASSERT_EQ(p.bitmap.Height(), 8);
    const TRGB c = p.bitmap.Pixel(5, 3);
    EXPECT_NEAR(c.r, GetParam().expected, 1);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);
}

INSTANTIATE_TEST_SUITE_P(Depths, AvifDepth,
                         ::testing::Values(DepthCase{"bits8", 8, 77, 77},
                                           DepthCase{"bits10", 10, 515, 128},    // 128.4
                                           DepthCase{"bits12", 12, 2050, 128}),  // 127.7
                         [](const auto& p) { return std::string(p.param.name); });

// Black over white leaves 255 x (1 - alpha / 255): 255 at alpha 0 and 127 at alpha 128.
TEST(AvifRead, AlphaIsCompositedOverWhite) {
    const Picture p = decodeAvif(greyFile(8, 0, 0));
    EXPECT_NEAR(p.bitmap.Pixel(2, 2).r, 255, 1);
    const Picture half = decodeAvif(greyFile(8, 0, 128));
    EXPECT_NEAR(half.bitmap.Pixel(2, 2).r, 127, 2);
}

// The size and the error are compared between qualities 20 and 90, so both sides of the trade are
// checked. The last case has odd sides and a palette source, and its width must come back as 9,
// not rounded to an even number.
TEST(AvifWrite, RoundTripsCloselyAndQualityTradesBytes) {
    const TBitmap picture = fixtures::photoLike(64, 48, 3);
    const Bytes low = encodeAvif(picture, 20), high = encodeAvif(picture, 90);
    EXPECT_LT(low.size(), high.size());
    const Picture back = decodeAvif(high);
    ASSERT_EQ(back.bitmap.Width(), 64);
    EXPECT_LT(meanDifference(back.bitmap, picture), 14.0);  // noise through 4:2:0 chroma
    EXPECT_GT(meanDifference(decodeAvif(low).bitmap, picture),
              meanDifference(back.bitmap, picture));
    EXPECT_EQ(
        decodeAvif(encodeAvif(fixtures::photoIn(9, 5, TPixelFormat::pf8bit), 80)).bitmap.Width(),
        9);
}

// Quality runs against the quantiser: 50 gives 63 x 50 / 100 = 31.5, rounded to 32. Values outside
// 0 to 100 are clamped, and the loop checks that no step up in quality raises the quantiser.
TEST(AvifWrite, QualityMapsOntoTheWholeQuantiserRange) {
    EXPECT_EQ(avifQuantizer(100), 0);
    EXPECT_EQ(avifQuantizer(0), 63);
    EXPECT_EQ(avifQuantizer(50), 32);
    EXPECT_EQ(avifQuantizer(-5), 63);
    EXPECT_EQ(avifQuantizer(140), 0);
    for (int q = 1; q <= 100; ++q) {
        EXPECT_LE(avifQuantizer(q), avifQuantizer(q - 1));
    }
}

TEST(AvifWrite, CarriesExifAndIcc) {
    Metadata m;
    // A minimal little-endian TIFF block: byte order, 42, the directory's offset 8, then a
    // directory of zero entries.
    m.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    m.icc = Bytes(300, 9);
    const Picture back = decodeAvif(encodeAvif(fixtures::photo(8, 8), 70, &m));
    EXPECT_EQ(back.metadata, m);
    EXPECT_THROW(encodeAvif(TBitmap(), 70), EInvalidGraphic);
}

TEST(AvifHostile, RefusedWithAClearError) {
    try {
        decodeAvif(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    Bytes cut = encodeAvif(fixtures::photo(32, 32), 60);
    cut.resize(cut.size() / 2);
    EXPECT_THROW(decodeAvif(cut), EInvalidGraphic);
    // A large picture is refused from its header within a small budget.
    const Bytes big = encodeAvif(TBitmap(1200, 1000), 10);
    // Set only after the large picture is encoded, so that the limit applies to the decoding
    // alone.
    setMemoryBudget(4 * kMegabyte);
    EXPECT_THROW(decodeAvif(big), EMemoryBudget);
    // EXPECT_THROW doesn't leave the test, so this reset is reached even on failure; an ASSERT
    // above it could leave the small budget to later tests.
    setMemoryBudget(0);
}

}  // namespace
}  // namespace lumaq::formats
