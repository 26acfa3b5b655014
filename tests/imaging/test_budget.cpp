// The memory budget, the admission of jobs against it, and the opening of files for reading.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "fixtures/files.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

// The tests pass this in as the machine's memory, 8192 MB, so the expected half is 4096 MB
// wherever they run.
constexpr std::uint64_t kPhysical = 8192 * kMegabyte;

TEST(MemoryBudget, MegabytesFromTheEnvironmentElseHalfThePhysicalMemory) {
    EXPECT_EQ(memoryBudgetFrom("512", kPhysical), 512 * kMegabyte);
    EXPECT_EQ(memoryBudgetFrom(nullptr, kPhysical), 4096 * kMegabyte);
    // Only a plain positive whole number counts. An empty text, zero, a sign, a space before,
    // letters after, an exponent and a number beyond 64 bits all fall back to the half, as an
    // unset variable does.
    for (const char* bad : {"", "0", "-5", "12x", " 12", "1e3", "99999999999999999999"}) {
        EXPECT_EQ(memoryBudgetFrom(bad, kPhysical), 4096 * kMegabyte) << bad;
    }
    // With the physical memory given as 0, half of it would admit nothing, so a fixed 1024 MB is
    // expected.
    EXPECT_EQ(memoryBudgetFrom(nullptr, 0), 1024 * kMegabyte);
}

TEST(MemoryBudget, RefusesWhatIsAboveItWithTheMegabytesNeeded) {
    setMemoryBudget(10 * kMegabyte);
    EXPECT_NO_THROW(checkMemoryBudget(10 * kMegabyte, "GIF image"));
    try {
        // needed() keeps the exact byte count, while the message rounds up: one byte above 10 MB
        // reads as 11 MB, never as "needs 10 MB, more than 10 MB".
        checkMemoryBudget(10 * kMegabyte + 1, "GIF image");
        FAIL() << "a byte above the budget was accepted";
    } catch (const EMemoryBudget& e) {
        EXPECT_EQ(e.needed(), 10 * kMegabyte + 1);
        EXPECT_STREQ(e.what(),
                     "GIF image: decoding needs 11 MB, more than the memory budget of 10 MB");
    }
    // The budget outlives the test, so it is put back for those that follow.
    setMemoryBudget(0);
}

TEST(MemoryAdmission, JobsRunTogetherOnlyWhileTheyFit) {
    MemoryAdmission admission(100);
    admission.acquire(60);
    std::atomic<bool> started{false};
    std::thread second([&] {
        admission.acquire(60);
        started = true;
        admission.release(60);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(started) << "60 + 60 ran within 100";
    // 60 + 40 is exactly 100, which still fits. The second thread waiting for its 60 does not hold
    // back this smaller job.
    admission.acquire(40);  // fits beside the first
    EXPECT_EQ(admission.inUse(), 100u);
    admission.release(40);
    admission.release(60);
    // Joining before the first 60 is released would hang, as the second thread could not get its
    // share.
    second.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(admission.inUse(), 0u);
}

TEST(MemoryAdmission, AJobAboveTheWholeBudgetRunsAlone) {
    MemoryAdmission admission(100);
    {
        // The ticket acquires when built and releases when it goes out of scope. With nothing else
        // running, 500 is admitted against 100 and counted in full, not cut to the budget.
        const MemoryAdmission::Ticket big(admission, 500);
        EXPECT_EQ(admission.inUse(), 500u);
    }
    EXPECT_EQ(admission.inUse(), 0u);
}

TEST(InputFile, TakesRegularFilesOnlyAndNeverBlocks) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), {1, 2, 3});
    InputFile file(dir.file("a.jpg"));
    EXPECT_EQ(file.size(), 3u);
    uint8_t b[4] = {};
    // Only 2 of the 3 bytes lie after offset 1, so asking for 4 gives a short count, not an error.
    EXPECT_EQ(file.readAt(b, 4, 1), 2u);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(readWholeFile(dir.file("a.jpg")), (std::vector<uint8_t>{1, 2, 3}));

    // A pipe nobody writes to would block a plain open for ever.
    ASSERT_EQ(::mkfifo(dir.file("x.jpg").c_str(), 0600), 0);
    EXPECT_THROW(InputFile{dir.file("x.jpg")}, ENotRegularFile);
    // The check must look at what the link leads to: a device whose bytes never end.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("z.jpg").c_str()), 0);
    EXPECT_THROW(readWholeFile(dir.file("z.jpg")), ENotRegularFile);
    const auto errnoOf = [](const std::string& path) {
        try {
            InputFile f(path);
        } catch (const EFOpenError& e) {
            return e.errorNumber();
        }
        return 0;
    };
    EXPECT_EQ(errnoOf(dir.path()), EISDIR);
    EXPECT_EQ(errnoOf(dir.file("missing.jpg")), ENOENT);
    fixtures::writeBytes(dir.file("big.jpg"), {0xFF, 0xD8});
    // Growing by truncate leaves a hole, so a file one byte over the limit needs no gigabyte of
    // disk.
    ASSERT_EQ(::truncate(dir.file("big.jpg").c_str(), static_cast<off_t>(kMaxFileSize) + 1), 0);
    EXPECT_EQ(errnoOf(dir.file("big.jpg")), EFBIG);
    ASSERT_EQ(::truncate(dir.file("big.jpg").c_str(), static_cast<off_t>(kMaxFileSize)), 0);
    EXPECT_EQ(errnoOf(dir.file("big.jpg")), 0) << "1 GiB itself is taken";
}

}  // namespace
}  // namespace lumaq
