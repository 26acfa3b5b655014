// A 12-megapixel picture to GIF as whole processes, paired in every iteration (alternating
// order) with its reference: `lumaq-cli convert --to gif` of a 24-bit BMP against
// giflib_bmp2gif (bench/giflib_bmp2gif.cpp: giflib's GifQuantizeBuffer and encoder), and of a
// JPEG against `djpeg -colors 256 -gif`. The summary gives the medians of the times and of the
// per-iteration ratios, and each side's peak resident memory (the kernel's high-water mark of
// the child process).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"

namespace {

namespace fs = std::filesystem;
using lumaq::bench::median;

constexpr int kWidth = 4000, kHeight = 3000;

fs::path folder;
std::string cli, giflibProgram;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs `args` with its output thrown away; exits the benchmark on failure.
Run runProcess(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args.at(0).c_str());
        std::exit(1);
    }
    return r;
}

struct Figures {
    double ratio = 0, oursMs = 0, refMs = 0;
    long oursKiB = 0, refKiB = 0;
};
Figures bmpFigures, jpegFigures;

void runPaired(benchmark::State& state, const std::vector<std::string>& ours,
               const std::vector<std::string>& reference, Figures& f) {
    std::vector<double> o, r, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        Run a, b;
        for (int pass = 0; pass < 2; ++pass) {
            if ((pass == 0) == oursFirst) {
                a = runProcess(ours);
            } else {
                b = runProcess(reference);
            }
        }
        oursFirst = !oursFirst;
        o.push_back(a.seconds * 1000);
        r.push_back(b.seconds * 1000);
        ratios.push_back(a.seconds / b.seconds);
        f.oursKiB = std::max(f.oursKiB, a.peakKiB);
        f.refKiB = std::max(f.refKiB, b.peakKiB);
        state.SetIterationTime(a.seconds);
    }
    f.ratio = median(ratios);
    f.oursMs = median(o);
    f.refMs = median(r);
    state.counters["ratio_median"] = f.ratio;
}

void BM_BmpToGif(benchmark::State& state) {
    const std::string bmp = (folder / "photo.bmp").string();
    runPaired(state, {cli, "convert", "--to", "gif", "--overwrite", bmp},
              {giflibProgram, bmp, (folder / "giflib.gif").string()}, bmpFigures);
}

void BM_JpegToGif(benchmark::State& state) {
    const std::string jpg = (folder / "photo.jpg").string();
    runPaired(state, {cli, "convert", "--to", "gif", "--overwrite", jpg},
              {"djpeg", "-colors", "256", "-gif", "-outfile", (folder / "djpeg.gif").string(), jpg},
              jpegFigures);
}

fs::path besideSelf(const std::string& relative) {
    return fs::read_symlink("/proc/self/exe").parent_path() / relative;
}

}  // namespace

int main(int argc, char** argv) {
    cli = besideSelf("../lumaq-cli").string();
    giflibProgram = besideSelf("giflib_bmp2gif").string();
    for (const std::string& p : {cli, giflibProgram}) {
        if (!fs::exists(p)) {
            std::fprintf(stderr, "%s not found; build it first\n", p.c_str());
            return 1;
        }
    }
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / ("lumaq-bench-gif-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Made in a child: a child's peak memory counts what it shared with this process when it
    // was forked, so this process must never hold the picture itself.
    const pid_t maker = ::fork();
    if (maker == 0) {
        const lumaq::TBitmap picture = lumaq::fixtures::photoLike(kWidth, kHeight, 3);
        picture.SaveToFile((folder / "photo.bmp").string());
        lumaq::TJPEGImage jpeg;
        jpeg.Assign(picture);
        jpeg.SetCompressionQuality(92);
        jpeg.SaveToFile((folder / "photo.jpg").string());
        ::_exit(0);
    }
    int made = 0;
    if (maker < 0 || ::waitpid(maker, &made, 0) != maker || !WIFEXITED(made) ||
        WEXITSTATUS(made) != 0) {
        std::fprintf(stderr, "could not make the pictures\n");
        return 1;
    }
    // What the program takes before it reads a picture: its libraries, mapped and relocated.
    const Run idle = runProcess({cli, "--version"});
    benchmark::RegisterBenchmark("bmp_to_gif", BM_BmpToGif)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(11)
        ->UseManualTime();
    benchmark::RegisterBenchmark("jpeg_to_gif", BM_JpegToGif)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(11)
        ->UseManualTime();
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    std::printf("\n%d x %d photo-like picture\n", kWidth, kHeight);
    std::printf("%-12s %8s %10s %10s %12s %12s %10s\n", "", "ratio", "ours ms", "ref ms",
                "ours peak", "ref peak", "peak ratio");
    const std::pair<const char*, const Figures*> rows[] = {{"bmp->gif", &bmpFigures},
                                                           {"jpeg->gif", &jpegFigures}};
    for (const auto& [name, f] : rows) {
        if (f->refMs > 0) {
            std::printf("%-12s %8.3f %10.1f %10.1f %9.1f MiB %9.1f MiB %10.2f\n", name, f->ratio,
                        f->oursMs, f->refMs, f->oursKiB / 1024.0, f->refKiB / 1024.0,
                        static_cast<double>(f->oursKiB) / static_cast<double>(f->refKiB));
        }
    }
    std::printf("%-12s %41.1f MiB (lumaq-cli --version)\n", "ours idle", idle.peakKiB / 1024.0);
    std::printf(
        "(references: bmp->gif giflib_bmp2gif, jpeg->gif djpeg -colors 256 -gif; "
        "medians of paired, interleaved runs)\n");
    fs::remove_all(folder);
    benchmark::Shutdown();
    return 0;
}
