// lumaq-cli: the preview, Save and conversion of the desktop program, without a window.

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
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
#include "cli/json.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/walk.h"
#include "compress/core/formatpick.h"
#include "compress/core/jobcost.h"
#include "compress/core/losslesssave.h"
#include "compress/core/metrics.h"
#include "compress/core/preview.h"
#include "compress/core/saveestimate.h"
#include "compress/core/saving.h"
#include "compress/core/smallest.h"
#include "compress/core/targetsave.h"
#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/filetype.h"
#include "imaging/formats.h"
#include "imaging/jpegquality.h"
#include "imaging/orientation.h"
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
    // With `toErr` (standard output holds a picture) every report goes to standard error.
    Printer(const Options& o, std::size_t total, bool toErr = false)
        : o_(o),
          out_(toErr ? std::cerr : std::cout),
          progress_(std::cerr,
                    o.command != "preview" && !toErr &&
                        cli::progressWanted(::isatty(STDERR_FILENO), std::getenv("TERM"), o.quiet),
                    total, std::getenv("NO_COLOR") && *std::getenv("NO_COLOR")) {
        if (o.command == "save") {
            tally_.encoder = o.encoder;
        }
        tally_.dryRun = o.dryRun;
    }

    bool verbose() const { return o_.verbose; }

    void print(const Report& r) {
        progress_.clear();
        if (o_.json && r.result && o_.command != "preview") {
            out_ << (o_.command == "save" ? cli::saveJson(*r.result) : cli::convertJson(*r.result));
        } else if (!o_.quiet) {
            out_ << r.out;
        }
        out_ << std::flush;
        std::cerr << r.err << std::flush;
        if (r.result) {
            tally_.add(*r.result);
        }
        progress_.show(tally_);
    }

    void finish() {
        progress_.clear();
        if ((o_.command != "save" && !o_.dryRun) || o_.quiet) {
            return;
        }
        if (o_.json || &out_ == &std::cerr) {
            std::cerr << "lumaq-cli: " << tally_.summary() << '\n';
        } else {
            std::cout << tally_.summary() << '\n';
        }
    }

  private:
    const Options& o_;
    std::ostream& out_;
    cli::ProgressLine progress_;
    cli::Tally tally_;
};

