// Hostile files of a few bytes beside real pictures of the size they declare, through the same
// readers: each benchmark times both in every iteration and reports hostile / real, which is
// to stay at or below 2.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "gif/giffile.h"
#include "imaging/bitmap.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "support/hostilefiles.h"
#include "support/tempdir.h"

namespace {

using namespace lumaq;
using hostile::Bytes;

constexpr uint16_t kSide = 4096;

// Smooth shading with grain, as a photo.
TBitmap photo(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x / 170.0) * std::cos(y / 130.0);
            for (int k = 0; k < 3; ++k) {
                row[3 * x + k] = static_cast<uint8_t>(
                    std::clamp(static_cast<int>(v) + k * 20 + static_cast<int>(rng() % 9), 0, 255));
            }
        }
    }
    return b;
}

void decodeJpeg(const Bytes& file) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    try {
        benchmark::DoNotOptimize(jpeg.Bitmap().Width());
    } catch (const Exception&) {
        // A refusal ends as quickly as it can.
    }
}

void decodeGif(const Bytes& file) {
    TMemoryStream stream{Bytes(file)};
    TGifFile gif;
    gif.LoadFromStream(stream, TGifRead::FirstImage);
    benchmark::DoNotOptimize(gif.ToBitmap()->Width());
}

void decodeBmp(const Bytes& file) {
    TMemoryStream stream{Bytes(file)};
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    benchmark::DoNotOptimize(bitmap.Width());
}

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both readings in every iteration, so a noisy machine slows both alike.
void pair(benchmark::State& state, const std::function<void()>& hostileRead,
          const std::function<void()>& realRead, std::size_t hostileBytes) {
    double hostileTime = 0, realTime = 0;
    for (auto _ : state) {
        hostileTime += seconds(hostileRead);
        realTime += seconds(realRead);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hostile_ms"] = hostileTime / n * 1e3;
    state.counters["real_ms"] = realTime / n * 1e3;
    state.counters["ratio"] = hostileTime / realTime;  // reference: at most 2
    state.counters["hostile_bytes"] = static_cast<double>(hostileBytes);
}

const Bytes& realProgressiveJpeg() {
    static const Bytes file = encodeJpegBitmap(photo(kSide, kSide), 90, false, true);
    return file;
}
const Bytes& realGreyProgressiveJpeg() {
    static const Bytes file = encodeJpegBitmap(photo(kSide, kSide), 90, true, true);
    return file;
}

void BM_JpegProgressiveHeaderOnly(benchmark::State& state) {
    const Bytes file = hostile::progressiveJpegHeader(kSide, kSide);
    realProgressiveJpeg();
    pair(
        state, [&] { decodeJpeg(file); }, [&] { decodeJpeg(realProgressiveJpeg()); }, file.size());
}
BENCHMARK(BM_JpegProgressiveHeaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

const Bytes& realBaselineJpeg() {
    static const Bytes file = encodeJpegBitmap(photo(kSide, kSide), 90, false, false);
    return file;
}

// A baseline frame header of the picture's size over the scan of a 16 x 16 picture.
void BM_JpegBaselineHeaderOnly(benchmark::State& state) {
    Bytes file = encodeJpegBitmap(TBitmap(16, 16, TPixelFormat::pf24bit), 75, false, false);
    const std::size_t sof = hostile::findMarker(file, 0xC0);
    file[sof + 5] = kSide >> 8;
    file[sof + 6] = kSide & 0xFF;
    file[sof + 7] = kSide >> 8;
    file[sof + 8] = kSide & 0xFF;
    realBaselineJpeg();
    pair(
        state, [&] { decodeJpeg(file); }, [&] { decodeJpeg(realBaselineJpeg()); }, file.size());
}
BENCHMARK(BM_JpegBaselineHeaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every scan walks every block: the scan limit keeps this within the time of the real picture.
void BM_JpegManyEmptyScans(benchmark::State& state) {
    const Bytes file = hostile::jpegWithScans(kSide, kSide, static_cast<int>(state.range(0)));
    realGreyProgressiveJpeg();
    pair(
        state, [&] { decodeJpeg(file); }, [&] { decodeJpeg(realGreyProgressiveJpeg()); },
        file.size());
}
BENCHMARK(BM_JpegManyEmptyScans)
    ->Arg(10)
    ->Arg(100)
    ->Arg(101)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

const Bytes& realGif() {
    static const Bytes file = [] {
        TGifFile gif;
        TBitmap picture = photo(kSide, kSide);
        picture.SetPixelFormat(TPixelFormat::pf8bit);
        gif.AddBitmap(std::make_unique<TBitmap>(std::move(picture)));
        TMemoryStream out;
        gif.SaveToStream(out);
        return out.TakeBytes();
    }();
    return file;
}

void BM_GifHeaderOnly(benchmark::State& state) {
    Bytes file = hostile::gifStart(kSide, kSide);
    hostile::appendTinyImage(file, kSide, kSide);
    file.push_back(0x3B);
    realGif();
    pair(
        state, [&] { decodeGif(file); }, [&] { decodeGif(realGif()); }, file.size());
}
BENCHMARK(BM_GifHeaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// 150 images of the picture's size after the first, each a few bytes.
void BM_GifManyTinyFrames(benchmark::State& state) {
    Bytes file = hostile::gifStart(kSide, kSide);
    for (int i = 0; i < 150; ++i) {
        hostile::appendTinyImage(file, kSide, kSide);
    }
    file.push_back(0x3B);
    realGif();
    pair(
        state, [&] { decodeGif(file); }, [&] { decodeGif(realGif()); }, file.size());
}
BENCHMARK(BM_GifManyTinyFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

// 300000 images of 16 x 16 whose data is one pixel each, against as many whole images.
void BM_GifManyTinyImages(benchmark::State& state) {
    Bytes hostileFile = hostile::gifStart(16, 16);
    Bytes realFile = hostile::gifStart(16, 16);
    for (int i = 0; i < 300000; ++i) {
        hostile::appendTinyImage(hostileFile, 16, 16);
        hostile::appendFilledImage(realFile, 16, 16);
    }
    hostileFile.push_back(0x3B);
    realFile.push_back(0x3B);
    pair(
        state, [&] { decodeGif(hostileFile); }, [&] { decodeGif(realFile); }, hostileFile.size());
}
BENCHMARK(BM_GifManyTinyImages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The window's preview (load, re-encode, decode again) of a GIF of 400 frames of 4000 x 4000,
// each filled with as few LZW codes as it allows, against the preview of its first frame
// alone. The later frames are stepped over, so the ratio is to stay near 1 (and the whole
// preview well under 2 s).
void BM_GifManyLargeFramesPreview(benchmark::State& state) {
    const TempDir dir;
    Bytes single = hostile::gifStart(4000, 4000);
    hostile::appendFilledImage(single, 4000, 4000);
    Bytes many = single;
    const Bytes frame(single.begin() + 19, single.end());
    for (int i = 1; i < 400; ++i) {
        many.insert(many.end(), frame.begin(), frame.end());
    }
    single.push_back(0x3B);
    many.push_back(0x3B);
    fixtures::writeBytes(dir.file("single.gif"), single);
    fixtures::writeBytes(dir.file("many.gif"), many);
    const auto preview = [&](const char* name) {
        benchmark::DoNotOptimize(preview::run(dir.path(), name, 70, false).compressed);
    };
    pair(
        state, [&] { preview("many.gif"); }, [&] { preview("single.gif"); }, many.size());
}
BENCHMARK(BM_GifManyLargeFramesPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

// A real RLE8 file of the photo's grey levels, in runs of equal bytes.
const Bytes& realRleBmp() {
    static const Bytes file = [] {
        Bytes b = hostile::bmpHeader(kSide, kSide, 8, true);
        b.resize(b.size() - 2);
        const TBitmap p = photo(kSide, kSide);
        for (int y = kSide - 1; y >= 0; --y) {
            const uint8_t* row = p.ScanLine(y);
            for (int x = 0; x < kSide;) {
                int n = 1;
                while (x + n < kSide && n < 255 && row[3 * (x + n)] / 8 == row[3 * x] / 8) {
                    ++n;
                }
                b.push_back(static_cast<uint8_t>(n));
                b.push_back(static_cast<uint8_t>(row[3 * x]));
                x += n;
            }
            b.insert(b.end(), {0, 0});
        }
        b.insert(b.end(), {0, 1});
        hostile::putLe32(b, 2, static_cast<uint32_t>(b.size()));
        return b;
    }();
    return file;
}

void BM_BmpRleHeaderOnly(benchmark::State& state) {
    const Bytes file = hostile::bmpHeader(kSide, kSide, 8, true);
    realRleBmp();
    pair(
        state, [&] { decodeBmp(file); }, [&] { decodeBmp(realRleBmp()); }, file.size());
}
BENCHMARK(BM_BmpRleHeaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
