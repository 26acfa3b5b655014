#pragma once
// What the benchmarks share besides times: their run, the median of paired ratios, and the
// process's resident memory from the kernel.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace lumaq::bench {

// Runs the registered benchmarks as the command line selects them; false, having said so, for
// an option it does not know. The caller prints its figures, then shuts the library down.
inline bool runBenchmarks(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks();
    return true;
}

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A "VmRSS"-style field of /proc/self/status in KiB; -1 when missing.
inline long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

}  // namespace lumaq::bench
