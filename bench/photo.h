#pragma once
// The 12-megapixel photo the JPEG benchmarks time: LUMAQ_BENCH_PHOTO (a JPEG) when given, else
// a photo-like picture encoded at quality 92; and the steps they time around it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "compress/core/preview.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"

namespace lumaq::bench {

inline const std::vector<uint8_t>& photoFile() {
    static const std::vector<uint8_t> bytes = [] {
        if (const char* path = std::getenv("LUMAQ_BENCH_PHOTO")) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        return encodeJpegBitmap(fixtures::photoLike(4000, 3000, 5), 92, false, false);
    }();
    return bytes;
}

inline TBitmap decode(const std::vector<uint8_t>& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return jpeg.TakeBitmap();
}

inline double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A search for a quality (its answer, or -1 for none) beside a plain preview of the photo
// (decode, libjpeg at `previewQuality`, decode), each iteration timing one of each from the
// file's bytes; ratio_median is the median of the paired ratios.
inline void searchAgainstPreview(benchmark::State& state,
                                 const std::function<int(const TBitmap& original)>& search,
                                 int previewQuality) {
    const std::vector<uint8_t>& file = photoFile();
    std::vector<double> ratios;
    double previewTotal = 0;
    double searchTotal = 0;
    int quality = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            const TBitmap original = decode(file);
            benchmark::DoNotOptimize(
                preview::compress(original, false, previewQuality, false, file.size()).newSize);
        }
        const double previewTime = seconds(start);
        start = std::chrono::steady_clock::now();
        quality = search(decode(file));
        const double searchTime = seconds(start);
        previewTotal += previewTime;
        searchTotal += searchTime;
        ratios.push_back(searchTime / previewTime);
    }
    const double n = static_cast<double>(ratios.size());
    state.counters["preview_ms"] = 1000 * previewTotal / n;
    state.counters["search_ms"] = 1000 * searchTotal / n;
    state.counters["ratio_median"] = median(ratios);
    state.counters["chosen_quality"] = quality;
}

}  // namespace lumaq::bench
