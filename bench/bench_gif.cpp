// The GIF codec beside giflib, in the same process on the same pictures: a 4000 x 3000
// photo-like picture of 256 colours and a flat graphic of a few colours. Each benchmark times
// both coders in every iteration, in alternating order, and reports the medians of their
// times and of the per-iteration ratios lumaq / giflib.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "figures.h"
#include "gif/giffile.h"
#include "imaging/memorystream.h"

namespace {

using lumaq::TColorTable;
using lumaq::TGifFile;
using lumaq::TGifSubImage;
using lumaq::TMemoryStream;

// Makes two test pictures, then passes each through the two GIF coders in memory. Decoding takes
// one file written by giflib and gives it to both readers; encoding starts both writers from the
// same indices. A round trip compared with the original indices comes before any timing, and a
// mismatch skips the benchmark. Both generators and both encoders take the size from these
// constants, since Picture holds no dimensions of its own.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Picture {
    std::vector<uint8_t> pixels;  // kWidth x kHeight indices, rows from the top
};

// Smooth shading with grain, as a photo reduced to 256 colours looks.
Picture photo() {
    Picture p{std::vector<uint8_t>(static_cast<std::size_t>(kWidth) * kHeight)};
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double v = 128 + 60 * std::sin(x / 170.0) * std::cos(y / 130.0) +
                             40 * std::sin((x + y) / 400.0);
            // The remainder is unsigned, so it is cast before 4 is taken off; 0 - 4 would wrap
            // otherwise. The grain runs from -4 to 4.
            const int grain = static_cast<int>(rng() % 9) - 4;
            // The shading stays within 28 to 228, so with the grain the index lies within 24 to
            // 232, and the clamp matters only if the formula changes.
            p.pixels[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
        }
    }
    return p;
}

// Large areas of one colour with a few shapes and lines, as a chart or diagram.
Picture flat() {
    Picture p{std::vector<uint8_t>(static_cast<std::size_t>(kWidth) * kHeight, 0)};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t c = 1;
            // Later tests overrule earlier ones. At (2000, 1500) the squares give 4 + 3 = 7, odd,
            // so 1; the disc makes it 3; and 2000 % 250 == 0 makes it 4.
            if ((x / 500 + y / 500) % 2 == 0) {
                c = 2;
            }
            if ((x - 2000) * (x - 2000) + (y - 1500) * (y - 1500) < 800 * 800) {
                c = 3;
            }
            if (x % 250 == 0 || y % 250 == 0) {
                c = 4;
            }
            p.pixels[static_cast<std::size_t>(y) * kWidth + x] = c;
        }
    }
    return p;
}

std::vector<GifColorType> greyMap() {
    std::vector<GifColorType> map(256);
    for (int i = 0; i < 256; ++i) {
        map[static_cast<std::size_t>(i)] = {
            static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
    }
    return map;
}

// ---- giflib over memory ----

int writeToVector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    // giflib takes any count other than n as a failed write.
    return n;
}

// Borrows the bytes, which must outlive the reading. The position must not pass their end, or the
// unsigned subtraction in readFromVector would wrap.
struct ReadCursor {
    const std::vector<uint8_t>* bytes;
    std::size_t at;
};

int readFromVector(GifFileType* gif, GifByteType* data, int n) {
    auto* in = static_cast<ReadCursor*>(gif->UserData);
    // With 10 bytes left and 256 asked for, 10 are copied; the next call returns 0, which giflib
    // sees as a short read.
    const std::size_t k =
        std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes->size() - in->at);
    std::memcpy(data, in->bytes->data() + in->at, k);
    in->at += k;
    return static_cast<int>(k);
}

std::vector<uint8_t> giflibEncode(const Picture& p) {
    std::vector<uint8_t> out;
    // One byte per pixel, 12,000,000 in all, so output up to that size grows without reallocating
    // inside the timed call.
    out.reserve(p.pixels.size());
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToVector, &error);
    std::vector<GifColorType> colors = greyMap();
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    // No local colour map, so the image uses the global one from the screen descriptor.
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    for (int y = 0; y < kHeight; ++y) {
        EGifPutLine(
            gif, const_cast<GifPixelType*>(p.pixels.data() + static_cast<std::size_t>(y) * kWidth),
            kWidth);
    }
    // Closing writes the end of the file through writeToVector, so the output is complete only
    // after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::vector<uint8_t> giflibDecode(const std::vector<uint8_t>& file) {
    ReadCursor cursor{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, readFromVector, &error);
    std::vector<uint8_t> pixels;
    if (gif && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        // Copied out because closing the file frees the raster. If reading fails the result stays
        // empty, which can't equal a picture's pixels.
        pixels.assign(image.RasterBits,
                      image.RasterBits +
                          static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height);
    }
    DGifCloseFile(gif, &error);
    return pixels;
}

