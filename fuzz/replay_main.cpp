// Runs a fuzz target over every file in the folders given, without libFuzzer. A folder that
// does not exist is skipped; a crash or sanitizer report fails the run. Files in a folder
// given after --expect are saved crashers: each has its outcome in NAME.expected beside it,
// and the run fails when the target ends otherwise or the outcome is missing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/outcome.h"

namespace {

std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 0, failures = 0;
    bool expect = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--expect") {
            expect = true;
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            const auto& path = entry.path();
            if (!entry.is_regular_file() || path.extension() == ".expected") {
                continue;
            }
            const std::vector<uint8_t> bytes = readAll(path);
            const std::string got = lumaq::fuzz::outcome(bytes.data(), bytes.size());
            ++files;
            if (!expect) {
                continue;
            }
            std::filesystem::path expectedPath = path;
            expectedPath += ".expected";
            if (!std::filesystem::exists(expectedPath)) {
                std::printf("%s: no %s; it ended with: %s\n", path.c_str(), expectedPath.c_str(),
                            got.c_str());
                ++failures;
                continue;
            }
            const std::vector<uint8_t> e = readAll(expectedPath);
            const std::string wanted = trimmed(std::string(e.begin(), e.end()));
            if (got != wanted) {
                std::printf("%s: expected \"%s\", got \"%s\"\n", path.c_str(), wanted.c_str(),
                            got.c_str());
                ++failures;
            }
        }
    }
    std::printf("replayed %d inputs, %d not as expected\n", files, failures);
    return failures == 0 ? 0 : 1;
}
