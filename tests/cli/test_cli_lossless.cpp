// lumaq-cli save --lossless: fewer bytes and not one pixel changed, with the keeping rules
// and the job options of every save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "fixtures/rawjpeg.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using clirun::run;

// cjpeg's file of a photo-like picture with standard tables, and an EXIF orientation.
std::vector<uint8_t> cameraFile(const TempDir& dir, uint32_t seed, const std::string& options) {
    // Each call overwrites in.ppm in the caller's folder. The finished bytes are returned before
    // the next call, so one folder serves many pictures.
    fixtures::writePpm(dir.file("in.ppm"), fixtures::photoLike(90, 70, seed));
    return fixtures::withSegments(
        fixtures::bytesOf(fixtures::runTool("cjpeg " + options + " '" + dir.file("in.ppm") + "'")),
        {{0xE1, fixtures::exifOrientation(6)}});
}

TEST(LosslessCli, SmallerWithTheSamePixelsAndMarkersThenKept) {
    const TempDir dir;
    const std::vector<uint8_t> source = cameraFile(dir, 1, "-quality 90");
    fixtures::writeBytes(dir.file("a.jpg"), source);
    const clirun::Run first = run({"save", "--lossless", "--json", "a.jpg"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<uint8_t> rewritten = fixtures::readBytes(dir.file("a.jpg"));
    EXPECT_LT(rewritten.size(), source.size());
    // The files differ in their bytes, so the proof of a lossless rewrite is that both decode to
    // the same data.
    EXPECT_EQ(fixtures::rawDecode(rewritten), fixtures::rawDecode(source));
    // The EXIF orientation is among these markers. If it were lost, the picture would be shown
    // turned although its pixels are unchanged.
    EXPECT_EQ(readJpegMetadata(rewritten).markers, readJpegMetadata(source).markers);
    EXPECT_THAT(first.out, ::testing::HasSubstr("\"outcome\": \"written\""));
    EXPECT_THAT(first.out, ::testing::HasSubstr("\"encoder\": \"lossless\""));
    EXPECT_THAT(first.err, ::testing::EndsWith(" Byte (lossless)\n"));

    // Its own output cannot be made smaller again: kept, byte for byte.
    const clirun::Run second = run({"save", "--lossless", "a.jpg"}, dir.path());
    EXPECT_EQ(second.status, 0);
    EXPECT_THAT(second.out, ::testing::StartsWith(dir.file("a.jpg") +
                                                  ": kept: the lossless rewrite is not smaller\n"));
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), rewritten);

    // --strip leaves the markers out, and never the pixels.
    fixtures::writeBytes(dir.file("b.jpg"), source);
    // Starts again from the camera file, not from the rewritten a.jpg, so there are still bytes to
    // gain and markers to drop.
    ASSERT_EQ(run({"save", "--lossless", "--strip", "b.jpg"}, dir.path()).status, 0);
    const std::vector<uint8_t> stripped = fixtures::readBytes(dir.file("b.jpg"));
    EXPECT_TRUE(readJpegMetadata(stripped).markers.empty());
    EXPECT_EQ(fixtures::rawDecode(stripped), fixtures::rawDecode(source));
}

