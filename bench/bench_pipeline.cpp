// The preview pipeline on photo-like pictures of about 1, 12 and 24 megapixels: decode a JPEG
// file's bytes into a 24-bit bitmap, encode that at quality 70 into memory, decode the result
// into a bitmap. Beside it the same three steps through bare libjpeg-turbo calls with the same
// settings, in the same process. After the table comes a summary: time ratio to the bare
// figure and the peak heap growth of one run against the budget of two decoded pictures plus
// the encoded bytes. The peak is counted by wrapping the C allocator, which libjpeg and
// operator new both use.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMAQ_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define LUMAQ_COUNT_HEAP 0
#endif
#endif
#ifndef LUMAQ_COUNT_HEAP
#define LUMAQ_COUNT_HEAP 1
#endif

namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void countAlloc(void* p) {
    if (p != nullptr) {
        const int64_t now = liveBytes += static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
}
void countFree(void* p) {
    if (p != nullptr) {
        liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
    }
}
}  // namespace

#if LUMAQ_COUNT_HEAP
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    countAlloc(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    countAlloc(p);
    return p;
}
void* realloc(void* old, size_t n) {
    countFree(old);
    void* p = __libc_realloc(old, n);
    countAlloc(p != nullptr ? p : (n == 0 ? nullptr : old));
    return p;
}
void* memalign(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    countAlloc(p);
    return p;
}
void* aligned_alloc(size_t align, size_t n) {
    return memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    *out = memalign(align, n);
    return *out != nullptr || n == 0 ? 0 : ENOMEM;
}
void free(void* p) {
    countFree(p);
    __libc_free(p);
}
}
#endif

namespace {

using lumaq::TBitmap;
using lumaq::TJPEGImage;
using lumaq::TPixelFormat;

struct Size {
    const char* name;
    int width, height;
};
constexpr Size kSizes[] = {{"1MP", 1152, 864}, {"12MP", 4000, 3000}, {"24MP", 6000, 4000}};

// The source file of each size, encoded once at quality 90.
const std::vector<uint8_t>& sourceFile(const Size& size) {
    static std::map<std::string, std::vector<uint8_t>> files;
    auto& file = files[size.name];
    if (file.empty()) {
        TJPEGImage jpeg;
        jpeg.Assign(lumaq::fixtures::photoLike(size.width, size.height, 1));
        jpeg.SetCompressionQuality(90);
        jpeg.Compress();
        file = jpeg.Data();
    }
    return file;
}

struct Outcome {
    std::size_t encodedBytes = 0;
};

// Ours: load the bytes, decode, re-encode at 70, hand the encoded data to a second image
// without a copy, decode again. The first picture stays alive, as the original pane keeps it.
Outcome lumaqPipeline(const std::vector<uint8_t>& file) {
    TJPEGImage source;
    source.LoadFromBytes(file);
    benchmark::DoNotOptimize(source.Bitmap().ScanLine(0));
    source.SetCompressionQuality(70);
    source.Compress();
    TJPEGImage result;
    result.LoadFromBytes(source.TakeData());
    benchmark::DoNotOptimize(result.Bitmap().ScanLine(0));
    return {result.Data().size()};
}

// Bare libjpeg-turbo: BGR rows straight into plain buffers, libjpeg's own memory destination.
std::unique_ptr<uint8_t[]> bareDecode(const uint8_t* data, std::size_t size, int* width,
                                      int* height) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_block_smoothing = TRUE;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * cinfo.output_height]);
    std::vector<JSAMPROW> rows(cinfo.output_height);
    for (JDIMENSION y = 0; y < cinfo.output_height; ++y) {
        rows[y] = pixels.get() + y * stride;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                            cinfo.output_height - cinfo.output_scanline);
    }
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

Outcome barePipeline(const std::vector<uint8_t>& file) {
    int width = 0, height = 0;
    std::unique_ptr<uint8_t[]> pixels = bareDecode(file.data(), file.size(), &width, &height);

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    jpeg_mem_dest(&cinfo, &encoded, &encodedSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 70, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] = pixels.get() + static_cast<std::size_t>(y) * stride;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline,
                             cinfo.image_height - cinfo.next_scanline);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    std::unique_ptr<uint8_t[]> again = bareDecode(encoded, encodedSize, &width, &height);
    benchmark::DoNotOptimize(again.get());
    std::free(encoded);
    return {encodedSize};
}

