// Hostile files, each made here: the load the window runs must end with the expected outcome,
// within a bound of memory (the child's peak from getrusage) and of time (a child that is
// killed when it overruns).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "gif/giffile.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "support/hostilefiles.h"
#include "support/sanitizer.h"
#include "support/tempdir.h"
#include "viewing/core/viewedfile.h"

namespace lumaq {
namespace {

using hostile::Bytes;

#ifdef LUMAQ_TEST_ASAN
// AddressSanitizer keeps freed memory in a quarantine of up to 256 MB before reusing it.
constexpr long kAllocatorSlackMb = 256;
#else
constexpr long kAllocatorSlackMb = 0;
#endif

// The kind of an error, as the tests name it.
std::string kindOf(const std::exception& e) {
    if (dynamic_cast<const EMemoryBudget*>(&e)) {
        return "EMemoryBudget";
    }
    if (dynamic_cast<const ENotRegularFile*>(&e)) {
        return "ENotRegularFile";
    }
    if (const auto* open = dynamic_cast<const EFOpenError*>(&e)) {
        return std::string("EFOpenError ") + (open->errorNumber() == EISDIR  ? "EISDIR"
                                              : open->errorNumber() == EFBIG ? "EFBIG"
                                                                             : e.what());
    }
    if (const auto* jpeg = dynamic_cast<const EJPEG*>(&e)) {
        return "EJPEG " + jpeg->message();
    }
    if (dynamic_cast<const EInvalidGraphic*>(&e)) {
        return "EInvalidGraphic";
    }
    if (dynamic_cast<const EGifException*>(&e)) {
        return std::string("EGifException ") + e.what();
    }
    return std::string("other ") + e.what();
}

// The outcome of the window's load step on `path`: the picture's size and its last pixel, or
// the kind of error (beneath the load error when the load step refused it).
std::string loadOutcome(const std::string& path) {
    try {
        const preview::Loaded l = preview::load("", path);
        const TRGB last = l.bitmap.Pixel(l.bitmap.Width() - 1, l.bitmap.Height() - 1);
        return "ok " + std::to_string(l.bitmap.Width()) + "x" + std::to_string(l.bitmap.Height()) +
               " " + std::to_string(last.r) + "," + std::to_string(last.g) + "," +
               std::to_string(last.b);
    } catch (const preview::ELoadError& e) {
        try {
            std::rethrow_exception(e.cause());
        } catch (const std::exception& cause) {
            return "load error: " + kindOf(cause);
        }
    } catch (const std::exception& e) {
        return kindOf(e);
    }
}

struct ChildRun {
    bool finished = false;   // false: killed at the time limit
    std::string outcome;     // what the child reported
    long peakGrowthKb = -1;  // its peak resident memory beyond what it started with
};

// Runs `body` in a child with the memory budget `budgetMb`, killing it after `seconds`.
ChildRun runInChild(const std::function<std::string()>& body, std::uint64_t budgetMb, int seconds) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        setMemoryBudget(budgetMb * kMegabyte);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::string outcome = body();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const std::string report =
            std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + outcome;
        [[maybe_unused]] const ssize_t n = ::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildRun run;
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            run.finished = true;
            break;
        }
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.finished = run.finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t eol = report.find('\n');
    if (run.finished && eol != std::string::npos) {
        run.peakGrowthKb = std::stol(report.substr(0, eol));
        run.outcome = report.substr(eol + 1);
    }
    return run;
}

struct HostileCase {
    const char* name;
    const char* file;                                   // its name, by which it is loaded
    std::function<void(const std::string& path)> make;  // writes the file
    std::uint64_t budgetMb;                             // the memory budget of the run
    std::string outcome;                                // as loadOutcome gives it
    long maxPeakMb;                                     // bound of the peak's growth
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name << " (" << c.file << ", " << c.budgetMb << " MB)";
}

void writeFile(const std::string& path, const Bytes& bytes) {
    fixtures::writeBytes(path, bytes);
}

Bytes gifOf(uint16_t w, uint16_t h, int frames, bool filled) {
    Bytes b = hostile::gifStart(w, h);
    for (int i = 0; i < frames; ++i) {
        if (filled) {
            hostile::appendFilledImage(b, w, h);
        } else {
            hostile::appendTinyImage(b, w, h);
        }
    }
    b.push_back(0x3B);
    return b;
}

