// The thread runner: work that cannot get a thread runs where it can, errors reach the caller
// once every thread has stopped; and the limits read from the affinity mask and the cgroup.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/machine.h"
#include "imaging/threads.h"
#include "support/tempdir.h"
#include "support/threadfault.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Crew and forEach ---

TEST(Crew, RethrowsTheFirstErrorOnlyOnceEveryThreadHasStopped) {
    threads::Crew crew;
    std::atomic<bool> slowDone{false};
    ASSERT_TRUE(crew.start([] { throw std::runtime_error("first"); }));
    // The first thread has thrown long before this one wakes, so a join that rethrew as soon as it
    // saw the error would leave slowDone false.
    ASSERT_TRUE(crew.start([&] {
        std::this_thread::sleep_for(100ms);
        slowDone = true;
    }));
    try {
        crew.join();
        FAIL() << "the thread's error was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_TRUE(slowDone) << "join returned while a thread still ran";
    // Joining also empties the crew and gives up the stored error, so a second join finds nothing
    // to wait for or throw.
    EXPECT_EQ(crew.size(), 0u);
    EXPECT_NO_THROW(crew.join()) << "the error came out twice";
}

TEST(Crew, AStartThatFailsRunsNothingAndSaysSo) {
    // The limit holds while this object is in scope: the first start uses up the one allowed, and
    // the second must return false.
    const ThreadStartsAllowed one(1);
    threads::Crew crew;
    std::atomic<int> ran{0};
    EXPECT_TRUE(crew.start([&] { ++ran; }));
    // Adding 100 instead of 1 makes a wrongly run callable show in the total: 101 rather than 1.
    EXPECT_FALSE(crew.start([&] { ran += 100; }));
    crew.join();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ThreadStartsAllowed::refused(), 1);
}

TEST(Crew, LeavingTheScopeStopsAndJoinsWithoutTerminating) {
    std::atomic<bool> sawStop{false};
    {
        // Nothing calls join here, so leaving this block has to do the work. sawStop is declared
        // outside it because the thread still writes to it while the crew is being destroyed.
        threads::Crew crew;
        // The loop ends only on a stop request. A destructor that joined without asking for the
        // stop first would hang here.
        ASSERT_TRUE(crew.start([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            sawStop = true;
            // No join is left to hand this error to, and letting it out of the destructor would
            // end the process, so the crew must swallow it.
            throw std::runtime_error("dropped on the way out");
        }));
    }
    EXPECT_TRUE(sawStop);
}

// Threads asked for, thread starts allowed.
using Share = std::tuple<unsigned, int>;
class ForEach : public ::testing::TestWithParam<Share> {};

TEST_P(ForEach, EveryIndexRunsOnceWhateverStarts) {
    const auto [threadCount, allowed] = GetParam();
    const ThreadStartsAllowed starts(allowed);
    constexpr std::size_t kCount = 200;
    // Sized once at construction: atomics can be neither copied nor moved, so this vector could
    // not grow afterwards.
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex lock;
    std::set<std::thread::id> seen;
    threads::forEach(kCount, threadCount, [&](std::size_t i) {
        ++runs[i];
        const std::lock_guard guard(lock);
        seen.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(runs[i], 1) << "index " << i;
    }
    // The caller works too, hence the 1 added to the allowed starts: 16 threads asked for with 3
    // allowed gives at most 4 ids. It is an upper bound because a quick thread may take the
    // indices before another gets going.
    const std::size_t most = std::min<std::size_t>(threadCount, 1 + std::max(0, allowed));
    EXPECT_LE(seen.size(), most);
    if (allowed == 0) {
        EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()})
            << "with no thread to be had the caller does it all";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ForEach,
                         ::testing::Values(Share{1, 100}, Share{4, 100}, Share{16, 100},
                                           Share{4, 0}, Share{4, 1}, Share{16, 3}));

// Phases, one empty among them: every item once, none before the last item of the phase
// before it and the between that follows it, which runs once a phase but after the last.
class ForEachPhase : public ::testing::TestWithParam<Share> {};

