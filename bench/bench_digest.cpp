// One new digest record at the program's iteration count, and the password check of a stored
// record, beside a bare OpenSSL PKCS5_PBKDF2_HMAC call doing the same derivation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>

#include "settings/digest.h"

namespace {

using namespace lumaq;

constexpr const char kPassword[] = "0123456789";

void BM_MakeRecord(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(digest::makeRecord(kPassword));
    }
    state.SetLabel(std::to_string(digest::kIterations) + " iterations");
}

void BM_CheckRecord(benchmark::State& state) {
    const std::string record = digest::makeRecord(kPassword);
    for (auto _ : state) {
        benchmark::DoNotOptimize(digest::check(kPassword, record));
    }
    state.SetLabel(std::to_string(digest::kIterations) + " iterations");
}

// The reference: the library call alone, same password, salt size, count and key size.
void BM_BareOpenSsl(benchmark::State& state) {
    const std::array<unsigned char, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::array<unsigned char, 32> key{};
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, salt.data(), salt.size(),
                          static_cast<int>(digest::kIterations), EVP_sha256(), key.size(),
                          key.data());
        benchmark::DoNotOptimize(key);
    }
    state.SetLabel(std::to_string(digest::kIterations) + " iterations");
}

BENCHMARK(BM_MakeRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CheckRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareOpenSsl)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
