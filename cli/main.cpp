// lumaq-cli: the preview pipeline of the desktop program, without a window.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/core/preview.h"

namespace {

using namespace lumaq;

constexpr const char* kUsage =
    "Usage: lumaq-cli preview [--quality Q] [--grey] FILE...\n"
    "       lumaq-cli --help\n";

constexpr const char* kHelp =
    "lumaq-cli - the picture re-compression preview of Lumaq, on the command line.\n"
    "\n"
    "lumaq-cli preview [--quality Q] [--grey] FILE...\n"
    "    Loads each FILE by its extension (.gif as GIF, first image only; .bmp as BMP;\n"
    "    anything else as JPEG), re-encodes it as JPEG in memory at quality Q (0..100,\n"
    "    default 70; 0 encodes like 1) and prints the two hints the desktop program shows:\n"
    "    the original picture's line, then the compressed picture's line. Paths are shown\n"
    "    absolute. --grey decodes the preview in grey; the sizes are those of the colour\n"
    "    encoding either way. Nothing is written.\n"
    "\n"
    "A file that cannot be loaded is reported on standard error and the others go on.\n"
    "Exit status: 0 when every file was previewed, 1 when any failed, 2 for a usage error.\n";

struct UsageError {
    std::string text;
};

struct Options {
    std::string command;
    int quality = 70;
    bool grey = false;
    std::vector<std::string> files;
};

int parseInt(std::string_view option, const std::string& text, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw UsageError{std::string(option) + " needs a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + text + "'"};
    }
    return value;
}

Options parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        throw UsageError{"no command given"};
    }
    o.command = args[0];
    if (o.command != "preview") {
        throw UsageError{"unknown command '" + o.command + "'"};
    }
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--grey") {
            o.grey = true;
        } else if (a == "--quality" || a.starts_with("--quality=")) {
            std::string value;
            if (a == "--quality") {
                if (i + 1 == args.size()) {
                    throw UsageError{"--quality needs a value"};
                }
                value = args[++i];
            } else {
                value = a.substr(std::string_view("--quality=").size());
            }
            o.quality = parseInt("--quality", value, 0, 100);
        } else {
            throw UsageError{"unknown option '" + a + "'"};
        }
    }
    if (o.files.empty()) {
        throw UsageError{"no FILE given"};
    }
    return o;
}

// Absolute, without "." and ".." parts, and with no symbolic link resolved.
std::string absolutePath(const std::string& file) {
    return std::filesystem::absolute(file).lexically_normal().string();
}

int runPreview(const Options& o) {
    bool failed = false;
    for (const std::string& file : o.files) {
        try {
            const preview::Result r = preview::run("", absolutePath(file), o.quality, o.grey);
            std::cout << r.originalHint << '\n' << r.compressed.hint << '\n';
        } catch (const preview::ELoadError&) {
            std::cout.flush();
            std::cerr << "lumaq-cli: " << file << ": " << preview::kLoadErrorText << '\n';
            failed = true;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "lumaq-cli: " << file << ": " << e.what() << '\n';
            failed = true;
        }
    }
    std::cout.flush();
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        }
    }
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& e) {
        std::cerr << "lumaq-cli: " << e.text << '\n' << kUsage;
        return 2;
    }
    return runPreview(options);
}
