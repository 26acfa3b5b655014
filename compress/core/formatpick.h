#pragma once
// Which format for a photo: for each of JPEG, WebP and AVIF, the lowest quality whose
// encoding, decoded again, reaches an SSIM on luma against the picture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats.h"

namespace lumaq::formatpick {

// A name in the list that is no format with a quality.
class EFormatList : public Exception {
    using Exception::Exception;
};

inline constexpr double kDefaultSsim = 0.95;
inline constexpr int kLowestQuality = 1;
inline constexpr int kHighestQuality = 100;

// True for the formats whose writer takes a quality and can encode to memory.
bool pickable(formats::FormatId format);
// "jpeg,webp,avif": table names or extensions, any letter case; the order kept, repeats
// dropped. Throws EFormatList for an empty list or a name of no pickable format.
std::vector<formats::FormatId> parseFormatList(std::string_view list);
// "jpeg", "webp", "avif": the lower-case table name.
std::string formatWord(formats::FormatId format);

// The picture encoded in memory at `quality`, and such bytes decoded through the table's codec.
std::vector<std::uint8_t> encodeAt(formats::FormatId format, const TBitmap& picture, int quality);
TBitmap decodeBytes(formats::FormatId format, const std::vector<std::uint8_t>& bytes);

struct Pick {
    formats::FormatId format;
    // The lowest quality that reaches the target; none when even the highest does not, and
    // then bytes and ssim are those of the highest quality.
    std::optional<int> quality;
    std::uint64_t bytes = 0;
    double ssim = 0;
};

// Bisects kLowestQuality..kHighestQuality: at most 8 encodings, the highest first. The quality
// one below the chosen one was tried and missed (unless the chosen one is the lowest).
// Throws metrics::EMetricError for a picture smaller than the SSIM window.
Pick pick(const TBitmap& picture, formats::FormatId format, double target, unsigned threads = 0);

}  // namespace lumaq::formatpick
