// ReduceBitmap of an 8-bit picture beside one plain pass over the same bytes, and the
// quantiser of a 24-bit picture to 256 colours.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fixtures/pictures.h"
#include "gif/colortable.h"
#include "imaging/bitmap.h"
#include "imaging/quantize.h"

namespace {

using namespace lumaq;

constexpr int kWidth = 4000, kHeight = 3000;  // 12 megapixels

// A photo-like 24-bit picture.
const TBitmap& photo24() {
    static const TBitmap b = fixtures::photoLike(kWidth, kHeight, 1);
    return b;
}

// Converted once, on the first call, from a copy, so the 24-bit picture that the other benchmarks
// share keeps its format. Callers fetch it before their timed loop, which keeps the conversion out
// of their figures.
const TBitmap& photo8() {
    static const TBitmap b = [] {
        TBitmap p = photo24();
        p.SetPixelFormat(TPixelFormat::pf8bit);
        return p;
    }();
    return b;
}

void BM_ReduceBitmap8bit(benchmark::State& state) {
    TBitmap b = photo8();
    for (auto _ : state) {
        TReducedBitmap r = ReduceBitmap(b);
        benchmark::DoNotOptimize(r.pixels->Array().Data());
    }
    // Each iteration counts one byte per pixel, 4000 * 3000 = 12,000,000, as in the two reference
    // passes, so the three throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_ReduceBitmap8bit)->Unit(benchmark::kMillisecond);

// Reference: copying the pixel bytes into a new matrix of the same size.
void BM_Reference_CopyPixels(benchmark::State& state) {
    const TBitmap& b = photo8();
    for (auto _ : state) {
        // Built inside the loop, so allocating and freeing the matrix is timed along with the
        // copy.
        TByteArray2D m(kWidth, kHeight, ForOverwrite{});
        for (int y = 0; y < kHeight; ++y) {
            // Matrix rows count from 1 and scan lines from 0, hence y + 1. Only the kWidth pixel
            // bytes of a row are copied.
            std::memcpy(m.RowData(y + 1), b.ScanLine(y), kWidth);
        }
        benchmark::DoNotOptimize(m.Array().Data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_Reference_CopyPixels)->Unit(benchmark::kMillisecond);

// Reference: summing the pixel bytes.
void BM_Reference_SumPixels(benchmark::State& state) {
    const TBitmap& b = photo8();
    for (auto _ : state) {
        // 64 bits wide because a white picture would add up to 12,000,000 * 255 = 3,060,000,000,
        // more than a signed 32-bit integer holds.
        uint64_t sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                sum += row[x];
            }
        }
        // Nothing else reads the sum; without this the compiler could drop both loops.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_Reference_SumPixels)->Unit(benchmark::kMillisecond);

void BM_MedianCutPalette24bit(benchmark::State& state) {
    const TBitmap& b = photo24();
    for (auto _ : state) {
        benchmark::DoNotOptimize(medianCutPalette(b, 256));
    }
}
BENCHMARK(BM_MedianCutPalette24bit)->Unit(benchmark::kMillisecond);

void BM_MapToPalette24bit(benchmark::State& state) {
    const TBitmap& b = photo24();
    // Made before the loop, so only the mapping is timed; the benchmark above times the palette.
    const std::vector<TRGB> pal = medianCutPalette(b, 256);
    for (auto _ : state) {
        TBitmap m = mapToPalette(b, pal, TPixelFormat::pf8bit);
        benchmark::DoNotOptimize(m.ScanLine(0));
    }
}
BENCHMARK(BM_MapToPalette24bit)->Unit(benchmark::kMillisecond);

// The whole conversion of a 24-bit picture to 8 bits, as ReduceBitmap's deep-bitmap step.
void BM_SetPixelFormat24to8(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // SetPixelFormat changes the bitmap itself, so each iteration needs a new 24-bit copy,
        // made while the clock is stopped.
        TBitmap b = photo24();
        state.ResumeTiming();
        b.SetPixelFormat(TPixelFormat::pf8bit);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}
BENCHMARK(BM_SetPixelFormat24to8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