// Runs `work` on every file with up to `jobs` threads and prints the reports in the order of
// the files, each as soon as it and all before it are done. With `once`, a file met before is
// done once: two jobs writing one file at the same time would leave one's work, and the output
// of one job would differ from that of many. A file starts only when its estimated cost, as a
// job of `kind`, fits in the memory budget beside the files running.
int forEachFile(const std::vector<std::string>& files, unsigned jobs, bool once, jobcost::Job kind,
                bool fitted, Printer& printer, const std::function<Report(std::size_t)>& work) {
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
        const auto started = std::chrono::steady_clock::now();
        try {
            r = work(i);
        } catch (const std::exception& e) {
            if (!r.result) {
                r.result.emplace().file = absolutePath(files[i]);
            }
            fail(r, files[i], cli::describeError(e));
        }
        if (printer.verbose()) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            std::ostringstream line;
            line.precision(3);
            line << std::fixed << "lumaq-cli: " << cli::shown(files[i]) << ": " << took.count()
                 << " s\n";
            r.err += line.str();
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
                    same[i]
                        ? 0
                        : jobcost::estimate(jobcost::probe(absolutePath(files[i])), kind, fitted);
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

// What each file of a save holds at its peak depends on how it is saved.
jobcost::Job saveJob(const Options& o) {
    const bool search = o.targetSsim || o.maxSize;
    if (o.lossless) {
        return jobcost::Job::Lossless;
    }
    if (o.encoder == cli::Encoder::Smallest) {
        return search ? jobcost::Job::SmallestSearch : jobcost::Job::Smallest;
    }
    return search ? jobcost::Job::Search : jobcost::Job::Save;
}

// The preview with the smallest encoder: its stream measured, and decoded for the measures.
Report previewSmallest(const std::string& file, const Options& o) {
    Report r;
    try {
        const std::string path = absolutePath(file);
        const preview::Loaded loaded = preview::load("", path);
        preview::Hints h;
        h.fileSize = preview::fileSize("", path);
        h.original = preview::originalHint(path, loaded.bitmap, h.fileSize);
        // Save's stream is of the stored pixels, whichever way the tag turns them for showing.
        const TBitmap turnedBack = loaded.orientation == 1
                                       ? TBitmap()
                                       : formats::stored(loaded.bitmap, loaded.orientation);
        const TBitmap& picture = loaded.orientation == 1 ? loaded.bitmap : turnedBack;
        const preview::Compressed c = preview::compressSmallest(
            picture, o.quality.value_or(70), o.grey, h.fileSize, &loaded.metadata);
        h.compressed = preview::compressedHint(loaded.bitmap.Width(), loaded.bitmap.Height(),
                                               c.newSize, c.ratio);
        h.width = loaded.bitmap.Width();
        h.height = loaded.bitmap.Height();
        h.format = loaded.bitmap.PixelFormat();
        h.newSize = c.newSize;
        cli::Measures m;
        if (o.metrics) {
            m.psnr = metrics::psnr(picture, c.bitmap);
            m.ssim = metrics::ssim(picture, c.bitmap);
        }
        if (o.json) {
            r.out = cli::previewJson(path, h, o.metrics ? &m : nullptr);
            return r;
        }
        r.out = h.original + "\n" + h.compressed + "\n";
        if (o.metrics) {
            std::ostringstream line;
            line.precision(6);
            line << path << ": PSNR " << m.psnr << " dB, SSIM " << m.ssim << "\n";
            r.out += line.str();
        }
    } catch (const preview::ELoadError& e) {
        fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
    }
    return r;
}

std::string ssimText(double ssim) {
    std::ostringstream text;
    text.precision(6);
    text << std::fixed << ssim;
    return text.str();
}

// Which format for this photo: each format's lowest quality that reaches the SSIM target.
Report previewFormats(const std::string& file, const Options& o) {
    Report r;
    try {
        const std::string path = absolutePath(file);
        const preview::Loaded loaded = preview::load("", path);
        const double target = o.targetSsim.value_or(formatpick::kDefaultSsim);
        for (const formats::FormatId format : o.formats) {
            const formatpick::Pick p =
                formatpick::pick(loaded.bitmap, format, target, o.measureThreads);
            if (o.json) {
                cli::JsonObject row;
                row.text("file", path).text("format", formatpick::formatWord(format));
                if (p.quality) {
                    row.integer("quality", *p.quality);
                } else {
                    row.null("quality");
                }
                row.integer("bytes", static_cast<std::int64_t>(p.bytes)).number("ssim", p.ssim);
                r.out += row.line();
                continue;
            }
            const std::string name = formats::byId(format).name;
            r.out +=
                cli::shown(path) + ": " + name +
                (p.quality ? " quality " + std::to_string(*p.quality) + ", "
                           : " SSIM " + ssimText(target) + " not reached even at quality 100: ") +
                std::to_string(p.bytes) + " Byte, SSIM " + ssimText(p.ssim) + "\n";
        }
    } catch (const preview::ELoadError& e) {
        r.out.clear();
        fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
    } catch (const Exception& e) {
        r.out.clear();
        fail(r, file, e.what());
    }
    return r;
}

Report previewOne(const std::string& file, const Options& o) {
    if (!o.formats.empty()) {
        return previewFormats(file, o);
    }
    if (o.encoder == cli::Encoder::Smallest) {
        return previewSmallest(file, o);
    }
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

// Save by an SSIM or size target: the chosen quality is told with the sizes.
void saveToTarget(const std::string& file, const std::string& path, const std::string& label,
                  const Options& o, Report& r, cli::FileResult& result) {
    saving::SaveOptions options;
    options.grey = o.grey;
    options.strip = o.strip;
    options.keepTime = o.keepTime;
    options.force = o.force;
    options.optimize = o.encoder == cli::Encoder::Optimized;
    options.smallest = o.encoder == cli::Encoder::Smallest;
    options.otherJpegNames = true;
    options.box = {o.maxWidth, o.maxHeight};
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
        r.out = label + ": kept: " + cli::shown(result.reason) + "\n";
        return;
    }
    result.outcome = cli::Outcome::Written;
    result.newBytes = t.save.newSize;
    r.out = label + ": " + std::to_string(t.save.oldSize) + " -> " +
            std::to_string(t.save.newSize) + " Byte, " + std::to_string(t.save.ratio) +
            "%, quality " + std::to_string(t.quality) +
            (o.targetSsim ? ", SSIM " + ssimText(t.ssim) : std::string()) + "\n";
    if (!t.save.ownerKept) {
        r.err = "lumaq-cli: " + cli::shown(file) +
                ": owner and group not kept: not permitted to give the file to its owner\n";
    }
}

// A JPEG file by any of its names, as save takes them.
bool saveTakesName(const std::string& path) {
    saving::SaveOptions options;
    options.otherJpegNames = true;
    return saving::saveTakes(path, options);
}

// The times of a file before anything read it.
std::optional<struct stat> statOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt;
}

