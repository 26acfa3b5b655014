// lumaq-cli: the preview, Save and conversion of the desktop program, without a window.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/errortext.h"
#include "cli/filelist.h"
#include "cli/options.h"
#include "cli/report.h"
#include "compress/core/jobcost.h"
#include "compress/core/losslesssave.h"
#include "compress/core/metrics.h"
#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/targetsave.h"
#include "imaging/budget.h"
#include "imaging/filetype.h"
#include "imaging/formats.h"
#include "imaging/jpegquality.h"
#include "imaging/threads.h"

namespace {

using namespace lumaq;

using cli::Options;
using cli::UsageError;

// Absolute, without "." and ".." parts, and with no symbolic link resolved.
std::string absolutePath(const std::string& file) {
    return std::filesystem::absolute(file).lexically_normal().string();
}

// What one file printed, kept until its turn comes: its text lines, and for save and convert
// the result they tell, for the JSON line, the summary and the progress line.
struct Report {
    std::string out;
    std::string err;
    bool failed = false;
    std::optional<cli::FileResult> result;
};

void fail(Report& r, const std::string& file, const std::string& text) {
    r.err += "lumaq-cli: " + cli::shown(file) + ": " + cli::shown(text) + "\n";
    r.failed = true;
    if (r.result) {
        r.result->outcome = cli::Outcome::Failed;
        r.result->reason = text;
        r.result->newBytes.reset();
    }
}

// For each file, the index of an earlier one that is the same file (same device and inode,
// however it was spelt), or none. Files that cannot be found are never the same.
std::vector<std::optional<std::size_t>> earlierSame(const std::vector<std::string>& files) {
    std::vector<std::optional<std::size_t>> same(files.size());
    std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0) {
            continue;
        }
        const auto [at, fresh] = seen.try_emplace({st.st_dev, st.st_ino}, i);
        if (!fresh) {
            same[i] = at->second;
        }
    }
    return same;
}

std::optional<std::uint64_t> sizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? std::nullopt : std::optional<std::uint64_t>(size);
}

// How the reports reach the user: text or JSON lines on standard output, errors on standard
// error, the progress line on a terminal, and the summary of a save.
class Printer {
  public:
    Printer(const Options& o, std::size_t total)
        : o_(o), progress_(std::cerr, o.command != "preview" && ::isatty(STDERR_FILENO), total) {
        if (o.command == "save") {
            tally_.encoder = o.encoder;
        }
    }

    void print(const Report& r) {
        progress_.clear();
        if (o_.json && r.result && o_.command != "preview") {
            std::cout << (o_.command == "save" ? cli::saveJson(*r.result)
                                               : cli::convertJson(*r.result));
        } else {
            std::cout << r.out;
        }
        std::cout << std::flush;
        std::cerr << r.err << std::flush;
        if (r.result) {
            tally_.add(*r.result);
        }
        progress_.show(tally_);
    }

    void finish() {
        progress_.clear();
        if (o_.command != "save") {
            return;
        }
        if (o_.json) {
            std::cerr << "lumaq-cli: " << tally_.summary() << '\n';
        } else {
            std::cout << tally_.summary() << '\n';
        }
    }

  private:
    const Options& o_;
    cli::ProgressLine progress_;
    cli::Tally tally_;
};

