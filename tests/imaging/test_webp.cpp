// WebP through libwebp: lossy, lossless, alpha over white and an animation's first frame;
// written at a quality or lossless, with EXIF and ICC.

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>

#include "fixtures/pictures.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/metadata.h"
#include "imaging/webp.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Mean absolute difference per channel between two pictures of one size.
double meanDifference(const TBitmap& a, const TBitmap& b) {
    // The loops run over the size of `a`, so `b` must be at least as large, and `a` must not be
    // empty or the division below is 0 / 0.
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    }
    // The 3.0 makes this a floating-point division. A single pixel that is off by 6 in red alone
    // gives 6 / 3 = 2.0.
    return sum / (3.0 * a.Width() * a.Height());
}

// RGBA rows: red with alpha rising left to right, over a row of opaque blue.
Bytes rgbaFixture(int w, int h) {
    // The buffer starts as zeros, so green, which the loop never writes, stays 0.
    Bytes rgba(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[static_cast<std::size_t>((y * w + x) * 4)];
            p[0] = y == 0 ? 0 : 255;
            p[2] = y == 0 ? 255 : 0;
            // Integer steps from 0 at the left to 255 at the right; w must be above 1 or this
            // divides by zero. For w = 16, x = 8 gives 2040 / 15 = 136, the alpha the compositing
            // test counts on.
            p[3] = y == 0 ? 255 : static_cast<uint8_t>(x * 255 / (w - 1));
        }
    }
    return rgba;
}

TEST(WebpRead, LosslessAlphaIsCompositedOverWhite) {
    const int w = 16, h = 3;
    const Bytes rgba = rgbaFixture(w, h);
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    ASSERT_GT(size, 0u);
    // The encoder allocated `out`, so the bytes are copied before WebPFree releases them.
    const Bytes file(out, out + size);
    WebPFree(out);
    const Picture p = decodeWebp(file);
    ASSERT_EQ(p.bitmap.Width(), w);
    EXPECT_EQ(p.bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(p.bitmap.Pixel(3, 0), (TRGB{0, 0, 255}));
    // The lossless encoder may change the colour under alpha 0, but over white that colour has no
    // weight.
    EXPECT_EQ(p.bitmap.Pixel(0, 1), (TRGB{255, 255, 255}));  // transparent: white
    EXPECT_EQ(p.bitmap.Pixel(w - 1, 2), (TRGB{255, 0, 0}));  // opaque red
    const TRGB half = p.bitmap.Pixel(w / 2, 1);              // alpha 136 of 255
    EXPECT_EQ(half.r, 255);
    // Green is 0 in the source, so what shows is the white behind it: 255 - 136 = 119, give or
    // take one for rounding. Red is 255 in both layers and must not move at all.
    EXPECT_NEAR(half.g, std::lround(255.0 * (255 - 136) / 255), 1);
    EXPECT_EQ(half.g, half.b);
}

TEST(WebpRead, AnAnimationShowsItsFirstFrame) {
    const int w = 12, h = 8;
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    ASSERT_NE(encoder, nullptr);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    // Lossless keeps the pure green exact, so the final check needs no tolerance.
    config.lossless = 1;
    for (int frame = 0; frame < 2; ++frame) {
        WebPPicture pic;
        ASSERT_TRUE(WebPPictureInit(&pic));
        pic.width = w;
        pic.height = h;
        // This has to be set before WebPPictureAlloc, which otherwise allocates YUV planes and
        // leaves no argb buffer to fill.
        pic.use_argb = 1;
        ASSERT_TRUE(WebPPictureAlloc(&pic));
        // One run over w * h works because WebPPictureAlloc sets the argb stride to the width.
        for (int i = 0; i < w * h; ++i) {
            pic.argb[i] = frame == 0 ? 0xFF00FF00u : 0xFFFF0000u;  // green, then red
        }
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &pic, frame * 100, &config));
        WebPPictureFree(&pic);
    }
    // A null frame ends the animation; its timestamp, 200 ms, gives the second frame, begun at
    // 100, its duration.
    ASSERT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr));
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    const Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);

    const Picture p = decodeWebp(file);
    ASSERT_EQ(p.bitmap.Width(), w);
    ASSERT_EQ(p.bitmap.Height(), h);
    EXPECT_EQ(p.bitmap.Pixel(5, 5), (TRGB{0, 255, 0}));
}

