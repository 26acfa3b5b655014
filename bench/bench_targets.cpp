// One SSIM-target search beside one plain preview of the same 12-megapixel photo, as
// `lumaq-cli save --target-ssim` runs it: the file is decoded once, each of at most 7 steps
// measures a quality on bands of rows over every core (stopping once it cannot reach the
// target), and the chosen quality is encoded whole.
// Both are timed in the same iteration; ratio_median is the median of the paired ratios.
// The in-turn search (each step encodes, decodes and measures the whole picture) is the
// reference the banded steps are compared with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <optional>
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

constexpr double kTarget = 0.985;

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

// The search as a step of each kind would run it, from the file's bytes.
using Search = std::function<int(const TBitmap& original)>;

// `earlyStop`: a step stops once its rows cannot reach the target, as `save` runs it; without,
// every step measures the whole picture.
int bandedSearch(const TBitmap& original, unsigned threads, bool earlyStop = true) {
    const auto choice = targets::lowestQualityForSsim(
        kTarget,
        [&](int q) {
            return targets::trialSsim(original, q, false, threads, earlyStop ? kTarget : 0);
        },
        [&](int q) { return encodeJpegBitmap(original, q, false, false); });
    return choice ? choice->quality : -1;
}

int inTurnSearch(const TBitmap& original) {
    const auto choice = targets::lowestQualityForSsim(
        kTarget,
        [&](int q) {
            return targets::ssimOf(original, encodeJpegBitmap(original, q, false, false), false);
        },
        [&](int q) { return encodeJpegBitmap(original, q, false, false); });
    return choice ? choice->quality : -1;
}

void runAgainstPreview(benchmark::State& state, const Search& search) {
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
        quality = search(decode(file));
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

// The argument is the measure's threads: 0 every processor; 2 for a two-core machine, run
// under `taskset -c 0,1`.
void BM_SsimSearchAgainstPreview(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    runAgainstPreview(state, [threads](const TBitmap& o) { return bandedSearch(o, threads); });
}
BENCHMARK(BM_SsimSearchAgainstPreview)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();

// Two searches, each beside its own preview, in one run, their order alternating by
// iteration; a_ratio_median and b_ratio_median are each one's median paired ratio to its
// preview, a_to_b the median of their ratio to each other.
void runPaired(benchmark::State& state, const Search& a, const Search& b) {
    const std::vector<uint8_t>& file = photoFile();
    std::vector<double> aRatios, bRatios, between;
    int aQuality = 0;
    int bQuality = 0;
    bool aFirst = true;
    for (auto _ : state) {
        double ra = 0, rb = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isA = (turn == 0) == aFirst;
            auto start = Clock::now();
            {
                const TBitmap original = decode(file);
                preview::Compressed c = preview::compress(original, false, 70, false, file.size());
                benchmark::DoNotOptimize(c.newSize);
            }
            const double previewTime = seconds(start);
            start = Clock::now();
            const int q = (isA ? a : b)(decode(file));
            const double ratio = seconds(start) / previewTime;
            (isA ? aQuality : bQuality) = q;
            (isA ? aRatios : bRatios).push_back(ratio);
            (isA ? ra : rb) = ratio;
        }
        between.push_back(ra / rb);
        aFirst = !aFirst;
    }
    state.counters["a_ratio_median"] = bench::median(aRatios);
    state.counters["b_ratio_median"] = bench::median(bRatios);
    state.counters["a_to_b"] = bench::median(between);
    state.counters["same_quality"] = aQuality == bQuality;
    state.counters["chosen_quality"] = aQuality;
}

// a: early stops, b: whole steps.
void BM_EarlyStopAgainstWholeSteps(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    runPaired(
        state, [threads](const TBitmap& o) { return bandedSearch(o, threads, true); },
        [threads](const TBitmap& o) { return bandedSearch(o, threads, false); });
}
BENCHMARK(BM_EarlyStopAgainstWholeSteps)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();

void BM_InTurnSsimSearchAgainstPreview(benchmark::State& state) {
    runAgainstPreview(state, inTurnSearch);
}
BENCHMARK(BM_InTurnSsimSearchAgainstPreview)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One step of each kind, and its parts: the banded measure against the whole encode, decode
// and SSIM in turn.
void BM_StepBanded(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(targets::trialSsim(original, 80, false, threads));
    }
}
BENCHMARK(BM_StepBanded)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepInTurn(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            targets::ssimOf(original, encodeJpegBitmap(original, 80, false, false), false));
    }
}
BENCHMARK(BM_StepInTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepPart_Encode(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeJpegBitmap(original, 80, false, false));
    }
}
BENCHMARK(BM_StepPart_Encode)->Unit(benchmark::kMillisecond);

void BM_StepPart_Decode(benchmark::State& state) {
    const std::vector<uint8_t> stream = encodeJpegBitmap(decode(photoFile()), 80, false, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(stream));
    }
}
BENCHMARK(BM_StepPart_Decode)->Unit(benchmark::kMillisecond);

void BM_StepPart_Ssim(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const TBitmap other = decode(encodeJpegBitmap(original, 80, false, false));
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(metrics::ssim(original, other, threads));
    }
}
// 0: every processor.
BENCHMARK(BM_StepPart_Ssim)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