// --keep-time: reading a file moves its access time, so it is put back as it was before the
// run read it, unless the file changed meanwhile (its modification time is the one kept).
void restoreAccessTime(const std::string& path, const struct stat& before) {
    const std::optional<struct stat> now = statOf(path);
    if (!now || now->st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now->st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        return;
    }
    const timespec times[2] = {before.st_atim, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A copy of `source` made as a new file at `target` by the one writer, as a derived target:
// never over a file there, never through a link. False when something stands at `target`.
// With `keepTime` the copy takes the source's times. Throws the read's or write's error.
bool copyAsNewFile(const std::string& source, const std::string& target, bool keepTime) {
    const std::vector<uint8_t> bytes = [&] {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            throw EFOpenError("Cannot open " + source, errno);
        }
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    AtomicFile::Options options;
    options.target = AtomicFile::Target::Derived;
    options.replace = false;
    if (keepTime) {
        if (const auto st = statOf(source)) {
            options.atime = st->st_atim;
            options.mtime = st->st_mtim;
        }
    }
    try {
        writeFileAtomically(target, bytes.data(), bytes.size(), options);
    } catch (const ETargetExists&) {
        return false;
    } catch (const ELinkAtTarget&) {
        return false;
    }
    return true;
}

// Where a result goes: below the output folder, or (empty) in place.
std::string outputFor(const cli::Source& source, const Options& o, const std::string& ext) {
    if (o.outputDir.empty()) {
        return "";
    }
    if (source.below.empty() || source.below == "." || source.below == "..") {
        throw EWriteError("Cannot name a result for " + source.path, EINVAL);
    }
    std::string below = source.below;
    if (!ext.empty()) {
        below = saving::replaceExt(below, ext);
    }
    return absolutePath(o.dryRun ? (std::filesystem::path(o.outputDir) / below).string()
                                 : cli::makeFoldersFor(o.outputDir, below));
}

// What save would do, without a write: the skip and keep rules, and with a quality the size
// of the re-encoding made in memory.
void saveDryRun(const std::string& path, const std::string& label, const Options& o, Report& r,
                cli::FileResult& result) {
    if (o.targetSsim || o.maxSize || o.lossless) {
        result.outcome = cli::Outcome::Written;
        r.out = label + ": would be saved" +
                (o.lossless ? std::string(" losslessly") : std::string(" to its target")) +
                "; size not estimated\n";
        return;
    }
    const resize::Box box{o.maxWidth, o.maxHeight};
    const bool shrinks = saving::boxShrinksFile(path, box);
    if (const auto quality = shrinks ? std::nullopt : alreadyAtQuality(path, o, result)) {
        result.outcome = cli::Outcome::Kept;
        result.reason = "already at quality " + std::to_string(*quality);
        result.newBytes = result.bytes;
        r.out = label + ": would keep: " + cli::shown(result.reason) + "\n";
        return;
    }
    preview::Hints h = preview::hints("", path, std::max(1, *o.quality));
    if (o.encoder != cli::Encoder::Standard || shrinks) {
        // The hints tell the window's Save; the save itself would use another encoder.
        saving::SaveOptions options;
        options.quality = std::max(1, *o.quality);
        options.grey = o.grey;
        options.strip = o.strip;
        options.optimize = o.encoder == cli::Encoder::Optimized;
        options.smallest = o.encoder == cli::Encoder::Smallest;
        options.box = box;
        h.newSize = saving::saveBytes("", path, options).size();
    }
    if (result.bytes && h.newSize >= *result.bytes && !o.force) {
        result.outcome = cli::Outcome::Kept;
        result.reason = "the re-encoding is larger";
        result.newBytes = result.bytes;
        r.out = label + ": would keep: " + cli::shown(result.reason) + "\n";
        return;
    }
    result.outcome = cli::Outcome::Written;
    result.newBytes = h.newSize;
    r.out = label + ": would write about " + std::to_string(h.newSize) + " Byte (now " +
            std::to_string(result.bytes.value_or(0)) + ")\n";
}

Report saveOne(const cli::Source& source, const Options& o) {
    Report r;
    const std::string& file = source.path;
    const std::string path = absolutePath(file);
    cli::FileResult& result = r.result.emplace();
    result.file = path;
    result.bytes = sizeOf(path);
    result.encoder = o.encoder;
    result.dryRun = o.dryRun;
    if (!saveTakesName(path)) {
        result.reason = std::filesystem::is_directory(path)
                            ? std::string("a folder (-r walks it)")
                            : std::string(
                                  "Save rewrites only JPEG files (.jpg, .jpeg, .jpe, "
                                  ".jfif, .jif)");
        r.out = cli::shown(path) + ": " + (o.dryRun ? "would skip: " : "skipped: ") +
                cli::shown(result.reason) + "\n";
        result.outcome = cli::Outcome::Skipped;
        result.newBytes = result.bytes;
        return r;
    }
    const std::optional<struct stat> before = statOf(path);
    // With --output-dir the source is only read: its copy, made new there, is saved instead.
    std::string work = path, label = cli::shown(path);
    if (!o.outputDir.empty()) {
        const std::string target = outputFor(source, o, "");
        result.target = target;
        label = cli::shown(path) + " -> " + cli::shown(target);
        struct stat st {};
        const bool taken =
            o.dryRun ? ::lstat(target.c_str(), &st) != 0 : copyAsNewFile(path, target, o.keepTime);
        if (!taken) {
            result.outcome = cli::Outcome::Skipped;
            result.reason = target + " exists";
            r.out = cli::shown(path) + ": " + (o.dryRun ? "would skip: " : "skipped: ") +
                    cli::shown(result.reason) + "\n";
            return r;
        }
        work = o.dryRun ? path : target;
    }
    bool made = !o.outputDir.empty() && !o.dryRun;
    // A copy made for a save that failed is taken away again: it is not a result.
    const auto undoCopy = [&] {
        if (made) {
            ::unlink(work.c_str());
            made = false;
        }
    };
    try {
        if (o.dryRun) {
            saveDryRun(work, label, o, r, result);
        } else if (o.targetSsim || o.maxSize) {
            saveToTarget(file, work, label, o, r, result);
        } else if (const auto quality =
                       o.lossless || saving::boxShrinksFile(work, {o.maxWidth, o.maxHeight})
                           ? std::nullopt
                           : alreadyAtQuality(work, o, result)) {
            result.outcome = cli::Outcome::Kept;
            result.reason = "already at quality " + std::to_string(*quality);
            result.newBytes = result.bytes;
            r.out = label + ": kept: " + cli::shown(result.reason) + "\n";
        } else {
            saving::SaveOptions options;
            options.quality = o.quality.value_or(0);
            options.grey = o.grey;
            options.strip = o.strip;
            options.keepTime = o.keepTime;
            options.keepLarger = true;
            options.force = o.force;
            options.optimize = o.encoder == cli::Encoder::Optimized;
            options.smallest = o.encoder == cli::Encoder::Smallest;
            options.otherJpegNames = true;
            options.box = {o.maxWidth, o.maxHeight};
            const saving::SaveResult s = o.lossless ? saving::saveLossless("", work, options)
                                                    : saving::saveFile("", work, options);
            result.bytes = s.oldSize;
            if (!s.written) {
                result.outcome = cli::Outcome::Kept;
                result.reason = s.keptReason != nullptr ? s.keptReason
                                : o.lossless            ? "the lossless rewrite is not smaller"
                                                        : "the re-encoding is larger";
                r.out = label + ": kept: " + cli::shown(result.reason) + "\n";
                result.newBytes = s.oldSize;
            } else {
                r.out = label + ": " + std::to_string(s.oldSize) + " -> " +
                        std::to_string(s.newSize) + " Byte, " + std::to_string(s.ratio) + "%\n";
                result.outcome = cli::Outcome::Written;
                result.newBytes = s.newSize;
                if (!s.ownerKept) {
                    r.err = "lumaq-cli: " + cli::shown(file) +
                            ": owner and group not kept: not permitted to give the file to its "
                            "owner\n";
                }
            }
        }
    } catch (const preview::ELoadError& e) {
        undoCopy();
        fail(r, file, cli::describeError(e) + ": " + preview::kLoadErrorText);
    } catch (const saving::EDamagedSource& e) {
        undoCopy();
        fail(r, file, std::string(e.what()) + " (--force writes it anyway)");
    } catch (...) {
        undoCopy();
        throw;
    }
    if (o.keepTime && before) {
        restoreAccessTime(path, *before);
    }
    return r;
}

// What convert would do: the skip rules, without a write. The size of a GIF or BMP is not
// known without making it, so it is not estimated.
void convertDryRun(const std::string& source, const std::string& target, const Options& o,
                   Report& r, cli::FileResult& res) {
    const formats::PictureFormat* from = formats::byPath(source);
    struct stat st {};
    if (!from) {
        res.reason = "not a " + formats::formatNameList() + " file";
    } else if (formats::sameFormat(source, target)) {
        res.reason = "already in that format";
    } else if (::lstat(target.c_str(), &st) == 0 && (!o.overwrite || !o.outputDir.empty())) {
        res.reason =
            target + " exists" + (o.outputDir.empty() ? " (use --overwrite to replace it)" : "");
    } else if (!statOf(source)) {
        throw EFOpenError("Cannot open " + source, ENOENT);
    } else {
        res.outcome = cli::Outcome::Written;
        r.out = cli::shown(source) + " -> " + cli::shown(target) +
                ": would write; size not estimated\n";
        return;
    }
    res.outcome = cli::Outcome::Skipped;
    res.newBytes = sizeOf(target);
    r.out = cli::shown(source) + ": would skip: " + cli::shown(res.reason) + "\n";
}

Report convertOne(const cli::Source& from, const Options& o) {
    Report r;
    const std::string& file = from.path;
    const std::string source = absolutePath(file);
    const std::string target = o.outputDir.empty() ? saving::replaceExt(source, "." + o.to)
                                                   : outputFor(from, o, "." + o.to);
    cli::FileResult& res = r.result.emplace();
    res.file = source;
    res.bytes = sizeOf(source);
    res.target = target;
    res.dryRun = o.dryRun;
    if (o.dryRun) {
        convertDryRun(source, target, o, r, res);
        return r;
    }
    bool reduced = false;
    saving::ConvertHooks hooks;
    // In an output folder files are only made new, so nothing there is replaced.
    hooks.confirmOverwrite = [&](const std::string&) { return o.overwrite && o.outputDir.empty(); };
    hooks.beforeReduction = [&] { reduced = true; };
    hooks.options.quality = o.quality.value_or(90);
    hooks.options.lossless = o.lossless;
    hooks.box = {o.maxWidth, o.maxHeight};
    saving::ConvertResult result;
    try {
        struct stat st {};
        if (!o.outputDir.empty() && ::lstat(target.c_str(), &st) == 0) {
            // Whatever is at the name, a dangling link too, stays as it is.
            result = formats::byPath(source) && !formats::sameFormat(source, target)
                         ? saving::ConvertResult::Kept
                         : saving::convertFile("", source, target, hooks);
        } else {
            result = saving::convertFile("", source, target, hooks);
        }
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
            res.reason = target + " exists" +
                         (o.outputDir.empty() ? " (use --overwrite to replace it)" : "");
            break;
    }
    res.outcome = cli::Outcome::Skipped;
    res.newBytes = sizeOf(target);
    r.out = cli::shown(source) + ": skipped: " + cli::shown(res.reason) + "\n";
    return r;
}

// The bytes of `path` to standard output. False when they could not all be read or written.
bool copyToStdout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::cout << in.rdbuf();
    std::cout.flush();
    return in && std::cout;
}

// "-": one picture read from standard input, saved or converted in a private temporary
// folder, and its result written to standard output; the reports go to standard error.
int standardStreams(const Options& o) {
    if (::isatty(STDOUT_FILENO)) {
        std::cerr << "lumaq-cli: standard output is a terminal: send the picture to a file or a "
                     "pipe\n";
        return 2;
    }
    std::vector<char> bytes(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) {
        std::cerr << "lumaq-cli: -: cannot read standard input\n";
        return 1;
    }
    const auto starts = [&](std::string_view magic) {
        return bytes.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    const char* ext = starts("\xff\xd8\xff") ? ".jpg"
                      : starts("GIF8")       ? ".gif"
                      : starts("BM")         ? ".bmp"
                                             : nullptr;
    if (!ext || (o.command == "save" && std::string_view(ext) != ".jpg")) {
        std::cerr << "lumaq-cli: -: standard input is not a "
                  << (o.command == "save" ? "JPEG" : formats::formatNameList()) << " picture\n";
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumaq-cli-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::cerr << "lumaq-cli: -: cannot make a temporary folder in "
                  << (tmp && *tmp ? tmp : "/tmp") << '\n';
        return 1;
    }
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};
    const std::string in = folder + "/standard-input" + ext;
    {
        std::ofstream file(in, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            std::cerr << "lumaq-cli: -: cannot write " << in << '\n';
            return 1;
        }
    }
    Printer printer(o, 1, true);
    std::string result = in;
    int status = forEachFile({in}, 1, false, jobcost::Job::Save, false, printer, [&](std::size_t) {
        Report r = o.command == "save" ? saveOne({in, ""}, o) : convertOne({in, ""}, o);
        if (r.result) {
            r.result->file = "-";
            if (o.command == "convert" && r.result->outcome == cli::Outcome::Written) {
                result = r.result->target;
            }
            r.result->target = r.result->target.empty() ? "" : "-";
        }
        // The temporary names mean nothing to the caller.
        for (std::string* text : {&r.out, &r.err}) {
            for (const std::string& name :
                 {in, o.to.empty() ? in : saving::replaceExt(in, "." + o.to)}) {
                for (std::size_t at; (at = text->find(name)) != std::string::npos;) {
                    text->replace(at, name.size(), "-");
                }
            }
        }
        return r;
    });
    if (status == 0 && !copyToStdout(result)) {
        std::cerr << "lumaq-cli: cannot write standard output\n";
        status = 1;
    }
    return status;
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
    if (o.files.size() == 1 && o.files[0] == "-" && o.filesFrom.empty()) {
        return finish(standardStreams(o));
    }
    // The folders with -r; the output folder is never walked into.
    std::vector<std::string> walkErrors;
    const std::vector<cli::Source> sources = cli::expand(
        o.files, o.recursive,
        [&](const std::string& path) {
            return o.command == "save" ? saveTakesName(path) : formats::byPath(path) != nullptr;
        },
        o.outputDir, walkErrors);
    for (const std::string& e : walkErrors) {
        std::cerr << "lumaq-cli: " << cli::shown(e) << '\n';
    }
    o.files.clear();
    for (const cli::Source& source : sources) {
        o.files.push_back(source.path);
    }
    Printer printer(o, o.files.size());
    int status = 0;
    if (o.verbose) {
        std::cerr << "lumaq-cli: " << o.command << ", files: " << o.files.size()
                  << (o.outputDir.empty() ? "" : ", into " + absolutePath(o.outputDir))
                  << (o.dryRun ? ", dry run" : "") << ", memory budget "
                  << memoryBudget() / (1024 * 1024) << " MB\n";
    }
    if (o.command == "preview") {
        status = forEachFile(o.files, 1, false, jobcost::Job::Preview, false, printer,
                             [&](std::size_t i) { return previewOne(o.files[i], o); });
    } else {
        // The processors this process is given, not the machine's.
        const unsigned cores = threads::processors();
        const unsigned jobs = o.jobs ? o.jobs : cores;
        // The jobs that run at once share the processors among their measures.
        const auto running =
            static_cast<unsigned>(std::clamp<std::size_t>(o.files.size(), 1, std::max(1u, jobs)));
        o.measureThreads = std::max(1u, cores / running);
        if (o.verbose) {
            std::cerr << "lumaq-cli: " << jobs << " jobs on " << cores << " processors\n";
        }
        // A box is counted whether or not it shrinks the picture: its orientation is not read.
        const bool fitted = o.maxWidth > 0 || o.maxHeight > 0;
        status = o.command == "save"
                     ? forEachFile(o.files, jobs, true, saveJob(o), fitted, printer,
                                   [&](std::size_t i) { return saveOne(sources[i], o); })
                     : forEachFile(o.files, jobs, true, jobcost::Job::Convert, fitted, printer,
                                   [&](std::size_t i) { return convertOne(sources[i], o); });
    }
    return finish(walkErrors.empty() ? status : 1);
}