TEST_P(ForEachPhase, EachPhaseEndsAndIsBetweenedBeforeTheNextBegins) {
    const auto [threadCount, allowed] = GetParam();
    const ThreadStartsAllowed starts(allowed);
    // The empty phase still needs its between: items of phase 2 look for betweens[1] == 1, while
    // ended[1] stays 0 and so matches its count at once.
    const std::vector<std::size_t> counts = {50, 0, 7, 120};
    std::vector<std::vector<std::atomic<int>>> runs;
    for (const std::size_t c : counts) {
        // Builds each inner vector in place with c zeroed counters. When the outer vector grows it
        // moves the inner vectors whole and never touches the atomics.
        runs.emplace_back(c);
    }
    std::vector<std::atomic<std::size_t>> ended(counts.size());
    std::vector<std::atomic<int>> betweens(counts.size());
    std::atomic<bool> early = false;
    threads::forEachPhase(
        threadCount, counts,
        [&](std::size_t k, std::size_t i) {
            // An item of phase 3, for example, must find 7 items ended in phase 2 and its between
            // run exactly once.
            if (k > 0 && (ended[k - 1] != counts[k - 1] || betweens[k - 1] != 1)) {
                early = true;
            }
            ++runs[k][i];
            // Counted last, so a full count means the bodies of that phase have done their work
            // and not merely begun.
            ++ended[k];
        },
        [&](std::size_t k) {
            if (ended[k] != counts[k]) {
                early = true;
            }
            ++betweens[k];
        });
    EXPECT_FALSE(early);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        for (std::size_t i = 0; i < counts[k]; ++i) {
            ASSERT_EQ(runs[k][i], 1) << "phase " << k << " item " << i;
        }
        // With four phases, betweens 0, 1 and 2 run once and number 3 not at all, since no phase
        // follows it.
        EXPECT_EQ(betweens[k], k + 1 < counts.size() ? 1 : 0) << "phase " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ForEachPhase,
                         ::testing::Values(Share{1, 100}, Share{4, 100}, Share{16, 100},
                                           Share{4, 0}, Share{16, 3}));

TEST(ForEachErrors, AnErrorInAPhaseEndsThePhasesAfterIt) {
    std::atomic<int> later = 0;
    EXPECT_THROW(threads::forEachPhase(
                     4, {10, 10},
                     [&](std::size_t k, std::size_t i) {
                         // Other items of phase 0 may still run after this throw, so the test
                         // counts phase 1 alone, where not one of the 10 may start.
                         if (k == 0 && i == 5) {
                             throw Exception("phase 0");
                         }
                         if (k == 1) {
                             ++later;
                         }
                     },
                     [](std::size_t) {}),
                 Exception);
    EXPECT_EQ(later, 0);
}

TEST(ForEachErrors, TheFirstErrorEndsTheRunAndComesBackOnce) {
    // One thread: the order is known, so exactly the indices before the failing one ran.
    std::vector<std::size_t> ran;
    try {
        // With one thread the plain vector needs no lock, and push_back comes before the throw, so
        // the failing index 3 is itself in the list.
        threads::forEach(100, 1, [&](std::size_t i) {
            ran.push_back(i);
            if (i == 3) {
                throw Exception("band 3");
            }
        });
        FAIL() << "the error was lost";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "band 3");
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(ForEachErrors, NoBandIsStillRunningWhenTheErrorArrives) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    EXPECT_THROW(threads::forEach(1000, 8,
                                  [&](std::size_t i) {
                                      ++running;
                                      ++started;
                                      std::this_thread::sleep_for(1ms);
                                      // Lowered before the throw below, so the failing band
                                      // balances its own count and anything above zero afterwards
                                      // is a band still at work.
                                      --running;
                                      if (i == 5) {
                                          throw std::runtime_error("stop");
                                      }
                                  }),
                 std::runtime_error);
    EXPECT_EQ(running, 0);
    EXPECT_LT(started, 1000) << "the bands went on after one failed";
}

// --- The JPEG stages when their threads cannot start ---

// Threads allowed: none, one (the encoder's), plenty.
class JpegStagesWithout : public ::testing::TestWithParam<int> {};