TEST(LosslessCli, DamagedSourcesAreRefusedUnlessForced) {
    const TempDir dir;
    std::vector<uint8_t> cut = cameraFile(dir, 2, "-quality 95");
    // Keeps the first two thirds, so 9000 bytes would become 6000. The end of the picture data and
    // the end marker are gone.
    cut.resize(cut.size() * 2 / 3);
    fixtures::writeBytes(dir.file("cut.jpg"), cut);
    const clirun::Run refused = run({"save", "--lossless", "cut.jpg"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, ::testing::HasSubstr("damaged or incomplete JPEG data"));
    // A refused file must stay on disk exactly as it was.
    EXPECT_EQ(fixtures::readBytes(dir.file("cut.jpg")), cut);
    EXPECT_EQ(run({"save", "--lossless", "--force", "cut.jpg"}, dir.path()).status, 0);
    // Status 0 alone would also fit a file that was kept, so the changed bytes show that --force
    // did lead to a rewrite.
    EXPECT_NE(fixtures::readBytes(dir.file("cut.jpg")), cut);
}

// A progressive file cut between scans would decode to other pixels once rewritten whole (its
// decoders smooth the missing coefficients), so it is kept as it is, forced or not.
TEST(LosslessCli, KeepsAProgressiveFileWhoseScansStopShort) {
    const TempDir dir;
    const std::vector<uint8_t> cut =
        fixtures::firstScans(cameraFile(dir, 3, "-quality 90 -progressive"), 3);
    fixtures::writeBytes(dir.file("cut.jpg"), cut);
    // The run with --strip stands for the unforced case. It also shows that a kept file keeps its
    // markers, even when they were to be dropped.
    for (const char* force : {"--strip", "--force"}) {
        const clirun::Run r = run({"save", "--lossless", force, "cut.jpg"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, ::testing::StartsWith(dir.file("cut.jpg") +
                                                 ": kept: its progressive scans are incomplete, "
                                                 "and a rewrite would change its pixels\n"));
        EXPECT_EQ(fixtures::readBytes(dir.file("cut.jpg")), cut);
    }
}

// Two folders get the same files, made from the same seeds. One is saved with a single job and the
// other with four, and both must give the same output in the same order, whichever job ends first.
TEST(LosslessCli, JobsFileListsAndTimesAsEverySave) {
    const TempDir one, many;
    std::string list;
    // Two days back, so a file that was given the time of its rewrite cannot be mistaken for one
    // that kept its own.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const TempDir* dir : {&one, &many}) {
        for (int i = 0; i < 5; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            // Odd numbers are progressive, so p1 and p3 are, while p0, p2 and p4 are baseline at
            // quality 85. Both kinds pass through one run.
            fixtures::writeBytes(dir->file(name),
                                 cameraFile(*dir, 10 + i, i % 2 ? "-progressive" : "-quality 85"));
            // The names are relative and the same in both folders, so they are collected once. The
            // list, p0.jpg to p4.jpg, then goes to both runs on standard input.
            if (dir == &one) {
                list += name + "\n";
            }
        }
        fixtures::writeBytes(dir->file("old.jpg"), cameraFile(*dir, 20, "-quality 70"));
        fs::last_write_time(dir->file("old.jpg"), old);
    }
    // old.jpg is named as an argument beside the list on standard input. The two sources add up:
    // five listed files and this one make the 6 written in the summary.
    const clirun::Run inTurn = run({"save", "--lossless", "--json", "--jobs", "1", "--files-from",
                                    "-", "--keep-time", "old.jpg"},
                                   one.path(), list);
    const clirun::Run atOnce = run({"save", "--lossless", "--json", "--jobs", "4", "--files-from",
                                    "-", "--keep-time", "old.jpg"},
                                   many.path(), list);
    ASSERT_EQ(inTurn.status, 0) << inTurn.err;
    ASSERT_EQ(atOnce.status, 0) << atOnce.err;
    std::string expected = inTurn.out;
    // The output holds full paths, so the first folder's name is replaced by the second's before
    // comparing. The search starts from the beginning each time, so it ends only if the new path
    // does not contain the old one.
    for (std::size_t at; (at = expected.find(one.path())) != std::string::npos;) {
        expected.replace(at, one.path().size(), many.path());
    }
    EXPECT_EQ(atOnce.out, expected);
    EXPECT_THAT(inTurn.err, ::testing::HasSubstr("6 written, 0 kept, 0 skipped, 0 failed"));
    EXPECT_EQ(fs::last_write_time(one.file("old.jpg")), old);
    EXPECT_EQ(fs::last_write_time(many.file("old.jpg")), old);
}

TEST(LosslessCli, ExcludesQualityTargetsGreyAndStandardTables) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", "--lossless", "--quality", "50", "a.jpg"},
          {"save", "--lossless", "--target-ssim", "0.9", "a.jpg"},
          {"save", "--lossless", "--max-size", "10K", "a.jpg"},
          {"save", "--lossless", "--grey", "a.jpg"},
          {"save", "--lossless", "--standard-huffman", "a.jpg"}}) {
        // No a.jpg is made for this test. Status 2, unlike the 1 of a file that fails, shows that
        // the options themselves are refused.
        const clirun::Run r = run(args);
        // args[2] is the option that clashes, as it follows the command and --lossless, and so it
        // names the failing case.
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_THAT(r.err, ::testing::HasSubstr("--lossless")) << args[2];
    }
}

}  // namespace
}  // namespace lumaq
