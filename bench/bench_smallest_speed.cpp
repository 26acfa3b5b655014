// The speed of `save --smallest` on a 12-megapixel photo, beside a plain save of the same
// file: both decode the file and encode it at quality 75, the plain one with libjpeg-turbo
// and optimal tables (the command line's default) or with its standard tables
// (--standard-huffman). They are timed in the same iteration; ratio_median is the median of
// the paired ratios. The argument is the smallest encoder's threads: 1, or 0 for every
// processor (the plain save has one thread either way).
// The stages follow: preparing the picture (colour conversion and DCT), the passes with the
// sequential file only (what a target search step writes), and all the scan scripts.
//
//   build/bench/bench_smallest_speed            (a synthetic 4000 x 3000 photo)
//   LUMAQ_BENCH_PHOTO=photo.jpg build/bench/bench_smallest_speed
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"

namespace {

using namespace lumaq;
using Clock = std::chrono::steady_clock;

const std::vector<uint8_t>& photoFile() {
    static const std::vector<uint8_t> bytes = [] {
        if (const char* path = std::getenv("LUMAQ_BENCH_PHOTO")) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        return encodeJpegBitmap(fixtures::photoLike(4000, 3000, 5), 92, false, false);
    }();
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

// The passes and the file of one scan script or of all of them, from a prepared picture.
void BM_Encode(benchmark::State& state) {
    const TBitmap picture = decode(photoFile());
    const SmallestEncoder encoder(picture, false, static_cast<unsigned>(state.range(0)));
    SmallestSettings settings;
    settings.tryScans = state.range(1) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(settings));
    }
}
BENCHMARK(BM_Encode)
    ->ArgNames({"threads", "scripts"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