struct Summary {
    double lumaqMs = 0, bareMs = 0, pairedRatio = 0;
    int64_t lumaqPeak = 0, barePeak = 0, budget = 0;
};
std::map<std::string, Summary> summaries;

template <Outcome (*Pipeline)(const std::vector<uint8_t>&)>
void runPipeline(benchmark::State& state, const Size& size, bool ours) {
    const std::vector<uint8_t>& file = sourceFile(size);
    // One untimed run for the memory figure.
    const int64_t before = liveBytes.load();
    peakBytes = before;
    const Outcome outcome = Pipeline(file);
    const int64_t extra = peakBytes.load() - before;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pipeline(file));
    }
    const int64_t picture = static_cast<int64_t>(lumaq::rowBytesFor(size.width, 24)) * size.height;
    Summary& s = summaries[size.name];
    (ours ? s.lumaqPeak : s.barePeak) = extra;
    s.budget = 2 * picture + static_cast<int64_t>(outcome.encodedBytes);
    state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1 << 20);
    state.counters["encoded_KiB"] = static_cast<double>(outcome.encodedBytes) / 1024;
    state.SetItemsProcessed(state.iterations() * size.width * size.height);
}

// Both pipelines in every iteration, in alternating order, each timed on its own: the median
// of the per-iteration ratios is robust against the slow drifts of a shared machine, which
// separate benchmarks see as noise of either sign.
void runPaired(benchmark::State& state, const Size& size) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t>& file = sourceFile(size);
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0, bare = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runOurs = (pass == 0) == oursFirst;
            const auto start = Clock::now();
            benchmark::DoNotOptimize(runOurs ? lumaqPipeline(file) : barePipeline(file));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (runOurs ? ours : bare) = seconds;
        }
        oursFirst = !oursFirst;
        ratios.push_back(ours / bare);
        state.SetIterationTime(ours);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    summaries[size.name].pairedRatio = median;
    state.counters["ratio_median"] = median;
}

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // The median of the repetitions: other work on the machine only ever slows a run.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") {
                continue;
            }
            const std::string name = run.benchmark_name();
            const double ms = run.GetAdjustedRealTime();
            for (const Size& size : kSizes) {
                if (name.starts_with(std::string("pipeline_lumaq/") + size.name + "/")) {
                    summaries[size.name].lumaqMs = ms;
                } else if (name.starts_with(std::string("pipeline_bare/") + size.name + "/")) {
                    summaries[size.name].bareMs = ms;
                }
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        benchmark::RegisterBenchmark(
            (std::string("pipeline_lumaq/") + size.name).c_str(),
            [&size](benchmark::State& st) { runPipeline<lumaqPipeline>(st, size, true); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            (std::string("pipeline_bare/") + size.name).c_str(),
            [&size](benchmark::State& st) { runPipeline<barePipeline>(st, size, false); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("pipeline_paired/") + size.name).c_str(),
                                     [&size](benchmark::State& st) { runPaired(st, size); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.width * size.height > 4'000'000 ? 15 : 60)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-5s %10s %10s %7s %8s %16s %16s %12s\n", "size", "lumaq ms", "bare ms", "ratio",
                "paired", "lumaq peak MiB", "bare peak MiB", "budget MiB");
    for (const Size& size : kSizes) {
        const Summary& s = summaries[size.name];
        if (s.lumaqMs == 0 || s.bareMs == 0) {
            continue;
        }
        std::printf(
            "%-5s %10.2f %10.2f %7.3f %8.3f %16.1f %16.1f %12.1f\n", size.name, s.lumaqMs, s.bareMs,
            s.lumaqMs / s.bareMs, s.pairedRatio, static_cast<double>(s.lumaqPeak) / (1 << 20),
            static_cast<double>(s.barePeak) / (1 << 20), static_cast<double>(s.budget) / (1 << 20));
    }
    if (!LUMAQ_COUNT_HEAP) {
        std::printf("(heap peaks are not counted under a sanitizer)\n");
    }
    return 0;
}
