// HEIC through libheif: the primary image at 8, 10 and 12 bits rounded to 8, alpha over white,
// EXIF and ICC carried; hostile headers refused within the budget. The fixtures are encoded in
// the test by libheif's own HEVC encoder (x265).

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>

#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/heif.h"
#include "imaging/metadata.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

struct HeifCase {
    const char* name;
    int bits;  // 8, 10 or 12
    bool alpha;
};
void PrintTo(const HeifCase& c, std::ostream* os) {
    *os << c.name;
}

// Four flat quarters, so a lossy encoder keeps them close: the colour of (x, y) at full scale
// 0..1, and its alpha.
struct Colour {
    double r, g, b, a;
};
Colour trueColour(int x, int y, int w, int h) {
    static const Colour quarters[4] = {
        {0.9, 0.1, 0.2, 1.0}, {0.1, 0.8, 0.3, 0.0}, {0.2, 0.3, 0.9, 0.5}, {0.5, 0.5, 0.5, 1.0}};
    return quarters[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

heif_error writeToBytes(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    out->assign(p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Bytes encodeFixture(const HeifCase& c, int w, int h, const Bytes& exif = {},
                    const Bytes& icc = {}) {
    heif_init(nullptr);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    const bool deep = c.bits > 8;
    const heif_chroma chroma =
        deep ? (c.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (c.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image_create(w, h, heif_colorspace_RGB, chroma, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, c.bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = c.alpha ? 4 : 3;
    const double top = (1 << c.bits) - 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Colour k = trueColour(x, y, w, h);
            const double v[4] = {k.r, k.g, k.b, k.a};
            for (int s = 0; s < channels; ++s) {
                const auto q = static_cast<unsigned>(std::lround(v[s] * top));
                uint8_t* at = plane + static_cast<std::size_t>(y) * stride;
                if (deep) {
                    at[(x * channels + s) * 2] = static_cast<uint8_t>(q & 0xFF);
                    at[(x * channels + s) * 2 + 1] = static_cast<uint8_t>(q >> 8);
                } else {
                    at[x * channels + s] = static_cast<uint8_t>(q);
                }
            }
        }
    }
    if (!icc.empty()) {
        heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
    }
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code, heif_error_Ok);
    if (!exif.empty()) {
        heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size()));
    }
    Bytes out;
    heif_writer writer{1, writeToBytes};
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

class HeifRead : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifRead, ThePrimaryImageAs24BitRoundedAndOverWhite) {
    const HeifCase& c = GetParam();
    const int w = 64, h = 48;
    const Bytes file = encodeFixture(c, w, h);
    ASSERT_GT(file.size(), 12u);
    {
        // The fixture really holds samples of that depth.
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        ASSERT_EQ(
            heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code,
            heif_error_Ok);
        heif_context_get_primary_image_handle(ctx, &handle);
        EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle), c.bits);
        EXPECT_EQ(heif_image_handle_has_alpha_channel(handle) != 0, c.alpha);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
    const Picture p = decodeHeif(file);
    ASSERT_EQ(p.bitmap.Width(), w);
    ASSERT_EQ(p.bitmap.Height(), h);
    int wrong = 0;
    // The centre of each quarter, away from the encoder's blur at the edges.
    for (const auto& [x, y] : {std::pair{w / 4, h / 4}, std::pair{3 * w / 4, h / 4},
                               std::pair{w / 4, 3 * h / 4}, std::pair{3 * w / 4, 3 * h / 4}}) {
        const Colour k = trueColour(x, y, w, h);
        const double a = c.alpha ? k.a : 1.0;
        const auto over = [a](double v) { return v * a * 255 + 255 * (1 - a); };
        const TRGB got = p.bitmap.Pixel(x, y);
        // A lossy encoding through YCbCr 4:2:0 keeps flat colours within a few steps.
        const double slack = 6;
        if (std::abs(got.r - over(k.r)) > slack || std::abs(got.g - over(k.g)) > slack ||
            std::abs(got.b - over(k.b)) > slack) {
            ++wrong;
            ADD_FAILURE() << x << "," << y << ": " << got << " not rgb(" << over(k.r) << ","
                          << over(k.g) << "," << over(k.b) << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeifRead,
                         ::testing::Values(HeifCase{"rgb8", 8, false}, HeifCase{"rgba8", 8, true},
                                           HeifCase{"rgb10", 10, false},
                                           HeifCase{"rgba10", 10, true},
                                           HeifCase{"rgb12", 12, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HeifMetadata, ExifAndIccComeAlongAndTheTagSaysUpright) {
    // A little-endian TIFF with one IFD entry: orientation 6.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                        0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    Bytes icc(132, 0);
    icc[3] = 132;
    std::memcpy(&icc[36], "acsp", 4);
    const Picture p = decodeHeif(encodeFixture(HeifCase{"rgb8", 8, false}, 16, 16, tiff, icc));
    EXPECT_EQ(p.metadata.icc, icc);
    ASSERT_GE(p.metadata.exif.size(), 8u);
    EXPECT_EQ(p.metadata.exif[0], 'I');
    // The decoder already applied the file's own turn, so the tag is set to upright.
    EXPECT_EQ(exifOrientation(p.metadata.exif), 1);
}

TEST(HeifHostile, RefusedWithAClearErrorWithinTheBudget) {
    Bytes big = encodeFixture(HeifCase{"rgb8", 8, false}, 16, 16);
    int found = 0;
    for (std::size_t at = 4; at + 16 <= big.size(); ++at) {
        if (std::memcmp(&big[at], "ispe", 4) == 0) {
            const uint8_t side[4] = {0, 0, 0x17, 0x70};  // 6000
            std::memcpy(&big[at + 8], side, 4);
            std::memcpy(&big[at + 12], side, 4);
            ++found;
        }
    }
    ASSERT_GT(found, 0);
    setMemoryBudget(16 * kMegabyte);
    EXPECT_THROW(decodeHeif(big), EMemoryBudget);
    setMemoryBudget(0);
    try {
        decodeHeif(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Not a HEIF file");
    }
    Bytes cut = encodeFixture(HeifCase{"rgb8", 8, false}, 64, 64);
    cut.resize(cut.size() / 2);
    EXPECT_THROW(decodeHeif(cut), EInvalidGraphic);
}

}  // namespace
}  // namespace lumaq::formats
