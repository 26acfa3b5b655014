#include "compress/core/targets.h"

#include <algorithm>
#include <map>

#include "compress/core/metrics.h"
#include "imaging/jpeg.h"
#include "imaging/threads.h"

namespace lumaq::targets {

namespace {

TBitmap decodeStream(std::vector<uint8_t> stream, bool grey) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(std::move(stream));
    if (grey) {
        jpeg.SetPixelFormat(TPixelFormat::pf8bit);
    }
    return jpeg.TakeBitmap();
}

// The encoder's tallest block row (4:2:0 colour). Bands start on a
// multiple of it, so their blocks are the whole picture's, and carry one block row of each
// neighbour: the decoder's upsampling blends each chroma row with the next, so only the outer
// pixel row of that margin differs from the whole picture's decoding, and the SSIM window
// reaches 5 rows out.
constexpr int kBlockRows = 16;
static_assert(kBlockRows - 1 >= metrics::kWindow / 2);

}  // namespace

double ssimOf(const TBitmap& original, const std::vector<uint8_t>& stream, bool grey) {
    return metrics::ssim(original, decodeStream(stream, grey));
}

double trialSsim(const TBitmap& original, int quality, bool grey, unsigned threads) {
    const int width = original.Width();
    const int height = original.Height();
    metrics::requireSsimWindow(original);
    if (grey) {
        // A grey decoding dithers its levels (Floyd-Steinberg), carrying each row's error
        // into the next, so no band can be decoded apart from the rows above it.
        return ssimOf(original, encodeJpegBitmap(original, quality, true, false), true);
    }
    if (threads == 0) {
        threads = lumaq::threads::processors();
    }
    constexpr int radius = metrics::kWindow / 2;
    // One band a thread, from 64 rows (so the margins stay a small share) to 512 (so a band's
    // buffers stay small beside the picture).
    const int perThread = (height + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    const int bandRows =
        std::clamp((perThread + kBlockRows - 1) / kBlockRows * kBlockRows, 64, 512);
    const int bands = (height + bandRows - 1) / bandRows;
    std::vector<double> sums(static_cast<std::size_t>(height - 2 * radius), 0.0);

    lumaq::threads::forEach(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        const int top = static_cast<int>(band) * bandRows;
        const int bottom = std::min(height, top + bandRows);
        const int first = std::max(top, radius);
        const int last = std::min(bottom, height - radius);
        if (first >= last) {
            return;
        }
        const int from = std::max(0, top - kBlockRows);
        const int to = std::min(height, bottom + kBlockRows);
        const TBitmap decoded =
            decodeStream(encodeJpegRows(original, from, to - from, quality, false), false);
        metrics::ssimRowSums(original, 0, decoded, from, first, last,
                             sums.data() + (first - radius));
    });
    return metrics::ssimFromRowSums(sums, width);
}

std::optional<Choice> lowestQualityForSsim(double target, const Measure& measure,
                                           const Encoder& encode) {
    std::map<int, double> tried;
    // 101 stands for "no quality reaches it", so 100 is tried like any other: 7 steps at most.
    int lo = 1;
    int hi = 101;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const double ssim = measure(mid);
        tried.emplace(mid, ssim);
        if (ssim >= target) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > 100) {
        return std::nullopt;
    }
    Choice chosen;
    chosen.quality = lo;
    chosen.ssim = tried.at(lo);
    chosen.encodes = static_cast<int>(tried.size());
    chosen.stream = encode(lo);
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