// Runs `work` on every file with up to `jobs` threads and prints the reports in the order of
// the files, each as soon as it and all before it are done. With `once`, a file met before is
// done once: two jobs writing one file at the same time would leave one's work, and the output
// of one job would differ from that of many. A file starts only when its estimated cost, as a
// job of `kind`, fits in the memory budget beside the files running.
int forEachFile(const std::vector<std::string>& files, unsigned jobs, bool once, jobcost::Job kind,
                Printer& printer, const std::function<Report(const std::string&)>& work) {
    const std::vector<std::optional<std::size_t>> same =
        once ? earlierSame(files) : std::vector<std::optional<std::size_t>>(files.size());
    const auto runOne = [&](std::size_t i) {
        Report r;
        if (same[i]) {
            cli::FileResult& result = r.result.emplace();
            result.file = absolutePath(files[i]);
            result.outcome = cli::Outcome::Skipped;
            result.reason = "the same file as " + absolutePath(files[*same[i]]);
            r.out = cli::shown(result.file) + ": skipped: " + cli::shown(result.reason) + "\n";
            return r;
        }
        try {
            r = work(files[i]);
        } catch (const std::exception& e) {
            if (!r.result) {
                r.result.emplace().file = absolutePath(files[i]);
            }
            fail(r, files[i], cli::describeError(e));
        }
        return r;
    };
    bool failed = false;
    const auto print = [&](const Report& r) {
        printer.print(r);
        failed = failed || r.failed;
    };
    const std::size_t count = std::min<std::size_t>(jobs, files.size());
    if (count <= 1) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            print(runOne(i));
        }
        printer.finish();
        return failed ? 1 : 0;
    }
    std::vector<std::optional<Report>> reports(files.size());
    std::mutex m;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    MemoryAdmission admission(memoryBudget());
    threads::Crew crew;
    for (std::size_t t = 0; t < count; ++t) {
        const bool started = crew.start([&] {
            for (std::size_t i; (i = next++) < files.size();) {
                const std::uint64_t cost =
                    same[i] ? 0 : jobcost::estimate(jobcost::probe(absolutePath(files[i])), kind);
                std::optional<Report> r;
                {
                    const MemoryAdmission::Ticket ticket(admission, cost);
                    r = runOne(i);
                }
                const std::lock_guard lock(m);
                reports[i] = std::move(r);
                done.notify_one();
            }
        });
        if (!started) {
            break;
        }
    }
    if (crew.size() == 0) {
        // Not one job could start a thread: the files run here, in turn.
        for (std::size_t i = 0; i < files.size(); ++i) {
            print(runOne(i));
        }
        printer.finish();
        return failed ? 1 : 0;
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
    printer.finish();
    return failed ? 1 : 0;
}

Report previewOne(const std::string& file, const Options& o) {
    Report r;
    try {
        // Only the sizes are printed, and grey mode changes none of them.
        const std::string path = absolutePath(file);
        const preview::Hints h = preview::hints("", path, o.quality.value_or(70));
        if (!o.metrics) {
            r.out = o.json ? cli::previewJson(path, h)
                           : cli::shown(h.original) + "\n" + h.compressed + "\n";
            return r;
        }
        // The measures need both pictures whole: the original and its re-encoding decoded.
        const preview::Result run = preview::run("", path, o.quality.value_or(70), o.grey);
        cli::Measures m;
        m.psnr = metrics::psnr(run.original, run.compressed.bitmap);
        m.ssim = metrics::ssim(run.original, run.compressed.bitmap);
        if (o.json) {
            r.out = cli::previewJson(path, h, &m);
        } else {
            std::ostringstream line;
            line.precision(6);
            line << cli::shown(path) << ": PSNR " << m.psnr << " dB, SSIM " << m.ssim << "\n";
            r.out = cli::shown(h.original) + "\n" + h.compressed + "\n" + line.str();
        }
    } catch (const preview::ELoadError& e) {
        fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
    }
    return r;
}

// The quality the file's tables name, when that is already at or below what save would
// write: a second run of the same job then leaves every file as the first left it. With
// --grey only a grey file can be kept, as a colour one still has its colours to lose.
std::optional<int> alreadyAtQuality(const std::string& path, const Options& o,
                                    cli::FileResult& result) {
    std::optional<jpegquality::FileTables> tables;
    try {
        tables = jpegquality::readTables(path);
    } catch (const std::exception&) {
        return std::nullopt;  // the save itself tells what is wrong with the file
    }
    if (!tables) {
        return std::nullopt;
    }
    const int quality = jpegquality::estimateQuality(tables->luma, tables->chroma).quality;
    result.sourceQuality = quality;
    if (o.force || quality > std::max(1, *o.quality) || (o.grey && tables->components != 1)) {
        return std::nullopt;
    }
    return quality;
}

std::string ssimText(double ssim) {
    std::ostringstream text;
    text.precision(6);
    text << std::fixed << ssim;
    return text.str();
}

