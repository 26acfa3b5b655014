#include "compress/core/targets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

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

static_assert(kBlockRows - 1 >= metrics::kWindow / 2);

// A sample is a twelfth of the picture: about a twelfth of a step.
constexpr int kSampleEvery = 12;

std::optional<Choice> steeredSearch(double target, const Measure& measure, const Encoder& encode,
                                    const Estimate& estimate, bool encodeEarly) {
    std::map<int, double> estimates;
    const auto estimated = [&](int quality) {
        auto it = estimates.find(quality);
        if (it == estimates.end()) {
            it = estimates.emplace(quality, estimate(quality)).first;
        }
        return it->second;
    };
    // Only exact figures decide: between a quality that misses and a higher one that reaches,
    // with none measured between them, lies a boundary. 0 and 101 stand for "below every
    // quality" and "no quality reaches it".
    std::map<int, double> exact;
    int missed = 0;
    int reached = 101;
    // How far the sample's figure fell below the exact one at the last quality measured.
    double bias = 0;
    // Streams encoded on threads of their own beside the steps, by quality; a quality is
    // encoded once. The crew is last, so its threads end before what they write to goes.
    std::mutex streamLock;
    std::map<int, std::vector<uint8_t>> streams;
    std::set<int> encoding;
    lumaq::threads::Crew crew;
    const auto encodeBeside = [&](int quality) {
        if (!encoding.insert(quality).second) {
            return;
        }
        const bool started = crew.start([&, quality] {
            try {
                std::vector<uint8_t> stream = encode(quality);
                const std::lock_guard guard(streamLock);
                streams.emplace(quality, std::move(stream));
            } catch (...) {
                // Only a guess failed: the choice is encoded again below, where a failure
                // is the caller's to hear.
            }
        });
        if (!started) {
            encoding.erase(quality);
        }
    };
    // Where the corrected estimates cross the target, between the exact figures: bisected
    // the first time, then walked from the last crossing, as a correction moves it little.
    int crossing = 0;
    const auto reaches = [&](int q) { return estimated(q) + bias >= target; };
    const auto estimatedCrossing = [&] {
        int lo = missed + 1;
        int hi = reached;
        if (crossing == 0) {
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (reaches(mid)) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            return lo;
        }
        int q = std::clamp(crossing, lo, hi);
        if (q == hi || reaches(q)) {
            while (q > lo && reaches(q - 1)) {
                --q;
            }
        } else {
            while (q < hi && !reaches(q)) {
                ++q;
            }
        }
        return q;
    };
    // The estimates steer a few steps; should they mislead, bisection ends the search in at
    // most 7 more.
    constexpr int kSteered = 3;
    int steered = 0;
    while (reached - missed > 1) {
        int probe = 0;
        if (steered < kSteered) {
            ++steered;
            crossing = estimatedCrossing();
            // At the quality that reached already, the one below it tells whether it is the
            // boundary.
            probe = crossing < reached ? crossing : reached - 1;
            if (encodeEarly && probe == crossing && reaches(probe)) {
                // The estimates say it is the choice: its stream is encoded beside its step.
                encodeBeside(probe);
            }
        } else {
            probe = (missed + reached) / 2;
        }
        if (probe == reached - 1 && reached <= 100) {
            // Most often the step below misses and `reached` is the choice: its stream is
            // encoded meanwhile, on a core the step leaves idle part of the time.
            encodeBeside(reached);
        }
        const double figure = measure(probe);
        exact.emplace(probe, figure);
        if (figure >= target) {
            reached = probe;
        } else {
            missed = probe;
        }
        // A figure that misses may be a bound above the exact one (a step that stopped early),
        // which still moves the crossing the right way.
        bias = figure - estimated(probe);
    }
    crew.join();
    if (reached > 100) {
        return std::nullopt;
    }
    Choice chosen;
    chosen.quality = reached;
    chosen.ssim = exact.at(reached);
    chosen.encodes = static_cast<int>(exact.size());
    const auto it = streams.find(reached);
    chosen.stream = it != streams.end() ? std::move(it->second) : encode(reached);
    return chosen;
}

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

