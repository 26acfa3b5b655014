// The preview of a selection on photo-like JPEGs of about 1, 12 and 24 megapixels: decode the
// file, encode the picture at quality 70 in memory, decode that again. Each road of the
// program is timed paired with bare libjpeg-turbo doing the three steps in turn with fresh
// buffers (bench/bare_libjpeg.h), both in the same iteration in alternating order; the
// summary gives the median of the per-iteration ratios and the peak resident growth of one
// run. The roads:
//   in turn         the three steps one after another, as before the pipeline
//   streaming       the three steps overlapping on three threads, band by band
//   stream+huge     the same with 2 MiB pages for the pictures
//   stream+reuse    the same, with the pictures of the selection before last reused, as when
//                   browsing a folder of photos of one size (warm pages: not fresh buffers)
// and, paired with each other, streaming with and without huge pages (huge_vs_plain).
// Run it pinned to three processors, e.g. taskset -c 2,3,4 bench_pipeline.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bare_libjpeg.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "imaging/pixelmemory.h"

namespace {

using lumaq::TBitmap;
using lumaq::TJPEGImage;
using lumaq::TPixelFormat;
namespace pixelmemory = lumaq::pixelmemory;

constexpr int kQuality = 70;

struct Size {
    const char* name;
    int width, height;
    int pairs;
};
constexpr Size kSizes[] = {
    {"1MP", 1152, 864, 61}, {"12MP", 4000, 3000, 21}, {"24MP", 6000, 4000, 21}};

// The source file of each size, encoded once at quality 90.
const std::vector<uint8_t>& sourceFile(const Size& size) {
    static std::map<std::string, std::vector<uint8_t>> files;
    auto& file = files[size.name];
    if (file.empty()) {
        file = lumaq::encodeJpegBitmap(lumaq::fixtures::photoLike(size.width, size.height, 1), 90,
                                       false, false);
    }
    return file;
}

// What the panes hold between selections.
struct Panes {
    TBitmap original;
    TBitmap compressed;
};

struct Road {
    const char* name;
    bool hugePages;
    bool reuse;
    std::function<std::size_t(const std::vector<uint8_t>&, Panes&)> run;
};

std::size_t inTurn(const std::vector<uint8_t>& file, Panes& panes) {
    TJPEGImage source;
    source.LoadFromBytes(file);
    TBitmap original = source.TakeBitmap();
    std::vector<uint8_t> encoded = lumaq::encodeJpegBitmap(original, kQuality, false, false);
    const std::size_t size = encoded.size();
    TJPEGImage result;
    result.LoadFromBytes(std::move(encoded));
    TBitmap compressed = result.TakeBitmap();
    panes = {std::move(original), std::move(compressed)};
    return size;
}

std::size_t streaming(const std::vector<uint8_t>& file, Panes& panes) {
    lumaq::JpegPreview p = lumaq::previewJpeg(file, kQuality, false, false);
    const std::size_t size = p.encoding.size;
    panes = {std::move(p.picture), std::move(p.encoding.decoded)};
    return size;
}

const Road kRoads[] = {{"in turn", false, false, inTurn},
                       {"streaming", false, false, streaming},
                       {"stream+huge", true, false, streaming},
                       {"stream+reuse", true, true, streaming}};

using lumaq::bench::statusKiB;

// The resident growth of one run of `work`, after resetting the kernel's high-water mark.
template <class F>
long peakGrowthKiB(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    work();
    return statusKiB("VmHWM") - before;
}

struct Figures {
    double ratio = 0, low = 0, high = 0;  // median, first and last quartile of the pairs
    double oursMs = 0, bareMs = 0;        // medians
    double oursPeakMiB = 0, barePeakMiB = 0;
};
std::map<std::string, Figures> figures;

using lumaq::bench::median;

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void runPaired(benchmark::State& state, const Size& size, const Road& road) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t>& file = sourceFile(size);
    pixelmemory::setHugePages(road.hugePages);
    pixelmemory::setReuse(road.reuse);
    Panes panes;
    road.run(file, panes);  // the panes hold a selection, as in the window
    std::vector<double> ratios, ours, bares;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, b = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runOurs = (pass == 0) == oursFirst;
            const auto start = Clock::now();
            if (runOurs) {
                benchmark::DoNotOptimize(road.run(file, panes));
            } else {
                benchmark::DoNotOptimize(bare::threeSteps(file, kQuality));
            }
            (runOurs ? o : b) = std::chrono::duration<double>(Clock::now() - start).count();
        }
        oursFirst = !oursFirst;
        ratios.push_back(o / b);
        ours.push_back(o * 1000);
        bares.push_back(b * 1000);
        state.SetIterationTime(o);
    }
    Figures& f = figures[std::string(size.name) + "/" + road.name];
    f.ratio = median(ratios);
    f.low = quantile(ratios, 0.25);
    f.high = quantile(ratios, 0.75);
    f.oursMs = median(ours);
    f.bareMs = median(bares);
    // Above the panes' own pictures, as a selection in the window grows.
    f.oursPeakMiB = peakGrowthKiB([&] { road.run(file, panes); }) / 1024.0;
    panes = {};
    pixelmemory::dropKept();
    f.barePeakMiB = peakGrowthKiB([&] { bare::threeSteps(file, kQuality); }) / 1024.0;
    state.counters["ratio_median"] = f.ratio;
}