TEST_P(JpegStagesWithout, PreviewAndTranscodeGiveTheSameBytes) {
    // Neither side is a multiple of 8 (301 = 37 * 8 + 5, 203 = 25 * 8 + 3), so the partial blocks
    // at the right and bottom edges are covered too.
    const TBitmap picture = fixtures::photoLike(301, 203, 7);
    const std::vector<uint8_t> colour = encodeJpegBitmap(picture, 90, false, false);
    const std::vector<uint8_t> grey = encodeJpegBitmap(picture, 90, true, false);
    // The reference for transcoding takes the long way round: decode the colour JPEG completely,
    // then encode the bitmap again at quality 50. The transcode must match it byte for byte.
    const std::vector<uint8_t> expectColour = encodeJpegBitmap(
        [&] {
            TJPEGImage j;
            j.LoadFromBytes(colour);
            return j.TakeBitmap();
        }(),
        50, false, false);

    // The same runs with every thread to be had, as the reference.
    const PreviewEncoding freeBitmap = previewBitmap(picture, 50, false, false);
    const JpegPreview freeJpeg = previewJpeg(colour, 50, true, true);
    const std::vector<uint8_t> freeGreyTranscode = transcodeJpeg(grey, 40, false, false);

    // Must come after the reference runs above, which need their threads; from here to the end of
    // the test the limit applies.
    const ThreadStartsAllowed starts(GetParam());
    const PreviewEncoding bitmap = previewBitmap(picture, 50, false, false);
    ASSERT_FALSE(bitmap.failure);
    EXPECT_EQ(bitmap.size, freeBitmap.size);
    EXPECT_EQ(bitmap.decoded.Bits(), freeBitmap.decoded.Bits());

    const JpegPreview jpeg = previewJpeg(colour, 50, true, true);
    ASSERT_FALSE(jpeg.encoding.failure);
    EXPECT_EQ(jpeg.picture.Bits(), freeJpeg.picture.Bits());
    EXPECT_EQ(jpeg.encoding.size, freeJpeg.encoding.size);
    EXPECT_EQ(jpeg.encoding.decoded.Bits(), freeJpeg.encoding.decoded.Bits());

    EXPECT_EQ(transcodeJpeg(colour, 50, false, false), expectColour);
    EXPECT_EQ(transcodeJpeg(grey, 40, false, false), freeGreyTranscode);
}

