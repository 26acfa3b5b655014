// BMP reading and writing of a 24-megapixel, 24-bit picture, each paired with the plain copy of
// the same number of bytes it is measured against (memcpy in memory, fread/fwrite on a file):
// both run in every iteration in alternating order, and the summary gives the median of the
// per-iteration ratios. The references copy into one buffer kept warm across iterations, so
// they measure the copy rather than the kernel's page faults; the program's side allocates as
// it does in use (its pixel memory reuses a freed picture of the same size).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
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

struct Pair {
    const char* name;
    std::function<void()> ours;
    std::function<void()> reference;
};

struct Figures {
    double oursMs = 0, referenceMs = 0, ratio = 0;
};
std::map<std::string, Figures> figures;

using lumaq::bench::median;

void runPair(benchmark::State& state, const Pair& pair) {
    using Clock = std::chrono::steady_clock;
    pair.ours();  // warm both sides once
    pair.reference();
    std::vector<double> ours, refs, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, r = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runOurs = (pass == 0) == oursFirst;
            const auto start = Clock::now();
            (runOurs ? pair.ours : pair.reference)();
            (runOurs ? o : r) = std::chrono::duration<double>(Clock::now() - start).count();
        }
        oursFirst = !oursFirst;
        ours.push_back(o * 1000);
        refs.push_back(r * 1000);
        ratios.push_back(o / r);
        state.SetIterationTime(o);
    }
    figures[pair.name] = {median(ours), median(refs), median(ratios)};
    state.counters["ratio_median"] = figures[pair.name].ratio;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes().size()));
}

// One buffer of the file's size, written once so its pages are resident.
std::vector<uint8_t>& warmBuffer() {
    static std::vector<uint8_t> buffer(fileBytes().size(), 1);
    return buffer;
}

void readFile(const std::string& path, std::vector<uint8_t>& into) {
    FILE* f = std::fopen(path.c_str(), "rb");
    const std::size_t got = std::fread(into.data(), 1, into.size(), f);
    std::fclose(f);
    benchmark::DoNotOptimize(got);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    // The atomic save flushes to disk before its rename.
    ::fsync(fileno(f));
    std::fclose(f);
}

std::vector<Pair> pairs() {
    static TMemoryStream input{std::vector<uint8_t>(fileBytes())};
    static const std::string readPath = tempPath("lumaq-bench-read.bmp");
    static const std::string writePath = tempPath("lumaq-bench-write.bmp");
    static const std::string plainPath = tempPath("lumaq-bench-plain.bin");
    picture().SaveToFile(readPath);
    return {
        {"read from memory",
         [] {
             input.SetPosition(0);
             TBitmap b;
             b.LoadFromStream(input);
             benchmark::DoNotOptimize(b.Bits().data());
         },
         [] {
             std::memcpy(warmBuffer().data(), fileBytes().data(), fileBytes().size());
             benchmark::DoNotOptimize(warmBuffer().data());
         }},
        {"write to memory",
         [] {
             TMemoryStream stream;
             stream.Reserve(fileBytes().size());
             picture().SaveToStream(stream);
             benchmark::DoNotOptimize(stream.Memory());
         },
         [] {
             std::memcpy(warmBuffer().data() + 54, picture().Bits().data(),
                         picture().Bits().size());
             benchmark::DoNotOptimize(warmBuffer().data());
         }},
        {"read a file",
         [] {
             TBitmap b;
             b.LoadFromFile(readPath);
             benchmark::DoNotOptimize(b.Bits().data());
         },
         [] { readFile(readPath, warmBuffer()); }},
        {"write a file", [] { picture().SaveToFile(writePath); },
         [] { writeFile(plainPath, fileBytes()); }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Pair> all = pairs();
    for (const Pair& pair : all) {
        benchmark::RegisterBenchmark((std::string("bmp/") + pair.name).c_str(),
                                     [&pair](benchmark::State& st) { runPair(st, pair); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(21)
            ->UseManualTime();
    }
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    benchmark::Shutdown();
    std::printf("\n%d x %d, 24-bit; medians of %d pairs\n", kWidth, kHeight, 21);
    std::printf("%-18s %10s %14s %8s\n", "", "ours ms", "reference ms", "ratio");
    for (const Pair& pair : all) {
        const auto it = figures.find(pair.name);
        if (it != figures.end()) {
            std::printf("%-18s %10.2f %14.2f %8.3f\n", pair.name, it->second.oursMs,
                        it->second.referenceMs, it->second.ratio);
        }
    }
    std::error_code ec;
    for (const char* name :
         {"lumaq-bench-read.bmp", "lumaq-bench-write.bmp", "lumaq-bench-plain.bin"}) {
        std::filesystem::remove(tempPath(name), ec);
    }
    return 0;
}
