#pragma once
// Choosing the quality by the picture instead of by the number: the lowest quality whose
// re-encoding still looks the same (an SSIM target), or the highest whose stream fits a size.
// Both bisect over 1..100 with at most 7 encodes, reusing the one decoded original.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq::targets {

// Encodes the original at a quality into the stream that would be written (metadata included).
using Encoder = std::function<std::vector<uint8_t>(int quality)>;

struct Choice {
    int quality = 0;
    std::vector<uint8_t> stream;
    double ssim = 0;  // for an SSIM target; 0 for a size target
    int encodes = 0;  // how many qualities were tried
};

// The lowest quality whose stream, decoded, has SSIM >= `target` against `original`; nothing
// when even quality 100 misses it. `grey` decodes the stream as grey.
std::optional<Choice> lowestQualityForSsim(const TBitmap& original, double target,
                                           const Encoder& encode, bool grey);

// The highest quality whose stream holds at most `maxBytes`; nothing when quality 1 is larger.
std::optional<Choice> highestQualityWithin(std::uint64_t maxBytes, const Encoder& encode);

// The SSIM of a stream against the original it was encoded from.
double ssimOf(const TBitmap& original, const std::vector<uint8_t>& stream, bool grey);

}  // namespace lumaq::targets
