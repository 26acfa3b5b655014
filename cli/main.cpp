// lumaq-cli: the preview, Save and conversion of the desktop program, without a window.

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "imaging/filetype.h"

namespace {

using namespace lumaq;

constexpr const char* kUsage =
    "Usage: lumaq-cli preview [--quality Q] [--grey] FILE...\n"
    "       lumaq-cli save --quality Q [--grey] [--jobs N] FILE...\n"
    "       lumaq-cli convert --to jpg|gif|bmp [--overwrite] [--jobs N] FILE...\n"
    "       lumaq-cli --help | --version\n";

constexpr const char* kHelp =
    "lumaq-cli - Lumaq's JPEG re-compression on the command line.\n"
    "\n"
    "lumaq-cli preview [--quality Q] [--grey] FILE...\n"
    "    Loads each FILE by its extension (.gif as GIF, first image only; .bmp as BMP;\n"
    "    anything else as JPEG), re-encodes it as JPEG in memory at quality Q (0..100,\n"
    "    default 70; 0 encodes like 1) and prints the two hints the desktop program shows:\n"
    "    the original picture's line, then the compressed picture's line. Paths are shown\n"
    "    absolute. --grey decodes the preview in grey; the sizes are those of the colour\n"
    "    encoding either way. Nothing is written.\n"
    "\n"
    "lumaq-cli save --quality Q [--grey] [--jobs N] FILE...\n"
    "    Re-encodes each .jpg or .jpeg FILE at quality Q (in grey with --grey; progressive\n"
    "    files stay progressive) and replaces it atomically, printing\n"
    "    \"FILE: OLD -> NEW Byte, RATIO%\". Other files are reported as skipped.\n"
    "\n"
    "lumaq-cli convert --to jpg|gif|bmp [--overwrite] [--jobs N] FILE...\n"
    "    Writes a copy of each FILE (.jpg, .jpeg, .gif or .bmp) in the given format next to\n"
    "    it, with the new extension: JPEG at quality 90, GIF of at most 256 colours, BMP in\n"
    "    the picture's own pixel format. An existing target is kept unless --overwrite.\n"
    "    The source files are only read.\n"
    "\n"
    "--jobs N processes N files at once (default: the number of processors); the output\n"
    "is the same as with one job, in the order of the FILEs.\n"
    "A file that fails is reported on standard error and the others go on.\n"
    "Exit status: 0 when no file failed, 1 when any failed, 2 for a usage error.\n";

struct UsageError {
    std::string text;
};

struct Options {
    std::string command;
    std::optional<int> quality;
    bool grey = false;
    std::string to;
    bool overwrite = false;
    unsigned jobs = 0;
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
    const bool preview = o.command == "preview", save = o.command == "save",
               convert = o.command == "convert";
    if (!preview && !save && !convert) {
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
            continue;
        }
        // "--name value" or "--name=value".
        const std::string name = a.substr(0, a.find('='));
        const auto value = [&]() -> std::string {
            if (name.size() < a.size()) {
                return a.substr(name.size() + 1);
            }
            if (i + 1 == args.size()) {
                throw UsageError{name + " needs a value"};
            }
            return args[++i];
        };
        if (name == "--grey" && name == a && (preview || save)) {
            o.grey = true;
        } else if (name == "--overwrite" && name == a && convert) {
            o.overwrite = true;
        } else if (name == "--quality" && (preview || save)) {
            o.quality = parseInt(name, value(), 0, 100);
        } else if (name == "--jobs" && (save || convert)) {
            o.jobs = static_cast<unsigned>(parseInt(name, value(), 1, 1024));
        } else if (name == "--to" && convert) {
            o.to = value();
            if (o.to != "jpg" && o.to != "gif" && o.to != "bmp") {
                throw UsageError{"--to needs jpg, gif or bmp, not '" + o.to + "'"};
            }
        } else {
            throw UsageError{"unknown option '" + a + "' for " + o.command};
        }
    }
    if (save && !o.quality) {
        throw UsageError{"save needs --quality"};
    }
    if (convert && o.to.empty()) {
        throw UsageError{"convert needs --to"};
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

// What one file printed, kept until its turn comes.
struct Report {
    std::string out;
    std::string err;
    bool failed = false;
};

void fail(Report& r, const std::string& file, const std::string& text) {
    r.err += "lumaq-cli: " + file + ": " + text + "\n";
    r.failed = true;
}

// Runs `work` on every file with up to `jobs` threads and prints the reports in the order of
// the files, each as soon as it and all before it are done.
int forEachFile(const std::vector<std::string>& files, unsigned jobs,
                const std::function<Report(const std::string&)>& work) {
    const auto runOne = [&](std::size_t i) {
        Report r;
        try {
            r = work(files[i]);
        } catch (const std::exception& e) {
            fail(r, files[i], e.what());
        }
        return r;
    };
    bool failed = false;
    const auto print = [&](const Report& r) {
        std::cout << r.out << std::flush;
        std::cerr << r.err << std::flush;
        failed = failed || r.failed;
    };
    const std::size_t count = std::min<std::size_t>(jobs, files.size());
    if (count <= 1) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            print(runOne(i));
        }
        return failed ? 1 : 0;
    }
    std::vector<std::optional<Report>> reports(files.size());
    std::mutex m;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < count; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();) {
                Report r = runOne(i);
                const std::lock_guard lock(m);
                reports[i] = std::move(r);
                done.notify_one();
            }
        });
    }
    for (std::size_t printed = 0; printed < files.size(); ++printed) {
        Report r;
        {
            std::unique_lock lock(m);
            done.wait(lock, [&] { return reports[printed].has_value(); });
            r = std::move(*reports[printed]);
            reports[printed].reset();
        }
        print(r);
    }
    return failed ? 1 : 0;
}