TEST_P(JpegStagesWithout, ErrorsAreTheOnesOfTheStepsInTurn) {
    std::vector<uint8_t> broken = encodeJpegBitmap(fixtures::photo(64, 64), 90, false, false);
    // A start of frame that promises no components.
    const std::vector<uint8_t> sof = {0xFF, 0xC0};
    const auto at = std::search(broken.begin(), broken.end(), sof.begin(), sof.end());
    ASSERT_NE(at, broken.end());
    // Counting from the marker: 2 bytes of marker, 2 of length, 1 of precision, 2 of height and 2
    // of width put the component count at offset 9.
    at[9] = 0;
    std::string expected;
    try {
        TJPEGImage j;
        j.LoadFromBytes(broken);
        j.TakeBitmap();
    } catch (const std::exception& e) {
        expected = e.what();
    }
    // Had the plain steps read the broken file without complaint, the text would be empty and the
    // comparisons below would have nothing to compare with.
    ASSERT_FALSE(expected.empty());
    const ThreadStartsAllowed starts(GetParam());
    for (const auto& run : std::initializer_list<std::function<void()>>{
             [&] { transcodeJpeg(broken, 50, false, false); },
             [&] { previewJpeg(broken, 50, false, false); }}) {
        try {
            run();
            ADD_FAILURE() << "a broken file was read";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, JpegStagesWithout, ::testing::Values(0, 1, 100));

// --- Limits from the machine ---

struct FakeCgroup {
    TempDir dir;
    // Writes the membership text and makes the nested folders, but no limit files: until put adds
    // one, the tree sets no limit.
    FakeCgroup(const std::string& membership) {
        fixtures::writeBytes(dir.file("cgroup"),
                             std::vector<uint8_t>(membership.begin(), membership.end()));
        fs::create_directories(dir.file("mount/user.slice/job"));
    }
    // The name is relative to the mount. Tests put the same name again to replace its earlier
    // text.
    void put(const std::string& file, const std::string& text) const {
        fixtures::writeBytes(dir.file("mount/" + file),
                             std::vector<uint8_t>(text.begin(), text.end()));
    }
    machine::CgroupFiles files() const { return {dir.file("mount"), dir.file("cgroup")}; }
};

TEST(Cgroup, FoldersRunFromTheProcessesOwnUpToTheRoot) {
    // The folders come from the line starting "0::"; the memory line of the older hierarchy adds
    // nothing. The deepest folder comes first.
    const FakeCgroup cg("12:memory:/old\n0::/user.slice/job\n");
    const std::string mount = cg.dir.file("mount");
    EXPECT_EQ(machine::cgroupFolders(cg.files()),
              (std::vector<std::string>{mount + "/user.slice/job", mount + "/user.slice", mount}));
    // Four ways to have no usable folder: no "0::" line, a path climbing above the root, an empty
    // file and an empty path. Each must read as no limit, not as a limit of zero.
    for (const char* outside : {"4:memory:/only-v1\n", "0::/../elsewhere\n", "", "0::\n"}) {
        const FakeCgroup none(outside);
        EXPECT_TRUE(machine::cgroupFolders(none.files()).empty()) << outside;
        EXPECT_EQ(machine::cpuQuotaProcessors(none.files()), 0u);
        EXPECT_FALSE(machine::cgroupMemoryLeft(none.files()));
    }
}

TEST(Cgroup, TheTightestQuotaOnTheWayUpCountsRoundedUp) {
    const FakeCgroup cg("0::/user.slice/job\n");
    EXPECT_EQ(machine::cpuQuotaProcessors(cg.files()), 0u) << "no cpu.max anywhere";
    cg.put("user.slice/job/cpu.max", "max 100000\n");
    EXPECT_EQ(machine::cpuQuotaProcessors(cg.files()), 0u);
    // Quota over period: 150000 / 100000 is 1.5 processors, rounded up to 2.
    cg.put("user.slice/job/cpu.max", "150000 100000\n");
    EXPECT_EQ(machine::cpuQuotaProcessors(cg.files()), 2u);
    cg.put("user.slice/cpu.max", "50000 100000\n");
    EXPECT_EQ(machine::cpuQuotaProcessors(cg.files()), 1u) << "the parent's quota binds too";
    // An unreadable quota is passed over and does not end the search, so the job's own 2 counts
    // again.
    cg.put("user.slice/cpu.max", "garbage\n");
    EXPECT_EQ(machine::cpuQuotaProcessors(cg.files()), 2u);

    // Processors first, quota second. A quota of 0 means none, otherwise the lesser wins, and the
    // result never drops below 1.
    EXPECT_EQ(machine::allowedProcessors(15, 0), 15u);
    EXPECT_EQ(machine::allowedProcessors(15, 2), 2u);
    EXPECT_EQ(machine::allowedProcessors(2, 8), 2u);
    EXPECT_EQ(machine::allowedProcessors(0, 0), 1u);
}

TEST(Cgroup, MemoryLeftIsTheLeastLimitLessItsUse) {
    const FakeCgroup cg("0::/user.slice/job\n");
    cg.put("user.slice/job/memory.max", "max\n");
    EXPECT_FALSE(machine::cgroupMemoryLeft(cg.files()));
    cg.put("user.slice/job/memory.max", "1000000000\n");
    cg.put("user.slice/job/memory.current", "400000000\n");
    EXPECT_EQ(machine::cgroupMemoryLeft(cg.files()), 600000000u);
    cg.put("user.slice/memory.max", "700000000\n");
    cg.put("user.slice/memory.current", "200000000\n");
    // The parent leaves 700 - 200 = 500 million, less than the job's own 600 million.
    EXPECT_EQ(machine::cgroupMemoryLeft(cg.files()), 500000000u);
    // Use is now above the limit; an unsigned subtraction without a check would wrap to a huge
    // amount instead of giving 0.
    cg.put("user.slice/memory.current", "900000000\n");
    EXPECT_EQ(machine::cgroupMemoryLeft(cg.files()), 0u) << "at its limit: nothing left";
    // Cached file pages count in the use but the kernel gives them back first.
    cg.put("user.slice/memory.stat", "anon 100000000\nfile 650000000\nkernel 1000\n");
    // 900 - 650 = 250 million really in use, and 700 - 250 = 450 million left, still below the
    // job's 600. The anon line is not deducted.
    EXPECT_EQ(machine::cgroupMemoryLeft(cg.files()), 450000000u);
}

TEST(Cgroup, TheAffinityMaskBoundsTheProcessors) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor from the saved mask, as processor 0 may not be open to this
    // process and asking for it alone would then fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Kept in a variable so that the mask can be put back before anything is checked; threads
    // started later would inherit the narrow one.
    const unsigned count = machine::affinityProcessors();
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(machine::affinityProcessors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

TEST(MemoryBudgetFromTheMachine, TheLeastOfHalfTheMemoryTheCgroupAndTheVariable) {
    // Half of 8192 is 4096 megabytes, the ceiling when neither the variable, given in megabytes,
    // nor the cgroup is lower.
    constexpr std::uint64_t kPhysical = 8192 * kMegabyte;
    EXPECT_EQ(memoryBudgetFrom(nullptr, kPhysical, std::nullopt), 4096 * kMegabyte);
    EXPECT_EQ(memoryBudgetFrom(nullptr, kPhysical, 1000 * kMegabyte), 1000 * kMegabyte);
    EXPECT_EQ(memoryBudgetFrom("512", kPhysical, 1000 * kMegabyte), 512 * kMegabyte);
    EXPECT_EQ(memoryBudgetFrom("2000", kPhysical, 1000 * kMegabyte), 1000 * kMegabyte);
    EXPECT_EQ(memoryBudgetFrom("9000", kPhysical, std::nullopt), 4096 * kMegabyte)
        << "the variable lowers the budget, never raises it";
    // Physical memory of 0 stands for unknown and drops out of the comparison; half of it would
    // otherwise make the budget 0.
    EXPECT_EQ(memoryBudgetFrom(nullptr, 0, 100 * kMegabyte), 100 * kMegabyte);
}

}  // namespace
}  // namespace lumaq