// Save by an SSIM or size target: the chosen quality is told with the sizes.
void saveToTarget(const std::string& file, const std::string& path, const Options& o, Report& r,
                  cli::FileResult& result) {
    saving::SaveOptions options;
    options.grey = o.grey;
    options.strip = o.strip;
    options.keepTime = o.keepTime;
    options.force = o.force;
    options.optimize = o.encoder == cli::Encoder::Optimized;
    saving::QualityTarget target;
    if (o.targetSsim) {
        target.kind = saving::QualityTarget::Kind::Ssim;
        target.ssim = *o.targetSsim;
        target.threads = o.measureThreads;
    } else {
        target.kind = saving::QualityTarget::Kind::MaxSize;
        target.maxBytes = *o.maxSize;
    }
    const saving::TargetResult t = saving::saveToTarget("", path, options, target);
    result.bytes = t.save.oldSize;
    if (t.quality > 0) {
        result.quality = t.quality;
        if (o.targetSsim) {
            result.ssim = t.ssim;
        }
    }
    using Outcome = saving::TargetResult::Outcome;
    if (t.outcome != Outcome::Written) {
        result.outcome = cli::Outcome::Kept;
        result.newBytes = t.save.oldSize;
        switch (t.outcome) {
            case Outcome::KeptWithinSize:
                result.reason = "already within " + std::to_string(*o.maxSize) + " Byte";
                break;
            case Outcome::KeptUnreachable:
                result.reason = o.targetSsim ? "SSIM " + ssimText(*o.targetSsim) +
                                                   " is not reached even at quality 100"
                                             : "does not fit in " + std::to_string(*o.maxSize) +
                                                   " Byte even at quality 1";
                break;
            default:
                result.reason = "the re-encoding is larger";
                break;
        }
        r.out = cli::shown(path) + ": kept: " + cli::shown(result.reason) + "\n";
        return;
    }
    result.outcome = cli::Outcome::Written;
    result.newBytes = t.save.newSize;
    r.out = cli::shown(path) + ": " + std::to_string(t.save.oldSize) + " -> " +
            std::to_string(t.save.newSize) + " Byte, " + std::to_string(t.save.ratio) +
            "%, quality " + std::to_string(t.quality) +
            (o.targetSsim ? ", SSIM " + ssimText(t.ssim) : std::string()) + "\n";
    if (!t.save.ownerKept) {
        r.err = "lumaq-cli: " + cli::shown(file) +
                ": owner and group not kept: not permitted to give the file to its owner\n";
    }
}

Report saveOne(const std::string& file, const Options& o) {
    Report r;
    const std::string path = absolutePath(file);
    cli::FileResult& result = r.result.emplace();
    result.file = path;
    result.bytes = sizeOf(path);
    result.encoder = o.encoder;
    if (!saving::saveWritesOver(path)) {
        r.out = cli::shown(path) + ": skipped: Save rewrites only .jpg and .jpeg files\n";
        result.outcome = cli::Outcome::Skipped;
        result.reason = "Save rewrites only .jpg and .jpeg files";
        result.newBytes = result.bytes;
        return r;
    }
    if (o.targetSsim || o.maxSize) {
        try {
            saveToTarget(file, path, o, r, result);
        } catch (const preview::ELoadError& e) {
            fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
        } catch (const saving::EDamagedSource& e) {
            fail(r, file, std::string(e.what()) + " (--force writes it anyway)");
        }
        return r;
    }
    if (const auto quality = o.lossless ? std::nullopt : alreadyAtQuality(path, o, result)) {
        result.outcome = cli::Outcome::Kept;
        result.reason = "already at quality " + std::to_string(*quality);
        result.newBytes = result.bytes;
        r.out = cli::shown(path) + ": kept: " + cli::shown(result.reason) + "\n";
        return r;
    }
    saving::SaveOptions options;
    options.quality = o.quality.value_or(0);
    options.grey = o.grey;
    options.strip = o.strip;
    options.keepTime = o.keepTime;
    options.keepLarger = true;
    options.force = o.force;
    options.optimize = o.encoder == cli::Encoder::Optimized;
    try {
        const saving::SaveResult s = o.lossless ? saving::saveLossless("", path, options)
                                                : saving::saveFile("", path, options);
        result.bytes = s.oldSize;
        if (!s.written) {
            result.outcome = cli::Outcome::Kept;
            result.reason =
                o.lossless ? "the lossless rewrite is not smaller" : "the re-encoding is larger";
            r.out = cli::shown(path) + ": kept: " + cli::shown(result.reason) + "\n";
            result.newBytes = s.oldSize;
            return r;
        }
        r.out = cli::shown(path) + ": " + std::to_string(s.oldSize) + " -> " +
                std::to_string(s.newSize) + " Byte, " + std::to_string(s.ratio) + "%\n";
        result.outcome = cli::Outcome::Written;
        result.newBytes = s.newSize;
        if (!s.ownerKept) {
            r.err = "lumaq-cli: " + cli::shown(file) +
                    ": owner and group not kept: not permitted to give the file to its owner\n";
        }
    } catch (const preview::ELoadError& e) {
        fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
    } catch (const saving::EDamagedSource& e) {
        fail(r, file, std::string(e.what()) + " (--force writes it anyway)");
    }
    return r;
}

