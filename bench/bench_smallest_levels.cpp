// A step of a target search with the smallest encoder, exact against sampled, on the bench
// photo (LUMAQ_BENCH_PHOTO, else a synthetic 4000 x 3000 picture), on every processor:
//   exact:  SmallestEncoder::quantise, then encodeBands over the whole picture in the bands a
//           step measures (256 rows and a margin of 16 either side);
//   sample: SmallestEncoder::sampleBands over the search's sample (targets::sampleBandTops,
//           one band of kSampleRows rows in twelve).
// Each iteration times one of each; ratio_median is the median of the paired ratios. With
// measured:1 both also decode each band and sum its SSIM rows, as a step does. ssim_exact and
// ssim_sample are the mean SSIM of the sample's measured rows from the whole picture's levels
// and from the sample's own; ssim_diff is the second less the first.
//
//   LUMAQ_BENCH_PHOTO=/tmp/photos/big12mp.jpg build/bench/bench_smallest_levels

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "compress/core/metrics.h"
#include "compress/core/targets.h"
#include "figures.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"
#include "photo.h"

namespace lumaq::bench {
namespace {

using Bands = std::vector<SmallestEncoder::RowBand>;

constexpr int kRadius = metrics::kWindow / 2;

// The SSIM rows of each band's file, [first, last) of the picture, summed under a lock.
struct RowTally {
    RowTally(const TBitmap& picture, const Bands& measured, int rowsCut)
        : original(picture), bands(measured), margin(rowsCut) {}
    const TBitmap& original;
    const Bands& bands;
    int margin;  // rows of a band's cut edges left out
    std::mutex lock;
    double sum = 0;
    double windows = 0;

    bool add(std::size_t index, std::vector<uint8_t> bytes) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::move(bytes));
        const TBitmap decoded = jpeg.TakeBitmap();
        const SmallestEncoder::RowBand band = bands[index];
        const int height = original.Height();
        const int first = std::max(band.from == 0 ? 0 : band.from + margin, kRadius);
        const int last = std::min(band.to == height ? height : band.to - margin, height - kRadius);
        if (first >= last) {
            return true;
        }
        std::vector<double> sums(static_cast<std::size_t>(last - first));
        metrics::ssimRowSums(original, 0, decoded, band.from, first, last, sums.data());
        double total = 0;
        for (const double s : sums) {
            total += s;
        }
        const std::lock_guard guard(lock);
        sum += total;
        windows += double(last - first) * double(original.Width() - 2 * kRadius);
        return true;
    }
    double mean() const { return sum / windows; }
};

void BM_SampleAgainstExactStep(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const SmallestEncoder encoder(original, false);
    SmallestSettings settings;
    settings.quality = static_cast<int>(state.range(0));
    settings.pixelsOnly = true;
    const bool measured = state.range(1) != 0;
    const int height = original.Height();
    Bands whole;
    for (int top = 0; top < height; top += 256) {
        whole.push_back({std::max(0, top - 16), std::min(height, top + 256 + 16)});
    }
    Bands sample;
    for (const int top : targets::sampleBandTops(height)) {
        sample.push_back({top, top + targets::kSampleRows});
    }
    // As the search measures a sample band: the windows that reach neither edge row.
    const int sampleMargin = kRadius + 1;
    const auto written = [](std::size_t, std::vector<uint8_t>) { return true; };
    std::vector<double> ratios;
    double exactTotal = 0, sampleTotal = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            const SmallestLevels levels = encoder.quantise(settings);
            if (measured) {
                RowTally tally{original, whole, 16};
                encoder.encodeBands(levels, whole, [&](std::size_t i, std::vector<uint8_t> b) {
                    return tally.add(i, std::move(b));
                });
                benchmark::DoNotOptimize(tally.sum);
            } else {
                encoder.encodeBands(levels, whole, written);
            }
        }
        const double exact = seconds(start);
        start = std::chrono::steady_clock::now();
        if (measured) {
            RowTally tally{original, sample, sampleMargin};
            encoder.sampleBands(settings, sample, [&](std::size_t i, std::vector<uint8_t> b) {
                return tally.add(i, std::move(b));
            });
            benchmark::DoNotOptimize(tally.sum);
        } else {
            encoder.sampleBands(settings, sample, written);
        }
        const double sampled = seconds(start);
        exactTotal += exact;
        sampleTotal += sampled;
        ratios.push_back(sampled / exact);
    }
    RowTally fromExact{original, sample, sampleMargin};
    encoder.encodeBands(
        encoder.quantise(settings), sample,
        [&](std::size_t i, std::vector<uint8_t> b) { return fromExact.add(i, std::move(b)); });
    RowTally fromSample{original, sample, sampleMargin};
    encoder.sampleBands(settings, sample, [&](std::size_t i, std::vector<uint8_t> b) {
        return fromSample.add(i, std::move(b));
    });
    const double n = static_cast<double>(ratios.size());
    state.counters["exact_ms"] = 1000 * exactTotal / n;
    state.counters["sample_ms"] = 1000 * sampleTotal / n;
    state.counters["ratio_median"] = median(ratios);
    state.counters["sample_share_of_rows"] =
        double(sample.size()) * targets::kSampleRows / double(height);
    state.counters["ssim_exact"] = fromExact.mean();
    state.counters["ssim_sample"] = fromSample.mean();
    state.counters["ssim_diff"] = fromSample.mean() - fromExact.mean();
}
BENCHMARK(BM_SampleAgainstExactStep)
    ->ArgNames({"quality", "measured"})
    ->ArgsProduct({{50, 75, 90, 95}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseRealTime();

}  // namespace
}  // namespace lumaq::bench

BENCHMARK_MAIN();
