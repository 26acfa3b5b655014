// lumaq-cli's measures and quality targets: the chosen quality is the boundary, as the
// command's own measure shows at the neighbouring qualities.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using clirun::run;

// A photo-like JPEG at quality 95.
std::vector<uint8_t> photoJpeg(int width, int height) {
    return encodeJpegBitmap(fixtures::photoLike(width, height, 9), 95, false, false);
}

// A number of the JSON line's `key`.
double jsonNumber(const std::string& line, const std::string& key) {
    std::smatch m;
    // The first match wins, and it has to be a bare number after exactly one space: "quality": 80
    // gives 80, while a quoted string or null does not match.
    const std::regex pattern("\"" + key + "\": ([-0-9.e]+)");
    EXPECT_TRUE(std::regex_search(line, m, pattern)) << key << " in " << line;
    // After a failed search m is empty and std::stod would throw on the empty group, so -1 goes
    // back instead. The failure is recorded above by then; a caller's own check may miss it, as -1
    // also satisfies an upper limit.
    return m.empty() ? -1 : std::stod(m[1]);
}

// The preview's measures of the original at one quality.
std::string previewAt(const TempDir& dir, const std::string& name, int quality) {
    const auto r = run(
        {"preview", "--json", "--metrics", "--quality", std::to_string(quality), name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(MetricsCli, PreviewAddsPsnrAndSsim) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), photoJpeg(120, 90));
    const std::string low = previewAt(dir, "a.jpg", 10);
    const std::string high = previewAt(dir, "a.jpg", 90);
    EXPECT_LT(jsonNumber(low, "ssim"), jsonNumber(high, "ssim"));
    EXPECT_LT(jsonNumber(low, "psnr"), jsonNumber(high, "psnr"));
    EXPECT_GT(jsonNumber(high, "ssim"), 0.9);
    EXPECT_LE(jsonNumber(high, "ssim"), 1.0);
}