// Huge pages against plain ones, both streaming with fresh pages, paired in every iteration
// in alternating order: the median of huge / plain and its quartiles.
struct HugeFigures {
    double ratio = 0, low = 0, high = 0, hugeMs = 0, plainMs = 0;
};
std::map<std::string, HugeFigures> hugeFigures;

void runHugePaired(benchmark::State& state, const Size& size) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t>& file = sourceFile(size);
    pixelmemory::setReuse(false);
    Panes panes;
    streaming(file, panes);
    std::vector<double> ratios, huge, plain;
    bool hugeFirst = true;
    for (auto _ : state) {
        double h = 0, p = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runHuge = (pass == 0) == hugeFirst;
            pixelmemory::setHugePages(runHuge);
            const auto start = Clock::now();
            benchmark::DoNotOptimize(streaming(file, panes));
            (runHuge ? h : p) = std::chrono::duration<double>(Clock::now() - start).count();
        }
        hugeFirst = !hugeFirst;
        ratios.push_back(h / p);
        huge.push_back(h * 1000);
        plain.push_back(p * 1000);
        state.SetIterationTime(h);
    }
    panes = {};
    pixelmemory::dropKept();
    pixelmemory::setHugePages(true);
    HugeFigures& f = hugeFigures[size.name];
    f.ratio = median(ratios);
    f.low = quantile(ratios, 0.25);
    f.high = quantile(ratios, 0.75);
    f.hugeMs = median(huge);
    f.plainMs = median(plain);
    state.counters["ratio_median"] = f.ratio;
}

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        benchmark::RegisterBenchmark((std::string("huge_vs_plain/") + size.name).c_str(),
                                     [&size](benchmark::State& st) { runHugePaired(st, size); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.pairs * 2)
            ->UseManualTime();
    }
    for (const Size& size : kSizes) {
        for (const Road& road : kRoads) {
            benchmark::RegisterBenchmark(
                (std::string("preview/") + size.name + "/" + road.name).c_str(),
                [&size, &road](benchmark::State& st) { runPaired(st, size, road); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(size.pairs)
                ->UseManualTime();
        }
    }
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    benchmark::Shutdown();

    std::printf(
        "\nquality %d; ratio = ours / bare libjpeg-turbo in turn with fresh buffers, "
        "median of pairs [quartiles]\n",
        kQuality);
    std::printf("%-5s %-13s %7s %15s %9s %9s %11s %11s %11s\n", "size", "road", "ratio",
                "quartiles", "ours ms", "bare ms", "ours MiB", "bare MiB", "picture MiB");
    for (const Size& size : kSizes) {
        const double picture =
            static_cast<double>(lumaq::rowBytesFor(size.width, 24)) * size.height / (1 << 20);
        for (const Road& road : kRoads) {
            const auto it = figures.find(std::string(size.name) + "/" + road.name);
            if (it == figures.end()) {
                continue;
            }
            const Figures& f = it->second;
            std::printf("%-5s %-13s %7.3f   [%.3f %.3f] %9.1f %9.1f %11.1f %11.1f %11.1f\n",
                        size.name, road.name, f.ratio, f.low, f.high, f.oursMs, f.bareMs,
                        f.oursPeakMiB, f.barePeakMiB, picture);
        }
    }
    std::printf(
        "(MiB: peak resident growth of one run; ours above the panes' pictures of the "
        "selection before)\n");
    if (!hugeFigures.empty()) {
        std::printf("\nhuge pages against plain ones, streaming with fresh pages, paired\n");
        std::printf("%-5s %7s %15s %9s %9s\n", "size", "ratio", "quartiles", "huge ms", "plain ms");
        for (const Size& size : kSizes) {
            const auto it = hugeFigures.find(size.name);
            if (it != hugeFigures.end()) {
                const HugeFigures& f = it->second;
                std::printf("%-5s %7.3f   [%.3f %.3f] %9.1f %9.1f\n", size.name, f.ratio, f.low,
                            f.high, f.hugeMs, f.plainMs);
            }
        }
    }
    return 0;
}