int bandRowsFor(int height, unsigned threads, bool mayReject) {
    // One band a thread, from 64 rows (so the margins stay a small share) to 512 (so a band's
    // buffers stay small beside the picture); at most 256 when a step may stop early, so that
    // it can stop after a small share of the picture.
    const int perThread = (height + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    return std::clamp((perThread + kBlockRows - 1) / kBlockRows * kBlockRows, 64,
                      mayReject ? 256 : 512);
}

BandTally::BandTally(int width, int height, double rejectBelow, BandLosses* losses)
    : width_(width),
      rejectBelow_(rejectBelow),
      losses_(losses),
      sums_(static_cast<std::size_t>(std::max(0, height - 2 * (metrics::kWindow / 2))), 0.0) {
    constexpr int radius = metrics::kWindow / 2;
    windows_ = double(sums_.size()) * double(width - 2 * radius);
    // The most SSIM the windows may lose and still reach rejectBelow, less a margin far above
    // the rounding of the sums, so that a stop never turns away a quality that reaches it.
    allowed_ = (1.0 - rejectBelow) * windows_ + 1e-7 * windows_;
}

bool BandTally::add(int band, int first, int last) {
    if (rejectBelow_ <= 0 && !losses_) {
        return true;
    }
    constexpr int radius = metrics::kWindow / 2;
    const double* out = rowSums(first);
    double bandLost = 0;
    for (int row = 0; row < last - first; ++row) {
        bandLost += double(width_ - 2 * radius) - out[row];
    }
    const std::lock_guard guard(lock_);
    if (losses_) {
        losses_->lost[static_cast<std::size_t>(band)] = bandLost;
        ++losses_->measured;
    }
    lost_ += bandLost;
    if (rejectBelow_ > 0 && lost_ > allowed_) {
        rejected_ = true;
    }
    return !rejected_;
}

double BandTally::figure() const {
    if (rejected_) {
        return std::min(1.0 - lost_ / windows_, std::nextafter(rejectBelow_, 0.0));
    }
    return metrics::ssimFromRowSums(sums_, width_);
}

double trialSsim(const TBitmap& original, int quality, bool grey, unsigned threads,
                 double rejectBelow, BandLosses* losses) {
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
    const int bandRows = bandRowsFor(height, threads, rejectBelow > 0);
    const int bands = (height + bandRows - 1) / bandRows;
    const std::vector<int> order = bandOrder(bands, bandRows, losses);
    BandTally tally(original.Width(), height, rejectBelow, losses);
    lumaq::threads::forEach(order.size(), threads, [&](std::size_t index) {
        if (tally.stopped()) {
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
        metrics::ssimRowSums(original, 0, decoded, from, first, last, tally.rowSums(first));
        tally.add(band, first, last);
    });
    return tally.figure();
}

bool samplePays(int height) {
    // Below two dozen bands the sample is a large share, and too few bands to tell.
    return height / kSampleRows >= 2 * kSampleEvery;
}

std::vector<int> sampleBandTops(int height) {
    std::vector<int> tops;
    for (int band = kSampleEvery / 2; band < height / kSampleRows; band += kSampleEvery) {
        tops.push_back(band * kSampleRows);
    }
    return tops;
}

namespace {

// One cell of the sample: rows [top, top + kSampleRows) and columns [left, left + width).
struct Cell {
    int top, left, width;
};

// A twelfth of the picture, in cells spread over it: in colour, one cell a band of rows, a
// twelfth of the width, its column stepping by five twelfths from band to band, so that the
// cells cover every part of the picture alike; otherwise every twelfth band whole.
std::vector<Cell> sampleCells(int width, int height, bool tiles) {
    std::vector<Cell> cells;
    const int bands = height / kSampleRows;
    // Columns start on a multiple of 16 too, so the cells' blocks are the whole picture's.
    const int cellWidth = std::max(64, (width / kSampleEvery + 15) / 16 * 16);
    const int slots = width / cellWidth;
    if (!tiles || slots < 2) {
        for (const int top : sampleBandTops(height)) {
            cells.push_back({top, 0, width});
        }
        return cells;
    }
    for (int band = 0; band < bands; ++band) {
        for (int slot = 0; slot < slots; ++slot) {
            if ((band + 5 * slot) % kSampleEvery == kSampleEvery / 2) {
                cells.push_back({band * kSampleRows, slot * cellWidth, cellWidth});
            }
        }
    }
    return cells;
}

// Columns [left, left + width) of rows [top, top + kSampleRows) of a 24-bit picture.
TBitmap cut(const TBitmap& picture, int top, int left, int width) {
    TBitmap part(width, kSampleRows, TPixelFormat::pf24bit, ForOverwrite{});
    for (int row = 0; row < kSampleRows; ++row) {
        std::memcpy(part.ScanLine(row), picture.ScanLine(top + row) + 3 * std::size_t(left),
                    3 * std::size_t(width));
    }
    return part;
}

}  // namespace

double sampledSsim(const TBitmap& original, int quality, bool grey, unsigned threads) {
    const int width = original.Width();
    const int height = original.Height();
    metrics::requireSsimWindow(original);
    if (!samplePays(height)) {
        return trialSsim(original, quality, grey, threads);
    }
    if (threads == 0) {
        threads = lumaq::threads::processors();
    }
    constexpr int radius = metrics::kWindow / 2;
    const bool tiles = !grey && original.PixelFormat() == TPixelFormat::pf24bit;
    const std::vector<Cell> cells = sampleCells(width, height, tiles);
    constexpr int rows = kSampleMeasured;
    std::vector<double> sums(cells.size() * rows, 0.0);
    std::vector<double> windows(cells.size(), 0.0);
    lumaq::threads::forEach(cells.size(), threads, [&](std::size_t index) {
        const Cell& cell = cells[index];
        double* out = sums.data() + index * rows;
        if (cell.width == width) {
            windows[index] = double(rows) * double(width - 2 * radius);
            const TBitmap decoded =
                decodeStream(encodeJpegRows(original, cell.top, kSampleRows, quality, grey), grey);
            metrics::ssimRowSums(original, 0, decoded, cell.top, cell.top + kSampleSkip,
                                 cell.top + kSampleSkip + rows, out);
            return;
        }
        // Encoded with a block column of each neighbour, whose pixels beside the cell decode
        // as in the whole file; the windows of the cell's columns reach into them.
        const int before = std::min(16, cell.left);
        const int after = std::min(16, width - cell.left - cell.width);
        const TBitmap wide =
            cut(original, cell.top, cell.left - before, before + cell.width + after);
        const TBitmap decodedWide =
            decodeStream(encodeJpegRows(wide, 0, kSampleRows, quality, false), false);
        const int from = before - std::min(before, radius);
        const int span = std::min(before, radius) + cell.width + std::min(after, radius);
        const TBitmap part = cut(wide, 0, from, span);
        const TBitmap decoded = cut(decodedWide, 0, from, span);
        windows[index] = double(rows) * double(span - 2 * radius);
        metrics::ssimRowSums(part, 0, decoded, 0, kSampleSkip, kSampleSkip + rows, out);
    });
    return std::accumulate(sums.begin(), sums.end(), 0.0) /
           std::accumulate(windows.begin(), windows.end(), 0.0);
}

std::optional<Choice> lowestQualityForSsim(double target, const Measure& measure,
                                           const Encoder& encode, const Estimate& estimate,
                                           bool encodeEarly) {
    if (estimate) {
        return steeredSearch(target, measure, encode, estimate, encodeEarly);
    }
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
