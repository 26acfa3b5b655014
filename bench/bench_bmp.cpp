// BMP reading and writing of a 24-megapixel, 24-bit picture, each beside the plain copy of the
// same number of bytes it is measured against (memcpy in memory, fread/fwrite on a file).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/memorystream.h"

namespace {

using lumaq::TBitmap;
using lumaq::TMemoryStream;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const TBitmap& picture() {
    static const TBitmap b = lumaq::fixtures::photoLike(kWidth, kHeight, 1);
    return b;
}

const std::vector<uint8_t>& fileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        TMemoryStream s;
        picture().SaveToStream(s);
        return s.TakeBytes();
    }();
    return bytes;
}

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void BM_BmpReadMemory(benchmark::State& state) {
    TMemoryStream stream{std::vector<uint8_t>(fileBytes())};
    for (auto _ : state) {
        stream.SetPosition(0);
        TBitmap b;
        b.LoadFromStream(stream);
        benchmark::DoNotOptimize(b.Bits().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

// Reference: a fresh buffer filled from memory.
void BM_PlainReadMemory(benchmark::State& state) {
    const std::vector<uint8_t>& src = fileBytes();
    for (auto _ : state) {
        std::vector<uint8_t> dst(src.size());
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}

void BM_BmpWriteMemory(benchmark::State& state) {
    for (auto _ : state) {
        TMemoryStream stream;
        picture().SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

// Reference: the picture's rows copied into a fresh buffer of the file's size.
void BM_PlainWriteMemory(benchmark::State& state) {
    const TBitmap& p = picture();
    for (auto _ : state) {
        std::vector<uint8_t> dst(fileBytes().size());
        std::memcpy(dst.data() + 54, p.Bits().data(), p.Bits().size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

void BM_BmpLoadFromFile(benchmark::State& state) {
    const std::string path = tempPath("lumaq-bench-read.bmp");
    picture().SaveToFile(path);
    for (auto _ : state) {
        TBitmap b;
        b.LoadFromFile(path);
        benchmark::DoNotOptimize(b.Bits().data());
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

// Reference: fread of the whole file into a fresh buffer.
void BM_PlainFread(benchmark::State& state) {
    const std::string path = tempPath("lumaq-bench-fread.bin");
    picture().SaveToFile(path);
    for (auto _ : state) {
        std::vector<uint8_t> dst(fileBytes().size());
        FILE* f = std::fopen(path.c_str(), "rb");
        const std::size_t got = std::fread(dst.data(), 1, dst.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

void BM_BmpSaveToFile(benchmark::State& state) {
    const std::string path = tempPath("lumaq-bench-write.bmp");
    for (auto _ : state) {
        picture().SaveToFile(path);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

// References: fwrite of the same bytes, without and with the flush to disk that the atomic
// save does before its rename.
void plainFwrite(benchmark::State& state, bool sync) {
    const std::string path = tempPath("lumaq-bench-fwrite.bin");
    const std::vector<uint8_t>& bytes = fileBytes();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        if (sync) {
            ::fsync(fileno(f));
        }
        std::fclose(f);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
void BM_PlainFwrite(benchmark::State& state) {
    plainFwrite(state, false);
}
void BM_PlainFwriteFsync(benchmark::State& state) {
    plainFwrite(state, true);
}

}  // namespace

BENCHMARK(BM_BmpReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWriteMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpLoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpSaveToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFwriteFsync)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