// ---- lumaq ----

struct LumaqEncoder {
    TGifFile file;
    TGifSubImage* image = nullptr;

    explicit LumaqEncoder(const Picture& p) {
        file.GlobalColorTable = std::make_unique<TColorTable>(256);
        file.GlobalBits = 8;
        file.ScreenWidth = kWidth;
        file.ScreenHeight = kHeight;
        auto sub = std::make_unique<TGifSubImage>(256, &file);
        sub->Width = kWidth;
        sub->Height = kHeight;
        sub->Pixels = lumaq::TByteArray2D(kWidth, kHeight);
        std::memcpy(sub->Pixels.Array().Data(), p.pixels.data(), p.pixels.size());
        // Taken before the move: file then owns the image, and the object itself stays where it
        // is.
        image = sub.get();
        file.SubImages.push_back(std::move(sub));
    }
    std::vector<uint8_t> encode() {
        // Emptied before each save, so no call starts with Data left by the one before.
        image->Data.Clear();
        TMemoryStream out;
        file.SaveToStream(out);
        return out.TakeBytes();
    }
};

// The reader starts at position 0 of the stream whatever its position, so one stream serves
// every iteration, as giflib reads the same bytes in place.
std::vector<uint8_t> lumaqDecode(TMemoryStream& in) {
    TGifFile gif;
    gif.LoadFromStream(in);
    const auto& a = gif.GetSubImage(1).Pixels.Array();
    return {a.Data(), a.Data() + a.Size()};
}

const Picture& picture(int which) {
    // Both are built on the first call, whichever is asked for. Their order matches the benchmark
    // argument, which must be 0 or 1.
    static const Picture pictures[2] = {photo(), flat()};
    return pictures[which];
}

template <class F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using lumaq::bench::median;

// Runs both sides in every iteration, the first of them alternating, and reports medians.
template <class Ours, class Theirs>
void runPaired(benchmark::State& state, Ours&& ours, Theirs&& theirs, std::size_t bytes) {
    std::vector<double> a, b, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, t = 0;
        if (oursFirst) {
            o = seconds(ours);
            t = seconds(theirs);
        } else {
            t = seconds(theirs);
            o = seconds(ours);
        }
        oursFirst = !oursFirst;
        // Only our time counts as the iteration's time; giflib's appears in the counters alone.
        state.SetIterationTime(o);
        a.push_back(o);
        b.push_back(t);
        ratios.push_back(o / t);
    }
    state.counters["lumaq_ms"] = median(a) * 1e3;
    state.counters["giflib_ms"] = median(b) * 1e3;
    // Not the quotient of the two medians: times of 1/4, 2/1 and 3/2 give ratios 0.25, 2 and 1.5,
    // median 1.5, while the medians are 2 and 2.
    state.counters["ratio"] = median(ratios);
    state.counters["gif_bytes"] = static_cast<double>(bytes);
}

void BM_Decode(benchmark::State& state) {
    const Picture& p = picture(static_cast<int>(state.range(0)));
    const std::vector<uint8_t> file = giflibEncode(p);
    TMemoryStream stream(file);
    if (lumaqDecode(stream) != p.pixels || giflibDecode(file) != p.pixels) {
        state.SkipWithError("decoders disagree");
        return;
    }
    runPaired(
        state, [&] { benchmark::DoNotOptimize(lumaqDecode(stream)); },
        [&] { benchmark::DoNotOptimize(giflibDecode(file)); }, file.size());
}

void BM_Encode(benchmark::State& state) {
    const Picture& p = picture(static_cast<int>(state.range(0)));
    // Built once outside the timing, so copying the pixels in isn't measured.
    LumaqEncoder encoder(p);
    const std::vector<uint8_t> file = encoder.encode();
    if (giflibDecode(file) != p.pixels) {
        state.SkipWithError("giflib does not read our file back");
        return;
    }
    runPaired(
        state, [&] { benchmark::DoNotOptimize(encoder.encode()); },
        [&] { benchmark::DoNotOptimize(giflibEncode(p)); }, file.size());
}

// 0: photo-like, 1: flat graphic.
BENCHMARK(BM_Decode)->ArgName("flat")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
// Manual time makes the library use the value from SetIterationTime; otherwise the reported time
// would cover both coders.
BENCHMARK(BM_Encode)->ArgName("flat")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
