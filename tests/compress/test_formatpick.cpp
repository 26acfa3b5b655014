// Which format for a photo: the chosen quality is the lowest that reaches the target, as the
// bytes it names show once written and read back through the format table.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "compress/core/formatpick.h"
#include "compress/core/metrics.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/formats.h"
#include "support/tempdir.h"

namespace lumaq {
namespace formats {
// Cases print by name.
static void PrintTo(FormatId format, std::ostream* os) {
    *os << byId(format).name;
}
}  // namespace formats
namespace {

using formats::FormatId;

// The SSIM of the picture's encoding at `quality`, the file written and read by the table.
double measuredAt(const TBitmap& picture, FormatId format, int quality, std::size_t* bytes) {
    // A directory of its own for each call, so the two measurements of one test cannot meet each
    // other's files.
    const TempDir dir;
    const formats::PictureFormat& f = formats::byId(format);
    const std::string file = dir.file("p" + f.extensions.front());
    const std::vector<uint8_t> encoded = formatpick::encodeAt(format, picture, quality);
    // The size reported is that of the encoded bytes in memory, the same bytes written to the file
    // just below. A caller that needs only the SSIM passes null.
    if (bytes) {
        *bytes = encoded.size();
    }
    fixtures::writeBytes(file, encoded);
    bool accepted = false;
    return metrics::ssim(picture, f.read(file, &accepted).bitmap);
}

// The parameter is a pair: the format to encode to and the SSIM it has to reach.
class FormatPick : public ::testing::TestWithParam<std::tuple<FormatId, double>> {};

TEST_P(FormatPick, LowestQualityThatReachesTheTarget) {
    const auto [format, target] = GetParam();
    const TBitmap picture = fixtures::photoLike(64, 48, 5);
    const formatpick::Pick p = formatpick::pick(picture, format, target, 1);
    // Stops the test here when no quality was found, since the optional is dereferenced from here
    // on.
    ASSERT_TRUE(p.quality.has_value());
    EXPECT_EQ(p.format, format);
    std::size_t bytes = 0;
    const double ssim = measuredAt(picture, format, *p.quality, &bytes);
    EXPECT_EQ(bytes, p.bytes);
    // The byte count has to agree exactly; the SSIM, a floating-point result, may differ by a
    // millionth.
    EXPECT_NEAR(ssim, p.ssim, 1e-6);
    EXPECT_GE(ssim, target);
    // Only the next quality down is measured: for a pick of 70, 69 has to miss the target, and
    // nothing is said of 68. At kLowestQuality there is no step below to encode.
    if (*p.quality > formatpick::kLowestQuality) {
        EXPECT_LT(measuredAt(picture, format, *p.quality - 1, nullptr), target)
            << "quality " << *p.quality - 1 << " reaches it too";
    }
}

// Combine pairs each format with each target, which makes six cases of three formats and two
// targets.
INSTANTIATE_TEST_SUITE_P(Formats, FormatPick,
                         ::testing::Combine(::testing::Values(FormatId::Jpeg, FormatId::Webp,
                                                              FormatId::Avif),
                                            ::testing::Values(0.9, 0.97)));

TEST(FormatPickLimits, ATargetNotReachedAtTheHighestQualityHasNoQuality) {
    // An SSIM of 1.0 asks for a picture equal to the source, which the lossy encodings of this one
    // do not give even at quality 100.
    const TBitmap picture = fixtures::photoLike(64, 48, 7);
    for (const FormatId format : {FormatId::Jpeg, FormatId::Webp}) {
        const formatpick::Pick p = formatpick::pick(picture, format, 1.0, 1);
        EXPECT_FALSE(p.quality.has_value());
        std::size_t bytes = 0;
        // With no quality to name, the pick still carries the SSIM and size of the encoding at
        // 100, so a caller can tell how near the format came.
        EXPECT_NEAR(p.ssim, measuredAt(picture, format, 100, &bytes), 1e-6);
        EXPECT_EQ(p.bytes, bytes);
        EXPECT_LT(p.ssim, 1.0);
    }
}

TEST(FormatPickLimits, ALowTargetTakesTheLowestQuality) {
    const formatpick::Pick p =
        formatpick::pick(fixtures::photoLike(64, 48, 3), FormatId::Jpeg, 0.01, 1);
    // A target of 0.01 is met at the very bottom of the range, so this shows that the search does
    // reach its lower bound.
    EXPECT_EQ(p.quality, formatpick::kLowestQuality);
}

TEST(FormatPickLimits, APictureSmallerThanTheWindowIsRefused) {
    EXPECT_THROW(formatpick::pick(fixtures::photoLike(8, 8, 1), FormatId::Webp, 0.95, 1),
                 metrics::EMetricError);
}

TEST(FormatPickList, NamesAndExtensionsInAnyCase) {
    using V = std::vector<FormatId>;
    EXPECT_EQ(formatpick::parseFormatList("jpeg,webp,avif"),
              (V{FormatId::Jpeg, FormatId::Webp, FormatId::Avif}));
    // jpg and jpeg are the same format, so the second mention is dropped and the order of first
    // mention stays.
    EXPECT_EQ(formatpick::parseFormatList("AVIF,jpg,jpeg"), (V{FormatId::Avif, FormatId::Jpeg}));
    EXPECT_EQ(formatpick::parseFormatList("WebP"), (V{FormatId::Webp}));
    // An empty item is refused wherever it stands, as are a space used as the separator and words
    // that name no format on offer here; one bad item refuses the whole list, as in "jpeg,,webp".
    for (const char* bad : {"", "gif", "png", "jpeg,,webp", "jpeg,", "heic", "jpeg webp"}) {
        EXPECT_THROW(formatpick::parseFormatList(bad), formatpick::EFormatList) << bad;
    }
    EXPECT_EQ(formatpick::formatWord(FormatId::Webp), "webp");
}

}  // namespace
}  // namespace lumaq
