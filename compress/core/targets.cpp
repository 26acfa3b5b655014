#include "compress/core/targets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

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

std::vector<int> bandOrder(int bands, int bandRows, BandLosses* losses) {
    // Bands in an order spread over the picture (every fourth first), so the rows measured
    // early are a fair sample of it; with the losses of earlier steps, those that lost most
    // first, so a step that misses stops after fewer.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(bands));
    constexpr int kStride = 4;
    for (int start = 0; start < kStride; ++start) {
        for (int b = start; b < bands; b += kStride) {
            order.push_back(b);
        }
    }
    if (losses &&
        (losses->bandRows != bandRows || losses->lost.size() != static_cast<std::size_t>(bands))) {
        losses->bandRows = bandRows;
        losses->lost.assign(static_cast<std::size_t>(bands), -1.0);
    }
    if (losses) {
        // A band never measured is taken to have lost the mean of those that were.
        double known = 0;
        std::size_t count = 0;
        for (const double l : losses->lost) {
            if (l >= 0) {
                known += l;
                ++count;
            }
        }
        const double mean = count > 0 ? known / double(count) : 0;
        const auto estimate = [&](int band) {
            const double l = losses->lost[static_cast<std::size_t>(band)];
            return l >= 0 ? l : mean;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return estimate(a) > estimate(b); });
        losses->measured = 0;
    }
    return order;
}

double trialSsim(const TBitmap& original, int quality, bool grey, unsigned threads,
                 double rejectBelow, BandLosses* losses) {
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
    const bool mayReject = rejectBelow > 0;
    // One band a thread, from 64 rows (so the margins stay a small share) to 512 (so a band's
    // buffers stay small beside the picture); at most 256 when a step may stop early, so that
    // it can stop after a small share of the picture.
    const int perThread = (height + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    const int bandRows = std::clamp((perThread + kBlockRows - 1) / kBlockRows * kBlockRows, 64,
                                    mayReject ? 256 : 512);
    const int bands = (height + bandRows - 1) / bandRows;
    std::vector<double> sums(static_cast<std::size_t>(height - 2 * radius), 0.0);

    const std::vector<int> order = bandOrder(bands, bandRows, losses);
    const double windows = double(sums.size()) * double(width - 2 * radius);
    // The most SSIM the windows may lose and still reach rejectBelow, less a margin far above
    // the rounding of the sums, so that a stop never turns away a quality that reaches it.
    const double allowed = (1.0 - rejectBelow) * windows + 1e-7 * windows;
    std::mutex lock;
    double lost = 0;
    std::atomic<bool> rejected = false;

    lumaq::threads::forEach(order.size(), threads, [&](std::size_t index) {
        if (rejected.load(std::memory_order_relaxed)) {
            return;
        }
        const int band = order[index];
        const int top = band * bandRows;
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
        double* out = sums.data() + (first - radius);
        metrics::ssimRowSums(original, 0, decoded, from, first, last, out);
        if (mayReject || losses) {
            double bandLost = 0;
            for (int row = 0; row < last - first; ++row) {
                bandLost += double(width - 2 * radius) - out[row];
            }
            const std::lock_guard guard(lock);
            if (losses) {
                losses->lost[static_cast<std::size_t>(band)] = bandLost;
                ++losses->measured;
            }
            lost += bandLost;
            if (mayReject && lost > allowed) {
                rejected = true;
            }
        }
    });
    if (rejected) {
        const double bound = 1.0 - lost / windows;
        return std::min(bound, std::nextafter(rejectBelow, 0.0));
    }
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