struct WriteCase {
    const char* name;
    TPixelFormat format;
    bool lossless;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// The plain TESTs below share this suite name without using the fixture; gtest lists the
// parameterised cases apart, under the prefix Formats/.
class WebpWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WebpWrite, ReadsBackTheSamePictureOrCloseToIt) {
    const TBitmap picture = fixtures::photoIn(41, 29, GetParam().format);
    // The result is compared with the picture as already made in the case's pixel format, so a
    // reduction to 1 or 8 bits does not count as loss.
    const Picture back = decodeWebp(encodeWebp(picture, 90, GetParam().lossless));
    ASSERT_EQ(back.bitmap.Width(), 41);
    ASSERT_EQ(back.bitmap.Height(), 29);
    if (GetParam().lossless) {
        // The sum is made of whole numbers, so 0.0 is an exact test: one channel off by one fails
        // it.
        EXPECT_EQ(meanDifference(back.bitmap, picture), 0.0);
    } else {
        EXPECT_LT(meanDifference(back.bitmap, picture), 12.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WebpWrite,
                         ::testing::Values(WriteCase{"lossy24", TPixelFormat::pf24bit, false},
                                           WriteCase{"lossless24", TPixelFormat::pf24bit, true},
                                           WriteCase{"lossless8", TPixelFormat::pf8bit, true},
                                           WriteCase{"lossless1", TPixelFormat::pf1bit, true},
                                           WriteCase{"lossless32", TPixelFormat::pf32bit, true},
                                           WriteCase{"lossy16", TPixelFormat::pf16bit, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WebpWrite, QualityTradesBytesForFidelity) {
    const TBitmap picture = fixtures::photoLike(96, 64, 7);
    // Both files come from one picture, so size and error are compared with each other and not
    // with fixed figures that another encoder release could shift.
    const Bytes low = encodeWebp(picture, 20, false), high = encodeWebp(picture, 95, false);
    EXPECT_LT(low.size(), high.size());
    EXPECT_GT(meanDifference(decodeWebp(low).bitmap, picture),
              meanDifference(decodeWebp(high).bitmap, picture));
}

TEST(WebpWrite, CarriesExifAndIcc) {
    Metadata m;
    m.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    // Round brackets make 200 bytes of value 7; braces would make two bytes. It is no real
    // profile, so the block has to pass through byte for byte.
    m.icc = Bytes(200, 7);
    const Picture back = decodeWebp(encodeWebp(fixtures::photo(8, 8), 80, false, &m));
    EXPECT_EQ(back.metadata, m);
    EXPECT_EQ(decodeWebp(encodeWebp(fixtures::photo(8, 8), 80, false)).metadata, Metadata{});
}

TEST(WebpWrite, RefusesWhatWebpCannotHold) {
    EXPECT_THROW(encodeWebp(TBitmap(), 90, false), EInvalidGraphic);
    // WebP allows at most 16383 pixels a side, so this is one too many.
    EXPECT_THROW(encodeWebp(TBitmap(16384, 1), 90, false), EInvalidGraphic);
}

// An extended header (VP8X) promising a canvas, then nothing of the picture.
Bytes canvasHeader(uint32_t w, uint32_t h) {
    // The RIFF size 22 counts "WEBP" (4), the chunk header (8) and its payload (10). The last four
    // bytes here open that payload; the six size bytes follow.
    Bytes b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P',
               'V', 'P', '8', 'X', 10, 0, 0, 0, 0,   0,   0,   0};
    // The format stores each side less one, in three bytes with the lowest first: 300 becomes 299,
    // written 43, 1, 0. A side of 0 would wrap round to the largest size.
    for (uint32_t v : {w - 1, h - 1}) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v >> 16));
    }
    return b;
}

TEST(WebpHostile, RefusedWithAClearErrorWithinTheBudget) {
    setMemoryBudget(16 * kMegabyte);
    // The header has no picture behind it, so this error shows the size is judged before the data
    // is missed. The smaller canvas below has the same shape and fails for the missing data
    // instead.
    EXPECT_THROW(decodeWebp(canvasHeader(16000, 16000)), EMemoryBudget);
    setMemoryBudget(0);
    EXPECT_THROW(decodeWebp(canvasHeader(300, 200)), EInvalidGraphic);
    try {
        // A RIFF file of another kind: the first four bytes alone must not pass as WebP.
        decodeWebp(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Not a WebP file");
    }
    Bytes good = encodeWebp(fixtures::photo(64, 64), 80, false);
    // The header survives the cut and the picture data ends early, so a partly decoded picture
    // must not be returned.
    good.resize(good.size() * 2 / 3);
    EXPECT_THROW(decodeWebp(good), EInvalidGraphic);
}

}  // namespace
}  // namespace lumaq::formats
