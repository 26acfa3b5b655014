// lumaq-cli save over photo-like 12-megapixel JPEGs: all processors against one job, and
// one job's time per file against bare libjpeg-turbo doing the same decode and encode in
// memory. Files live on /dev/shm (tmpfs) when it exists, so the disk's fsync is not timed.
// LUMAQ_BENCH_FILES sets the number of files (default 100).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4000, kHeight = 3000, kQuality = 70;

std::string cliPath;
fs::path pristine, work;
std::vector<std::string> names;
std::vector<std::vector<uint8_t>> sources;
double oneJobSeconds = 0, allJobsSeconds = 0, bareSecondsPerFile = 0;

void restoreFiles() {
    for (const std::string& n : names) {
        fs::copy_file(pristine / n, work / n, fs::copy_options::overwrite_existing);
    }
}

void runCli(unsigned jobs) {
    std::vector<std::string> args = {
        cliPath, "save", "--quality", std::to_string(kQuality), "--jobs", std::to_string(jobs)};
    for (const std::string& n : names) {
        args.push_back((work / n).string());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(cliPath.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "lumaq-cli save failed\n");
        std::exit(1);
    }
}

void BM_CliSave(benchmark::State& state) {
    const auto jobs = static_cast<unsigned>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restoreFiles();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        runCli(jobs);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds /= static_cast<double>(state.iterations());
    (jobs == 1 ? oneJobSeconds : allJobsSeconds) = seconds;
    state.counters["files_per_s"] = static_cast<double>(names.size()) / seconds;
    state.counters["s_per_file"] = seconds / static_cast<double>(names.size());
}

// The reference: libjpeg-turbo decoding each file and encoding it again at the same quality,
// in memory, with the same decoder and encoder settings and nothing else.
std::size_t bareReencode(const std::vector<uint8_t>& in) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr de{};
    d.err = jpeg_std_error(&de);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&d, TRUE);
    d.do_block_smoothing = TRUE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const std::size_t stride = static_cast<std::size_t>(d.output_width) * 3;
    std::vector<uint8_t> pixels(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    const JDIMENSION w = d.output_width, h = d.output_height;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    jpeg_compress_struct c{};
    jpeg_error_mgr ce{};
    c.err = jpeg_std_error(&ce);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kQuality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = pixels.data() + stride * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::free(out);
    return outSize;
}

void BM_BareLibjpeg(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& s : sources) {
            benchmark::DoNotOptimize(bareReencode(s));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bareSecondsPerFile =
        seconds / static_cast<double>(state.iterations()) / static_cast<double>(sources.size());
    state.counters["s_per_file"] = bareSecondsPerFile;
}

}  // namespace

int main(int argc, char** argv) {
    cliPath = (fs::path(argv[0]).parent_path().parent_path() / "lumaq-cli").string();
    if (!fs::exists(cliPath)) {
        std::fprintf(stderr, "lumaq-cli not found at %s; build the lumaq-cli target\n",
                     cliPath.c_str());
        return 1;
    }
    const char* count = std::getenv("LUMAQ_BENCH_FILES");
    const int files = count ? std::atoi(count) : 100;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    pristine = base / ("lumaq-bench-" + std::to_string(::getpid()) + "-src");
    work = base / ("lumaq-bench-" + std::to_string(::getpid()) + "-work");
    fs::create_directories(pristine);
    fs::create_directories(work);
    // A few distinct pictures, repeated: making 100 different 12-megapixel files would take
    // longer than the measurement.
    for (int i = 0; i < files; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        names.push_back(name);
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
        lumaq::TMemoryStream s;
        s.LoadFromFile((pristine / n).string());
        sources.push_back(s.TakeBytes());
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_BareLibjpeg", BM_BareLibjpeg)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_CliSave/jobs", BM_CliSave)
        ->Arg(1)
        ->Arg(cores)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (oneJobSeconds > 0 && allJobsSeconds > 0 && bareSecondsPerFile > 0) {
        const double n = static_cast<double>(names.size());
        const double speedup = oneJobSeconds / allJobsSeconds;
        std::printf("\n%zu files of %dx%d, quality %d, %u processors\n", names.size(), kWidth,
                    kHeight, kQuality, cores);
        std::printf(
            "throughput, %u jobs : %.2f files/s   reference 1 job x %u x 0.9: %.2f files/s"
            "   (speed-up %.2f x, %.2f of the processor count)\n",
            cores, n / allJobsSeconds, cores, 0.9 * cores * n / oneJobSeconds, speedup,
            speedup / cores);
        std::printf(
            "one job, per file   : %.1f ms          reference bare libjpeg-turbo: %.1f ms"
            "   (ratio %.3f, target <= 1.15)\n",
            1000 * oneJobSeconds / n, 1000 * bareSecondsPerFile,
            oneJobSeconds / n / bareSecondsPerFile);
    }
    std::error_code ec;
    fs::remove_all(pristine, ec);
    fs::remove_all(work, ec);
    return 0;
}
