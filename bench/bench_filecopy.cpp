// Copying a 64 MB file with filecopy (8192-byte reads, a flushed temporary file renamed into
// place) beside the same copy by std::filesystem::copy_file (the kernel's own copy) followed by
// the same flush, so the price of the small chunks and of the temporary file shows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/core/fileprims.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 64u << 20;

const std::string& sourcePath() {
    static const std::string path = [] {
        const std::string p = (fs::temp_directory_path() / "lumaq-bench-copy-source").string();
        std::vector<char> bytes(kSize);
        for (std::size_t i = 0; i < kSize; ++i) {
            bytes[i] = static_cast<char>(i * 2654435761u >> 13);
        }
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kSize));
        return p;
    }();
    return path;
}

std::string targetPath() {
    return (fs::temp_directory_path() / "lumaq-bench-copy-target").string();
}

void flush(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void BM_filecopy(benchmark::State& state) {
    const std::string source = sourcePath();
    const std::string target = targetPath();
    for (auto _ : state) {
        lumaq::fileprims::filecopy(source, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    fs::remove(target);
}

void BM_reference_copy_file(benchmark::State& state) {
    const std::string source = sourcePath();
    const std::string target = targetPath();
    for (auto _ : state) {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        flush(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    fs::remove(target);
}

BENCHMARK(BM_filecopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_reference_copy_file)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove(sourcePath());
    return 0;
}