Report convertOne(const std::string& file, const Options& o) {
    Report r;
    const std::string source = absolutePath(file);
    const std::string target = saving::replaceExt(source, "." + o.to);
    cli::FileResult& res = r.result.emplace();
    res.file = source;
    res.bytes = sizeOf(source);
    res.target = target;
    bool reduced = false;
    saving::ConvertHooks hooks;
    hooks.confirmOverwrite = [&](const std::string&) { return o.overwrite; };
    hooks.beforeReduction = [&] { reduced = true; };
    hooks.options.quality = o.quality.value_or(90);
    hooks.options.lossless = o.lossless;
    saving::ConvertResult result;
    try {
        result = saving::convertFile("", source, target, hooks);
    } catch (const std::exception& e) {
        // The conversion's format text only where the picture is at fault, not the disk.
        fail(r, file,
             cli::describeError(e) +
                 (cli::isFileSystemError(e) ? "" : std::string(": ") + saving::kConvertErrorText));
        return r;
    }
    switch (result) {
        case saving::ConvertResult::Written:
            r.out = cli::shown(source) + " -> " + cli::shown(target) +
                    (reduced ? " (256 colours)" : "") + "\n";
            res.outcome = cli::Outcome::Written;
            res.newBytes = sizeOf(target);
            res.reduced = reduced;
            return r;
        case saving::ConvertResult::SameFormat:
            res.reason = "already in that format";
            break;
        case saving::ConvertResult::UnknownSource:
            res.reason = "not a " + formats::formatNameList() + " file";
            break;
        case saving::ConvertResult::UnknownTarget:
            res.reason = "unknown target format";
            break;
        case saving::ConvertResult::Kept:
            res.reason = target + " exists (use --overwrite to replace it)";
            break;
    }
    res.outcome = cli::Outcome::Skipped;
    res.newBytes = sizeOf(target);
    r.out = cli::shown(source) + ": skipped: " + cli::shown(res.reason) + "\n";
    return r;
}

// What was printed must have arrived: a report lost on a full disk is a failure.
int finish(int status) {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "lumaq-cli: cannot write standard output\n";
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const unsigned command = cli::helpAsked(args)) {
        std::cout << (command == cli::kAllCommands ? cli::help() : cli::commandHelp(command));
        return finish(0);
    }
    for (const std::string& a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--version") {
            std::cout << "lumaq-cli " LUMAQ_VERSION "\n";
            return finish(0);
        }
    }
    Options o;
    try {
        o = cli::parse(args);
    } catch (const UsageError& e) {
        std::cerr << "lumaq-cli: " << cli::shown(e.text) << '\n' << cli::usage();
        return 2;
    }
    // Pictures take tens of megabytes each. Kept in the heap instead of fresh mappings, the
    // buffers are reused from file to file rather than faulted in again, which with many
    // jobs would also serialise the threads on the address-space lock.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (!o.filesFrom.empty()) {
        try {
            for (std::string& name : cli::readNamesFrom(o.filesFrom, o.nul)) {
                o.files.push_back(std::move(name));
            }
        } catch (const std::exception& e) {
            std::cerr << "lumaq-cli: " << cli::shown(e.what()) << '\n';
            return finish(1);
        }
    }
    // One heap for all jobs: what a finished job frees is what the next one takes, so the
    // memory held stays what the budget admits. A heap per thread would keep each its own.
    mallopt(M_ARENA_MAX, 1);
    Printer printer(o, o.files.size());
    int status = 0;
    if (o.command == "preview") {
        status = forEachFile(o.files, 1, false, jobcost::Job::Preview, printer,
                             [&](const std::string& f) { return previewOne(f, o); });
    } else {
        // The processors this process is given, not the machine's.
        const unsigned cores = threads::processors();
        const unsigned jobs = o.jobs ? o.jobs : cores;
        // The jobs that run at once share the processors among their measures.
        const auto running =
            static_cast<unsigned>(std::clamp<std::size_t>(o.files.size(), 1, std::max(1u, jobs)));
        o.measureThreads = std::max(1u, cores / running);
        status = o.command == "save"
                     ? forEachFile(o.files, jobs, true, jobcost::Job::Save, printer,
                                   [&](const std::string& f) { return saveOne(f, o); })
                     : forEachFile(o.files, jobs, true, jobcost::Job::Convert, printer,
                                   [&](const std::string& f) { return convertOne(f, o); });
    }
    return finish(status);
}
