// PNG, WebP and AVIF through the table's codecs against the libraries' own tools doing the
// same work on the same files: a PNG in, the format out, and back to a PNG. The tools' times
// include their process start, which is a few milliseconds beside a 3-megapixel picture.
// Run: build/bench/bench_formats (needs cwebp, dwebp, avifenc and avifdec on the PATH).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/avif.h"
#include "imaging/memorystream.h"
#include "imaging/png.h"
#include "imaging/webp.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

const TempDir& folder() {
    static const TempDir dir;
    return dir;
}

// A 3-megapixel photo-like PNG, and its WebP and AVIF forms, written once.
const std::string& source(const char* kind) {
    static const std::string png = [] {
        const std::string path = folder().file("photo.png");
        const std::vector<uint8_t> bytes = formats::encodePng(fixtures::photoLike(2000, 1500, 11));
        writeFileAtomically(path, bytes.data(), bytes.size());
        const std::vector<uint8_t> webp =
            formats::encodeWebp(formats::decodePng(bytes).bitmap, 90, false);
        writeFileAtomically(folder().file("photo.webp"), webp.data(), webp.size());
        const std::vector<uint8_t> avif = formats::encodeAvif(formats::decodePng(bytes).bitmap, 60);
        writeFileAtomically(folder().file("photo.avif"), avif.data(), avif.size());
        return path;
    }();
    static const std::string webp = folder().file("photo.webp"), avif = folder().file("photo.avif");
    const std::string k = kind;
    return k == "png" ? png : k == "webp" ? webp : avif;
}

void tool(benchmark::State& state, const std::string& command) {
    source("png");
    for (auto _ : state) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileAtomically(path, bytes.data(), bytes.size());
}

void BM_WebpEncode_Lumaq(benchmark::State& state) {
    const std::string in = source("png");
    for (auto _ : state) {
        const formats::Picture p = formats::decodePng(readWholeFile(in));
        writeBytes(folder().file("out.webp"), formats::encodeWebp(p.bitmap, 90, false));
    }
}
void BM_WebpEncode_cwebp(benchmark::State& state) {
    tool(state, "cwebp -q 90 " + source("png") + " -o " + folder().file("tool.webp"));
}
void BM_WebpDecode_Lumaq(benchmark::State& state) {
    const std::string in = source("webp");
    for (auto _ : state) {
        writeBytes(folder().file("out.png"),
                   formats::encodePng(formats::decodeWebp(readWholeFile(in)).bitmap));
    }
}
void BM_WebpDecode_dwebp(benchmark::State& state) {
    tool(state, "dwebp " + source("webp") + " -o " + folder().file("tool.png"));
}
void BM_AvifEncode_Lumaq(benchmark::State& state) {
    const std::string in = source("png");
    for (auto _ : state) {
        const formats::Picture p = formats::decodePng(readWholeFile(in));
        writeBytes(folder().file("out.avif"), formats::encodeAvif(p.bitmap, 60));
    }
}
void BM_AvifEncode_avifenc(benchmark::State& state) {
    // The same settings: speed 8, quality 60 as its quantiser, 4:2:0, every core.
    const int q = formats::avifQuantizer(60);
    tool(state, "avifenc -s " + std::to_string(formats::kAvifSpeed) + " --min " +
                    std::to_string(q) + " --max " + std::to_string(q) + " -y 420 -j all " +
                    source("png") + " " + folder().file("tool.avif"));
}
void BM_AvifDecode_Lumaq(benchmark::State& state) {
    const std::string in = source("avif");
    for (auto _ : state) {
        writeBytes(folder().file("out.png"),
                   formats::encodePng(formats::decodeAvif(readWholeFile(in)).bitmap));
    }
}
void BM_AvifDecode_avifdec(benchmark::State& state) {
    tool(state, "avifdec -j all " + source("avif") + " " + folder().file("tool.png"));
}
// The AVIF writer's speed on a 12-megapixel photo, in memory.
void BM_AvifEncode12MP_Lumaq(benchmark::State& state) {
    const TBitmap picture = fixtures::photoLike(4000, 3000, 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(formats::encodeAvif(picture, 90));
    }
}

BENCHMARK(BM_WebpEncode_Lumaq)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WebpEncode_cwebp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WebpDecode_Lumaq)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WebpDecode_dwebp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AvifEncode_Lumaq)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AvifEncode_avifenc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AvifDecode_Lumaq)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AvifDecode_avifdec)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AvifEncode12MP_Lumaq)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace lumaq

BENCHMARK_MAIN();
