#include "compress/core/targets.h"

#include <map>

#include "compress/core/metrics.h"
#include "imaging/jpeg.h"

namespace lumaq::targets {

double ssimOf(const TBitmap& original, const std::vector<uint8_t>& stream, bool grey) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(stream);
    if (grey) {
        jpeg.SetPixelFormat(TPixelFormat::pf8bit);
    }
    return metrics::ssim(original, jpeg.Bitmap());
}

std::optional<Choice> lowestQualityForSsim(const TBitmap& original, double target,
                                           const Encoder& encode, bool grey) {
    std::map<int, Choice> tried;
    // 101 stands for "no quality reaches it", so 100 is tried like any other: 7 steps at most.
    int lo = 1;
    int hi = 101;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        Choice c;
        c.quality = mid;
        c.stream = encode(mid);
        c.ssim = ssimOf(original, c.stream, grey);
        const bool reaches = c.ssim >= target;
        tried.emplace(mid, std::move(c));
        if (reaches) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > 100) {
        return std::nullopt;
    }
    Choice chosen = std::move(tried.at(lo));
    chosen.encodes = static_cast<int>(tried.size());
    return chosen;
}

std::optional<Choice> highestQualityWithin(std::uint64_t maxBytes, const Encoder& encode) {
    std::map<int, Choice> tried;
    // 0 stands for "nothing fits".
    int lo = 0;
    int hi = 100;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        Choice c;
        c.quality = mid;
        c.stream = encode(mid);
        const bool fits = c.stream.size() <= maxBytes;
        tried.emplace(mid, std::move(c));
        if (fits) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (lo == 0) {
        return std::nullopt;
    }
    Choice chosen = std::move(tried.at(lo));
    chosen.encodes = static_cast<int>(tried.size());
    return chosen;
}

}  // namespace lumaq::targets
