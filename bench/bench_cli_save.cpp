// lumaq-cli as a whole process. Save over photo-like 12-megapixel JPEGs: one job paired in
// every iteration with bare libjpeg-turbo re-encoding the same files in memory a strip of rows
// at a time (as Save does, bench/bare_libjpeg.h), the median of the per-iteration ratios;
// and all processors against one job. Preview of a 24-megapixel JPEG (the process prints the
// sizes only) paired with bare libjpeg-turbo doing the window's three steps in turn with
// fresh buffers. Files live on /dev/shm (tmpfs) when it exists, so the disk's fsync is not
// timed. LUMAQ_BENCH_FILES sets the number of files saved per iteration (default 20).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_libjpeg.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4000, kHeight = 3000, kQuality = 70;

// Set by main before the benchmarks are registered and only read after that.
std::string cliPath;
// The first folder holds the pictures as made and is not saved over; the second holds the copies
// that each save run overwrites.
fs::path pristine, work;
// The two lists run in parallel: the source bytes at an index are those of the pristine file with
// that name, read in main so that the bare side spends no timed work on reading.
std::vector<std::string> names;
std::vector<std::vector<uint8_t>> sources;

// A save replaces the files in the work folder, so without this copy the next run would re-encode
// its own quality-70 output instead of the quality-92 originals.
void restoreFiles() {
    for (const std::string& n : names) {
        fs::copy_file(pristine / n, work / n, fs::copy_options::overwrite_existing);
    }
}

// Runs lumaq-cli with `args` and its output thrown away; exits the benchmark on failure.
void runProcess(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only standard output goes to /dev/null; standard error stays open, so the program's own
        // error messages still reach the terminal.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // execv wants a null-terminated array of non-const pointers. They point into the child's
        // own copy of the argument strings, which stays in place until the program is replaced.
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(cliPath.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that could not start the program ends with 127 and one killed by a signal has not
    // exited normally, so both end up here. Stopping at once keeps a failed, and perhaps very
    // short, run out of the medians.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", cliPath.c_str(), args.at(1).c_str());
        std::exit(1);
    }
}

void runSave(unsigned jobs) {
    // The first element becomes the program's argv[0], the second is the command that runProcess
    // names in its failure message.
    std::vector<std::string> args = {cliPath,
                                     "save",
                                     "--quality",
                                     std::to_string(kQuality),
                                     "--standard-huffman",
                                     "--jobs",
                                     std::to_string(jobs)};
    for (const std::string& n : names) {
        args.push_back((work / n).string());
    }
    runProcess(args);
}

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using lumaq::bench::median;

// The times are in milliseconds. A ratio still at zero means the benchmark did not run, for
// example because a filter left it out, and main then skips its summary line.
struct Paired {
    double oursMs = 0, bareMs = 0, ratio = 0;
};
Paired savePaired, previewPaired;

// Both sides in every iteration, in alternating order; `prepare` runs untimed before each.
Paired runPaired(benchmark::State& state, const std::function<void()>& prepare,
                 const std::function<void()>& ours, const std::function<void()>& bareSide) {
    std::vector<double> o, b, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        // Called once for the pair, not once for each side, so a second side that needed untouched
        // files would find them already saved over. The bare save works from memory and is not
        // affected.
        prepare();
        double a = 0, r = 0;
        if (oursFirst) {
            a = seconds(ours);
            r = seconds(bareSide);
        } else {
            r = seconds(bareSide);
            a = seconds(ours);
        }
        oursFirst = !oursFirst;
        o.push_back(a * 1000);
        b.push_back(r * 1000);
        // Ours over bare within one iteration: 1.2 s against 1.0 s gives 1.2, and less than 1
        // means ours was faster. The median is taken over these, so a slow spell that hits both
        // sides of one pair largely cancels out.
        ratios.push_back(a / r);
        // Only our side is reported as the iteration's time; main registers the benchmark with
        // UseManualTime, so the preparation and the bare side stay out of it.
        state.SetIterationTime(a);
    }
    const Paired p{median(o), median(b), median(ratios)};
    state.counters["ratio_median"] = p.ratio;
    return p;
}

void BM_SavePaired(benchmark::State& state) {
    savePaired = runPaired(
        state, restoreFiles, [] { runSave(1); },
        [] {
            // One file after another on the calling thread, which is why the pairing is with one
            // job.
            for (const auto& s : sources) {
                benchmark::DoNotOptimize(bare::streamingTranscode(s, kQuality));
            }
        });
}

double oneJobSeconds = 0, allJobsSeconds = 0;

// Runs once with one job and once with as many jobs as processors. On a single processor both runs
// have the argument 1, the second time stays zero and main leaves out the speed-up line.
void BM_SaveJobs(benchmark::State& state) {
    const auto jobs = static_cast<unsigned>(state.range(0));
    std::vector<double> times;
    for (auto _ : state) {
        restoreFiles();
        const double t = seconds([&] { runSave(jobs); });
        times.push_back(t);
        state.SetIterationTime(t);
    }
    (jobs == 1 ? oneJobSeconds : allJobsSeconds) = median(times);
    state.counters["files_per_s"] = static_cast<double>(names.size()) / median(times);
}