Report previewOne(const std::string& file, const Options& o) {
    Report r;
    try {
        const preview::Result p =
            preview::run("", absolutePath(file), o.quality.value_or(70), o.grey);
        r.out = p.originalHint + "\n" + p.compressed.hint + "\n";
    } catch (const preview::ELoadError&) {
        fail(r, file, preview::kLoadErrorText);
    }
    return r;
}

Report saveOne(const std::string& file, const Options& o) {
    Report r;
    const std::string path = absolutePath(file);
    if (!saving::saveWritesOver(path)) {
        r.out = path + ": skipped: Save rewrites only .jpg and .jpeg files\n";
        return r;
    }
    try {
        const saving::SaveResult s = saving::saveFile("", path, *o.quality, o.grey);
        r.out = path + ": " + std::to_string(s.oldSize) + " -> " + std::to_string(s.newSize) +
                " Byte, " + std::to_string(s.ratio) + "%\n";
    } catch (const preview::ELoadError&) {
        fail(r, file, preview::kLoadErrorText);
    }
    return r;
}

Report convertOne(const std::string& file, const Options& o) {
    Report r;
    const std::string source = absolutePath(file);
    const std::string target = saving::replaceExt(source, "." + o.to);
    bool reduced = false;
    saving::ConvertHooks hooks;
    hooks.confirmOverwrite = [&](const std::string&) { return o.overwrite; };
    hooks.beforeReduction = [&] { reduced = true; };
    saving::ConvertResult result;
    try {
        result = saving::convertFile("", source, target, hooks);
    } catch (const std::exception& e) {
        fail(r, file, std::string(saving::kConvertErrorText) + " (" + e.what() + ")");
        return r;
    }
    switch (result) {
        case saving::ConvertResult::Written:
            r.out = source + " -> " + target + (reduced ? " (256 colours)" : "") + "\n";
            break;
        case saving::ConvertResult::SameFormat:
            r.out = source + ": skipped: already in that format\n";
            break;
        case saving::ConvertResult::UnknownSource:
            r.out = source + ": skipped: not a JPEG, GIF or BMP file\n";
            break;
        case saving::ConvertResult::UnknownTarget:
            r.out = source + ": skipped: unknown target format\n";
            break;
        case saving::ConvertResult::Kept:
            r.out = source + ": skipped: " + target + " exists (use --overwrite to replace it)\n";
            break;
    }
    return r;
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
        if (a == "--version") {
            std::cout << "lumaq-cli " LUMAQ_VERSION "\n";
            return 0;
        }
    }
    Options o;
    try {
        o = parse(args);
    } catch (const UsageError& e) {
        std::cerr << "lumaq-cli: " << e.text << '\n' << kUsage;
        return 2;
    }
    // Pictures take tens of megabytes each. Kept in the heap instead of fresh mappings, the
    // buffers are reused from file to file rather than faulted in again, which with many
    // jobs would also serialise the threads on the address-space lock.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (o.command == "preview") {
        return forEachFile(o.files, 1, [&](const std::string& f) { return previewOne(f, o); });
    }
    const unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (o.command == "save") {
        return forEachFile(o.files, jobs, [&](const std::string& f) { return saveOne(f, o); });
    }
    return forEachFile(o.files, jobs, [&](const std::string& f) { return convertOne(f, o); });
}
