// One SSIM-target search beside one plain preview of the same 12-megapixel photo: the search
// decodes the file once, then encodes, decodes and measures at most 7 qualities. Both are
// timed in the same iteration; the counter is the median of the paired ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "compress/core/metrics.h"
#include "compress/core/preview.h"
#include "compress/core/targets.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"

namespace {

using namespace lumaq;
using Clock = std::chrono::steady_clock;

const std::vector<uint8_t>& photoFile() {
    static const std::vector<uint8_t> bytes =
        encodeJpegBitmap(fixtures::photoLike(4000, 3000, 5), 92, false, false);
    return bytes;
}

TBitmap decode(const std::vector<uint8_t>& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return jpeg.TakeBitmap();
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_SsimSearchAgainstPreview(benchmark::State& state) {
    const std::vector<uint8_t>& file = photoFile();
    std::vector<double> ratios;
    double previewTotal = 0;
    double searchTotal = 0;
    int quality = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            const TBitmap original = decode(file);
            preview::Compressed c = preview::compress(original, false, 70, false, file.size());
            benchmark::DoNotOptimize(c.newSize);
        }
        const double previewTime = seconds(start);

        start = Clock::now();
        {
            const TBitmap original = decode(file);
            const auto choice = targets::lowestQualityForSsim(
                original, 0.985, [&](int q) { return encodeJpegBitmap(original, q, false, false); },
                false);
            quality = choice ? choice->quality : -1;
        }
        const double searchTime = seconds(start);
        previewTotal += previewTime;
        searchTotal += searchTime;
        ratios.push_back(searchTime / previewTime);
    }
    const double n = static_cast<double>(ratios.size());
    state.counters["preview_ms"] = 1000 * previewTotal / n;
    state.counters["search_ms"] = 1000 * searchTotal / n;
    state.counters["ratio_median"] = bench::median(ratios);
    state.counters["chosen_quality"] = quality;
}
BENCHMARK(BM_SsimSearchAgainstPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {
void BM_Step_Encode(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJpegBitmap(original, 90, false, false));
}
BENCHMARK(BM_Step_Encode)->Unit(benchmark::kMillisecond);
void BM_Step_Decode(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const auto s = encodeJpegBitmap(original, 90, false, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(s));
}
BENCHMARK(BM_Step_Decode)->Unit(benchmark::kMillisecond);
void BM_Step_Ssim(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const TBitmap other = decode(encodeJpegBitmap(original, 50, false, false));
    for (auto _ : state)
        benchmark::DoNotOptimize(metrics::ssim(original, other));
}
BENCHMARK(BM_Step_Ssim)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