std::string previewFile;

void BM_PreviewPaired(benchmark::State& state) {
    previewPaired = runPaired(
        state, [] {},
        [] {
            runProcess({cliPath, "preview", previewFile});
        },
        [] {
            // The file is read inside the timed part, because the preview process also starts from
            // the file on disk.
            const std::vector<uint8_t> file = lumaq::readWholeFile(previewFile);
            benchmark::DoNotOptimize(bare::threeSteps(file, kQuality));
        });
}

// The lumaq-cli built beside this benchmark, wherever it is run from.
std::string findCli() {
#ifdef LUMAQ_CLI
    if (fs::exists(LUMAQ_CLI)) {
        return LUMAQ_CLI;
    }
#endif
    // Two levels up from the running binary: /build/bench/bench_cli_save gives /build/lumaq-cli.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "lumaq-cli").string();
}

}  // namespace

int main(int argc, char** argv) {
    cliPath = findCli();
    if (!fs::exists(cliPath)) {
        std::fprintf(stderr, "lumaq-cli not found at %s; build the lumaq-cli target\n",
                     cliPath.c_str());
        return 1;
    }
    const char* count = std::getenv("LUMAQ_BENCH_FILES");
    const int files = count ? std::atoi(count) : 20;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process number keeps the folders of two benchmarks running at once apart.
    pristine = base / ("lumaq-bench-" + std::to_string(::getpid()) + "-src");
    work = base / ("lumaq-bench-" + std::to_string(::getpid()) + "-work");
    fs::create_directories(pristine);
    fs::create_directories(work);
    // A few distinct pictures, repeated: making many different 12-megapixel files would take
    // longer than the measurement.
    for (int i = 0; i < files; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        names.push_back(name);
        // The first four files are encoded from different seeds and later ones copy them in turn,
        // so file 6 is a copy of photo2.jpg. The four exist by then because the loop makes them
        // first.
        if (i < 4) {
            lumaq::TJPEGImage j;
            j.Assign(lumaq::fixtures::photoLike(kWidth, kHeight, static_cast<uint32_t>(i)));
            j.SetCompressionQuality(92);
            j.SaveToFile((pristine / name).string());
        } else {
            fs::copy_file(pristine / names[static_cast<std::size_t>(i % 4)], pristine / name);
        }
    }
    for (const std::string& n : names) {
        sources.push_back(lumaq::readWholeFile((pristine / n).string()));
    }
    previewFile = (pristine / "preview24.jpg").string();
    {
        // This picture is not added to the names, so the save runs leave it alone. The block frees
        // the image before anything is measured.
        lumaq::TJPEGImage j;
        j.Assign(lumaq::fixtures::photoLike(6000, 4000, 9));
        j.SetCompressionQuality(90);
        j.SaveToFile(previewFile);
    }
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    benchmark::RegisterBenchmark("save/paired", BM_SavePaired)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7)
        ->UseManualTime();
    benchmark::RegisterBenchmark("save/jobs", BM_SaveJobs)
        ->Arg(1)
        ->Arg(cores)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    benchmark::RegisterBenchmark("preview/24MP/paired", BM_PreviewPaired)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(11)
        ->UseManualTime();
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    benchmark::Shutdown();

    const double n = static_cast<double>(names.size());
    std::printf("\n%zu files of %dx%d, quality %d, %u processors; medians of paired runs\n",
                names.size(), kWidth, kHeight, kQuality, cores);
    if (savePaired.ratio > 0) {
        std::printf(
            "save, one job, per file : %.1f ms   bare streaming re-encode: %.1f ms   ratio %.3f\n",
            savePaired.oursMs / n, savePaired.bareMs / n, savePaired.ratio);
    }
    if (oneJobSeconds > 0 && allJobsSeconds > 0) {
        // With 8 processors, 8 s for one job and 1.25 s for all give a speed-up of 6.4, which is
        // 0.80 of the processor count.
        const double speedup = oneJobSeconds / allJobsSeconds;
        std::printf(
            "save, %u jobs           : %.2f files/s   one job: %.2f files/s   (speed-up %.2f x, "
            "%.2f of the processor count)\n",
            cores, n / allJobsSeconds, n / oneJobSeconds, speedup, speedup / cores);
    }
    if (previewPaired.ratio > 0) {
        std::printf(
            "preview of 24 MP, whole process: %.1f ms   bare three steps in turn, fresh buffers: "
            "%.1f ms   ratio %.3f\n",
            previewPaired.oursMs, previewPaired.bareMs, previewPaired.ratio);
    }
    // With an error code, a folder that cannot be removed does not throw at the end of a finished
    // run.
    std::error_code ec;
    fs::remove_all(pristine, ec);
    fs::remove_all(work, ec);
    return 0;
}
