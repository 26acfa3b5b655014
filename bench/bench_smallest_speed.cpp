// The speed of `save --smallest` on a 12-megapixel photo, beside a plain save of the same
// file: both decode the file and encode it at quality 75, the plain one with libjpeg-turbo
// and optimal tables (the command line's default) or with its standard tables
// (--standard-huffman). They are timed in the same iteration; ratio_median is the median of
// the paired ratios. The argument is the smallest encoder's threads: 1, or 0 for every
// processor (the plain save has one thread either way).
// The stages follow: preparing the picture (colour conversion and DCT), the passes with the
// sequential file only (what a target search step writes today), the file for a measure
// (pixelsOnly), and all the scan scripts. Last, the target search with the smallest encoder
// beside a plain preview.
//
//   build/bench/bench_smallest_speed            (a synthetic 4000 x 3000 photo)
//   LUMAQ_BENCH_PHOTO=photo.jpg build/bench/bench_smallest_speed
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "compress/core/preview.h"
#include "compress/core/smallest.h"
#include "compress/core/targets.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"
#include "photo.h"

namespace {

using namespace lumaq;
using Clock = std::chrono::steady_clock;

using bench::decode;
using bench::photoFile;
using bench::seconds;

void runAgainstPlain(benchmark::State& state, bool optimised) {
    const std::vector<uint8_t>& file = photoFile();
    SmallestSettings settings;
    settings.threads = static_cast<unsigned>(state.range(0));
    std::vector<double> ratios;
    double plainTotal = 0, smallestTotal = 0;
    std::size_t plainBytes = 0, smallestBytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        plainBytes = encodeJpegBitmap(decode(file), 75, false, false, nullptr, optimised).size();
        const double plain = seconds(start);
        start = Clock::now();
        smallestBytes = encodeSmallest(decode(file), settings).size();
        const double smallest = seconds(start);
        plainTotal += plain;
        smallestTotal += smallest;
        ratios.push_back(smallest / plain);
    }
    const double n = static_cast<double>(ratios.size());
    state.counters["plain_ms"] = 1000 * plainTotal / n;
    state.counters["smallest_ms"] = 1000 * smallestTotal / n;
    state.counters["ratio_median"] = bench::median(ratios);
    state.counters["plain_bytes"] = static_cast<double>(plainBytes);
    state.counters["smallest_bytes"] = static_cast<double>(smallestBytes);
}

void BM_SmallestAgainstOptimisedSave(benchmark::State& state) {
    runAgainstPlain(state, true);
}
BENCHMARK(BM_SmallestAgainstOptimisedSave)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_SmallestAgainstStandardSave(benchmark::State& state) {
    runAgainstPlain(state, false);
}
BENCHMARK(BM_SmallestAgainstStandardSave)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(photoFile()));
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Prepare(benchmark::State& state) {
    const TBitmap picture = decode(photoFile());
    for (auto _ : state) {
        const SmallestEncoder encoder(picture, false, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(&encoder);
    }
}
BENCHMARK(BM_Prepare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The passes and the file, from a prepared picture. scripts 0: the sequential file only;
// 1: all the scan scripts (what save writes); 2: the file for a measure (pixelsOnly).
void BM_Encode(benchmark::State& state) {
    const TBitmap picture = decode(photoFile());
    const SmallestEncoder encoder(picture, false, static_cast<unsigned>(state.range(0)));
    SmallestSettings settings;
    settings.tryScans = state.range(1) == 1;
    settings.pixelsOnly = state.range(1) == 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(settings));
    }
}
BENCHMARK(BM_Encode)
    ->ArgNames({"threads", "scripts"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `save --target-ssim 0.98 --smallest` in the process, beside a plain preview of the same
// file (decode, libjpeg at quality 75, decode), paired in each iteration. The argument is how
// a step measures: 0 from the sequential file with optimal tables, 1 from the file made for
// decoding only (preview::smallestSsimAt). The chosen quality is written with every script.
void BM_SmallestSearchAgainstPreview(benchmark::State& state) {
    const bool quick = state.range(0) != 0;
    bench::searchAgainstPreview(
        state,
        [quick](const TBitmap& original) {
            const SmallestEncoder encoder(original, false);
            const auto choice = targets::lowestQualityForSsim(
                0.98,
                [&](int q) {
                    if (quick) {
                        return preview::smallestSsimAt(encoder, original, q, false);
                    }
                    SmallestSettings s;
                    s.quality = q;
                    s.tryScans = false;
                    return targets::ssimOf(original, encoder.encode(s), false);
                },
                [&](int q) {
                    SmallestSettings s;
                    s.quality = q;
                    return encoder.encode(s);
                });
            return choice ? choice->quality : -1;
        },
        75);
}
BENCHMARK(BM_SmallestSearchAgainstPreview)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
