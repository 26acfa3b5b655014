// One SSIM-target search beside one plain preview of the same 12-megapixel photo, as
// `lumaq-cli save --target-ssim` runs it: the file is decoded once, each of at most 7 steps
// measures a quality on bands of rows over every core (those that lost most at the steps
// before first, stopping once it cannot reach the target), and the chosen quality is encoded
// whole. Both are timed in the same iteration; ratio_median is the median of the paired ratios.
// The in-turn search (each step encodes, decodes and measures the whole picture) is the
// reference the banded steps are compared with. Process/... runs lumaq-cli itself, preview and
// save in turns. Every case runs on LUMAQ_BENCH_PHOTO (a JPEG) or a photo-like picture; pin
// it with taskset.
// StepParts times one step's encode, decode and SSIM on one thread in the same iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compress/core/metrics.h"
#include "compress/core/preview.h"
#include "compress/core/targets.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "photo.h"

namespace {

using namespace lumaq;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 0.985;

using bench::decode;
using bench::photoFile;
using bench::seconds;

// The search as a step of each kind would run it, from the file's bytes.
using Search = std::function<int(const TBitmap& original)>;

// `earlyStop`: a step stops once its rows cannot reach the target, as `save` runs it; without,
// every step measures the whole picture.
// `steered`: estimates from a sample of the rows say where to measure, as `save` runs it.
int bandedSearch(const TBitmap& original, unsigned threads, bool earlyStop = true,
                 bool steered = true) {
    targets::BandLosses losses;
    targets::Estimate estimate;
    if (steered) {
        estimate = [&](int q) { return targets::sampledSsim(original, q, false, threads); };
    }
    const auto choice = targets::lowestQualityForSsim(
        kTarget,
        [&](int q) {
            return targets::trialSsim(original, q, false, threads, earlyStop ? kTarget : 0,
                                      &losses);
        },
        [&](int q) { return encodeJpegBitmap(original, q, false, false); }, estimate);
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
    bench::searchAgainstPreview(state, search, 70);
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
        state, [threads](const TBitmap& o) { return bandedSearch(o, threads, true, false); },
        [threads](const TBitmap& o) { return bandedSearch(o, threads, false, false); });
}
BENCHMARK(BM_EarlyStopAgainstWholeSteps)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();

// a: steered by estimates, b: bisection; both with early stops.
void BM_SteeredAgainstBisection(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    runPaired(
        state, [threads](const TBitmap& o) { return bandedSearch(o, threads); },
        [threads](const TBitmap& o) { return bandedSearch(o, threads, true, false); });
}
BENCHMARK(BM_SteeredAgainstBisection)
    ->Arg(2)
    ->Arg(0)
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

// One step's parts on one thread, in turns in every iteration: the whole encode and decode
// are the references of the SSIM; the portable build of the SSIM is the fast build's.
void BM_StepParts(benchmark::State& state) {
    const TBitmap original = decode(photoFile());
    const std::vector<uint8_t> stream = encodeJpegBitmap(original, 80, false, false);
    const TBitmap other = decode(stream);
    std::vector<double> encodeMs, decodeMs, ssimMs, portableMs, toEncode, toDecode, toPortable;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(encodeJpegBitmap(original, 80, false, false));
        const double e = seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(decode(stream));
        const double d = seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(metrics::ssim(original, other, 1));
        const double f = seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(metrics::ssim(original, other, 1, metrics::SsimBuild::Portable));
        const double p = seconds(start);
        encodeMs.push_back(1000 * e);
        decodeMs.push_back(1000 * d);
        ssimMs.push_back(1000 * f);
        portableMs.push_back(1000 * p);
        toEncode.push_back(f / e);
        toDecode.push_back(f / d);
        toPortable.push_back(f / p);
    }
    state.counters["encode_ms"] = bench::median(encodeMs);
    state.counters["decode_ms"] = bench::median(decodeMs);
    state.counters["ssim_ms"] = bench::median(ssimMs);
    state.counters["portable_ssim_ms"] = bench::median(portableMs);
    state.counters["ssim_to_encode"] = bench::median(toEncode);
    state.counters["ssim_to_decode"] = bench::median(toDecode);
    state.counters["fast_to_portable"] = bench::median(toPortable);
    state.counters["fast_build"] = metrics::hasFastSsimBuild();
}
BENCHMARK(BM_StepParts)->Unit(benchmark::kMillisecond)->Iterations(9);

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

// The lumaq-cli built beside this benchmark.
std::string cliPath() {
#ifdef LUMAQ_CLI
    if (std::filesystem::exists(LUMAQ_CLI)) {
        return LUMAQ_CLI;
    }
#endif
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "lumaq-cli").string();
}

// Runs lumaq-cli with `args`, its output thrown away; the seconds it took.
double runCli(const std::vector<std::string>& args) {
    static const std::string cli = cliPath();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(cli.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(cli.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed (is it built?)\n", cli.c_str(), args.at(0).c_str());
        std::exit(1);
    }
    return seconds(start);
}

// The photo of the whole-process runs: LUMAQ_BENCH_PHOTO, or the photo-like picture above,
// on /dev/shm when it exists, so the disk is not timed.
const std::filesystem::path& processPhoto() {
    static const std::filesystem::path path = [] {
        namespace fs = std::filesystem;
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path out = base / ("lumaq-bench-targets-" + std::to_string(::getpid()) + ".jpg");
        const char* given = std::getenv("LUMAQ_BENCH_PHOTO");
        if (given) {
            fs::copy_file(given, out, fs::copy_options::overwrite_existing);
        } else {
            std::FILE* f = std::fopen(out.c_str(), "wb");
            std::fwrite(photoFile().data(), 1, photoFile().size(), f);
            std::fclose(f);
        }
        std::atexit([] { std::filesystem::remove(processPhoto()); });
        return out;
    }();
    return path;
}

// lumaq-cli preview and lumaq-cli save with `args` on a fresh copy of the photo, paired in
// every iteration, their order alternating.
void BM_Process(benchmark::State& state, std::vector<std::string> args) {
    const std::filesystem::path& photo = processPhoto();
    const std::string work = photo.string() + ".work.jpg";
    std::vector<double> previews, saves, ratios;
    bool previewFirst = true;
    for (auto _ : state) {
        std::filesystem::copy_file(photo, work, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> save = {"save"};
        save.insert(save.end(), args.begin(), args.end());
        save.push_back(work);
        double p = 0, s = 0;
        if (previewFirst) {
            p = runCli({"preview", photo.string()});
            s = runCli(save);
        } else {
            s = runCli(save);
            p = runCli({"preview", photo.string()});
        }
        previewFirst = !previewFirst;
        previews.push_back(1000 * p);
        saves.push_back(1000 * s);
        ratios.push_back(s / p);
        state.SetIterationTime(s);
    }
    std::filesystem::remove(work);
    state.counters["preview_ms"] = bench::median(previews);
    state.counters["save_ms"] = bench::median(saves);
    state.counters["ratio_median"] = bench::median(ratios);
}
BENCHMARK_CAPTURE(BM_Process, target_ssim, std::vector<std::string>{"--target-ssim", "0.98"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process, target_ssim_smallest,
                  std::vector<std::string>{"--target-ssim", "0.98", "--smallest"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