// A picture browsers show and the old reader refused: an unknown extension, then an image
// whose encoder keeps going after the table is full (a deferred clear), with 100 rows more
// data than the image has.
Bytes browserGif() {
    Bytes b = hostile::gifStart(4096, 2000);
    b.insert(b.end(), {0x21, 0x99, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
    const std::size_t descriptor = b.size();
    hostile::appendFilledImage(b, 4096, 2100);
    hostile::putLe16(b, descriptor + 7, 2000);
    b.push_back(0x3B);
    return b;
}

std::vector<HostileCase> cases() {
    return {
        {"ProgressiveJpegPromising16384Squared", "p.jpg",
         [](const std::string& p) { writeFile(p, hostile::progressiveJpegHeader(16384, 16384)); },
         512, "load error: EMemoryBudget", 32},
        {"GifPromising16384Squared", "g.gif",
         [](const std::string& p) { writeFile(p, gifOf(16384, 16384, 1, false)); }, 512,
         "load error: EMemoryBudget", 32},
        {"RleBmpPromising16384Squared", "r.bmp",
         [](const std::string& p) { writeFile(p, hostile::bmpHeader(16384, 16384, 8, true)); }, 128,
         "load error: EMemoryBudget", 32},
        {"TruncatedBmpPromising16384Squared", "t.bmp",
         [](const std::string& p) { writeFile(p, hostile::bmpHeader(16384, 16384, 24, false)); },
         4096, "load error: EInvalidGraphic", 32},
        {"GifOfFortyLargeFrames", "a.gif",
         [](const std::string& p) { writeFile(p, gifOf(2048, 2048, 40, true)); }, 4096,
         "ok 2048x2048 255,255,255", 64},
        {"GifOfThreeHundredThousandTinyImages", "m.gif",
         [](const std::string& p) { writeFile(p, gifOf(16, 16, 300000, false)); }, 4096,
         "ok 16x16 0,0,0", 64},
        {"JpegOfAThousandScans", "s.jpg",
         [](const std::string& p) { writeFile(p, hostile::jpegWithScans(2048, 2048, 1000)); }, 4096,
         "EJPEG Too many scans: more than 100", 64},
        {"GifThatBrowsersShow", "b.gif", [](const std::string& p) { writeFile(p, browserGif()); },
         4096, "ok 4096x2000 255,255,255", 96},
        {"FifoNamedLikeAPicture", "x.jpg",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 4096,
         "load error: ENotRegularFile", 32},
        {"LinkToDevZero", "z.jpg",
         [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, 4096,
         "load error: ENotRegularFile", 32},
        {"FolderNamedLikeAPicture", "d.gif",
         [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, 4096,
         "load error: EFOpenError EISDIR", 32},
        {"FileAboveOneGibibyte", "big.jpg",
         [](const std::string& p) {
             writeFile(p, {0xFF, 0xD8});
             ASSERT_EQ(::truncate(p.c_str(), (off_t{1} << 30) + 1), 0);  // sparse
         },
         4096, "load error: EFOpenError EFBIG", 32},
    };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsAsExpectedWithinMemoryAndTime) {
    const HostileCase& c = GetParam();
    const TempDir dir;
    const std::string path = dir.file(c.file);
    c.make(path);
    const ChildRun run = runInChild([&] { return loadOutcome(path); }, c.budgetMb, 30);
    ASSERT_TRUE(run.finished) << "the load hung or crashed";
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_LT(run.peakGrowthKb, (c.maxPeakMb + kAllocatorSlackMb) * 1024)
        << "peak memory growth in KiB";
    std::printf("[ peak     ] %s: %ld KiB\n", c.name, run.peakGrowthKb);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The same GIF read whole keeps every image's pixels: the bound above is the dropping's doing.
TEST(HostileGif, KeepingEveryFrameCostsWhatDroppingThemSaves) {
    const TempDir dir;
    const std::string path = dir.file("a.gif");
    writeFile(path, gifOf(2048, 2048, 40, true));
    const ChildRun run = runInChild(
        [&] {
            TGifFile gif;
            gif.LoadFromFile(path);
            return std::to_string(gif.SubImages.size());
        },
        4096, 30);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.outcome, "40");
    EXPECT_GT(run.peakGrowthKb, 40L * 4 * 1024);
}

// The full-screen viewer reads the same way: the first image's pixels only, within the budget.
TEST(HostileViewer, ReadsTheFirstImageOnlyAndRefusesWhatIsAboveTheBudget) {
    const TempDir dir;
    writeFile(dir.file("a.gif"), gifOf(2048, 2048, 40, true));
    writeFile(dir.file("g.gif"), gifOf(16384, 16384, 1, false));
    const auto view = [](const std::string& path) {
        try {
            const std::optional<TBitmap> b = viewer::readViewedFile(path);
            return "ok " + std::to_string(b->Width()) + "x" + std::to_string(b->Height());
        } catch (const std::exception& e) {
            return std::string(e.what()).substr(0, 30);
        }
    };
    const ChildRun frames = runInChild([&] { return view(dir.file("a.gif")); }, 4096, 30);
    ASSERT_TRUE(frames.finished);
    EXPECT_EQ(frames.outcome, "ok 2048x2048");
    EXPECT_LT(frames.peakGrowthKb, (64 + kAllocatorSlackMb) * 1024);
    const ChildRun big = runInChild([&] { return view(dir.file("g.gif")); }, 512, 30);
    ASSERT_TRUE(big.finished);
    EXPECT_EQ(big.outcome, "GIF image: decoding needs 769 ");
    EXPECT_LT(big.peakGrowthKb, (32 + kAllocatorSlackMb) * 1024);
}

// A budget over everything: the child reports when it took longer than its limit.
TEST(HostileChild, AChildThatHangsIsKilledAtItsLimit) {
    const ChildRun run = runInChild(
        [] {
            ::pause();
            return std::string("woke");
        },
        64, 1);
    EXPECT_FALSE(run.finished);
}

}  // namespace
}  // namespace lumaq