// The save replaces a.jpg, so the boundary is measured on copy.jpg, which still holds the original
// bytes; a.jpg would by now be measured as a second compression. Two neighbouring previews show
// the boundary: the reported quality reaches 0.95 and the one below it does not.
TEST(TargetsCli, SsimTargetWritesTheLowestQualityThatReachesIt) {
    const TempDir dir;
    const std::vector<uint8_t> original = photoJpeg(160, 120);
    fixtures::writeBytes(dir.file("a.jpg"), original);
    fixtures::writeBytes(dir.file("copy.jpg"), original);
    const auto r = run({"save", "--target-ssim", "0.95", "--json", "a.jpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const int quality = static_cast<int>(jsonNumber(r.out, "quality"));
    EXPECT_GE(jsonNumber(r.out, "ssim"), 0.95);
    EXPECT_EQ(jsonNumber(r.out, "new_bytes"), double(fs::file_size(dir.file("a.jpg"))));
    EXPECT_GE(jsonNumber(previewAt(dir, "copy.jpg", quality), "ssim"), 0.95);
    // Fatal, because the next line needs a quality below the chosen one; at 1 it would ask for 0.
    ASSERT_GT(quality, 1);
    EXPECT_LT(jsonNumber(previewAt(dir, "copy.jpg", quality - 1), "ssim"), 0.95);
}

TEST(TargetsCli, SizeTargetWritesTheHighestQualityThatFits) {
    const TempDir dir;
    const std::vector<uint8_t> original = photoJpeg(160, 120);
    fixtures::writeBytes(dir.file("a.jpg"), original);
    fixtures::writeBytes(dir.file("copy.jpg"), original);
    // A third of the source's size, so the file can't be kept as already small enough and a
    // quality has to be searched for.
    const std::uint64_t max = original.size() / 3;
    const auto r = run({"save", "--max-size", std::to_string(max), "--json", "a.jpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const int quality = static_cast<int>(jsonNumber(r.out, "quality"));
    EXPECT_LE(fs::file_size(dir.file("a.jpg")), max);
    // Here the neighbour that has to fail lies above, so a quality of 100 would leave none to try.
    ASSERT_LT(quality, 100);
    EXPECT_GT(jsonNumber(previewAt(dir, "copy.jpg", quality + 1), "compressed_bytes"), max);
}

TEST(TargetsCli, KeepsWhatCannotOrNeedNotChange) {
    const TempDir dir;
    const std::vector<uint8_t> original = photoJpeg(64, 48);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        fixtures::writeBytes(dir.file(name), original);
    }
    // Each case has its own file and exits with 0, since keeping a file is not an error. 1M is
    // read as 1024 * 1024 = 1048576 Byte, far above a 64 by 48 photo, while ten bytes are too few
    // for any JPEG.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"save", "--max-size", "1M", "a.jpg"}, "a.jpg: kept: already within 1048576 Byte\n"},
        {{"save", "--max-size", "10", "b.jpg"},
         "b.jpg: kept: does not fit in 10 Byte even at quality 1\n"},
        {{"save", "--target-ssim", "1", "c.jpg"},
         "c.jpg: kept: SSIM 1.000000 is not reached even at quality 100\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, ::testing::HasSubstr(c.said));
    }
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        EXPECT_EQ(fixtures::readBytes(dir.file(name)), original) << name;
    }
}

TEST(TargetsCli, MetadataCountsAndDamagedFilesAreLeftAlone) {
    const TempDir dir;
    std::vector<uint8_t> tagged = photoJpeg(160, 120);
    // A comment of 2000 bytes right after SOI: it is carried, so it counts toward the size.
    std::vector<uint8_t> comment = {0xFF, 0xFE, 0x07, 0xD2};
    // The length field 0x07D2 is 2002: its own two bytes plus 2000 of text. The marker's two bytes
    // are not counted in it, so the whole segment is 4 + 2000 = 2004 bytes.
    comment.resize(4 + 2000, 'c');
    tagged.insert(tagged.begin() + 2, comment.begin(), comment.end());
    fixtures::writeBytes(dir.file("t.jpg"), tagged);
    fixtures::writeBytes(dir.file("s.jpg"), tagged);
    // For t.jpg the comment takes 2004 of these 6000 bytes, so at most 3996 are left for
    // everything else. A search that counted only the picture's own bytes could end above the
    // limit.
    const std::uint64_t max = 6000;
    ASSERT_EQ(run({"save", "--max-size", std::to_string(max), "t.jpg"}, dir.path()).status, 0);
    ASSERT_EQ(
        run({"save", "--max-size", std::to_string(max), "--strip", "s.jpg"}, dir.path()).status, 0);
    EXPECT_LE(fs::file_size(dir.file("t.jpg")), max);
    const auto kept = fixtures::readBytes(dir.file("t.jpg"));
    EXPECT_NE(std::search(kept.begin(), kept.end(), comment.begin(), comment.end()), kept.end());
    const auto stripped = fixtures::readBytes(dir.file("s.jpg"));
    EXPECT_LE(stripped.size(), max);
    EXPECT_EQ(std::search(stripped.begin(), stripped.end(), comment.begin(), comment.end()),
              stripped.end());

    std::vector<uint8_t> cut = photoJpeg(200, 200);
    // With half of the file gone the picture data ends early. A decoder may fill in the rest and
    // go on; the save has to stop with status 1 instead and leave the bytes as they were.
    cut.resize(cut.size() / 2);
    fixtures::writeBytes(dir.file("cut.jpg"), cut);
    const auto r = run({"save", "--target-ssim", "0.9", "cut.jpg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("damaged or incomplete JPEG data"));
    EXPECT_EQ(fixtures::readBytes(dir.file("cut.jpg")), cut);
}

TEST(TargetsCli, TargetsAndQualityExcludeEachOther) {
    // Status 2 marks a refused command line, against 1 for a file that fails. Besides the three
    // pairs of targets, an SSIM above 1, an unknown size suffix and two encoder options together
    // are refused. Only the first element spells out its type, and the list's element type is
    // deduced from it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", "--quality", "50", "--target-ssim", "0.9", "a.jpg"},
          {"save", "--max-size", "10K", "--target-ssim", "0.9", "a.jpg"},
          {"save", "--quality", "50", "--max-size", "10K", "a.jpg"},
          {"save", "--target-ssim", "1.5", "a.jpg"},
          {"save", "--max-size", "12Q", "a.jpg"},
          {"save", "--max-size", "100K", "--optimize", "--standard-huffman", "a.jpg"}}) {
        EXPECT_EQ(run(args).status, 2) << args[2];
    }
}

TEST(TargetsCli, ManyJobsGiveTheOutputOfOne) {
    const TempDir one, many;
    // Saves overwrite their sources, so each run needs its own folder with the same six pictures.
    for (const TempDir* dir : {&one, &many}) {
        for (int i = 0; i < 6; ++i) {
            fixtures::writeBytes(
                dir->file("p" + std::to_string(i) + ".jpg"),
                encodeJpegBitmap(fixtures::photoLike(96, 64, i), 92, false, false));
        }
    }
    const std::vector<std::string> files = {"p0.jpg", "p1.jpg", "p2.jpg",
                                            "p3.jpg", "p4.jpg", "p5.jpg"};
    auto args = [&](const char* jobs) {
        std::vector<std::string> a = {"save", "--target-ssim", "0.97", "--jobs", jobs};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    const auto a = run(args("1"), one.path());
    const auto b = run(args("6"), many.path());
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    // Six jobs may finish in any order; the files are compared byte for byte, the printed lines
    // are not.
    for (const std::string& f : files) {
        EXPECT_EQ(fixtures::readBytes(one.file(f)), fixtures::readBytes(many.file(f))) << f;
    }
}

}  // namespace
}  // namespace lumaq
