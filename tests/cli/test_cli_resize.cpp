// --max-width and --max-height: save and convert fit the picture inside the box.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "compress/core/metrics.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/metadata.h"
#include "imaging/resize.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using clirun::run;

// Decodes a file that a run has written, so that tests measure the real pixels and not what the
// program reports. The result of byPath is used at once, so the path must have a format it knows.
// accepted is demanded by read and not looked at here.
TBitmap readPicture(const std::string& path) {
    bool accepted = false;
    return formats::byPath(path)->read(path, &accepted).bitmap;
}

// width and height are those of the source, and box holds the options exactly as they go on the
// command line, so a row can give one side and leave the other unbounded. The fitted sides are
// compared exactly, which pins the rounding too.
struct BoxCase {
    const char* name;
    int width, height;
    std::vector<std::string> box;
    int fittedWidth, fittedHeight;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class ResizeCli : public ::testing::TestWithParam<BoxCase> {};

// The source is a bitmap and the result goes to a.png beside it, so the two never share a file.
TEST_P(ResizeCli, ConvertFitsInsideTheBox) {
    const BoxCase& c = GetParam();
    const TempDir dir;
    fixtures::photoLike(c.width, c.height, 7).SaveToFile(dir.file("a.bmp"));
    std::vector<std::string> args{"convert", "--to", "png"};
    args.insert(args.end(), c.box.begin(), c.box.end());
    args.push_back("a.bmp");
    const auto r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const TBitmap out = readPicture(dir.file("a.png"));
    EXPECT_EQ(out.Width(), c.fittedWidth);
    EXPECT_EQ(out.Height(), c.fittedHeight);
}

// Save writes over its own input, so the result is read back from a.jpg. The source is made at 95,
// above the 80 asked for, so that save does not keep it for being at a low enough quality already.
TEST_P(ResizeCli, SaveFitsInsideTheBox) {
    const BoxCase& c = GetParam();
    const TempDir dir;
    fixtures::writeBytes(
        dir.file("a.jpg"),
        encodeJpegBitmap(fixtures::photoLike(c.width, c.height, 3), 95, false, false));
    std::vector<std::string> args{"save", "--quality", "80"};
    args.insert(args.end(), c.box.begin(), c.box.end());
    args.push_back("a.jpg");
    const auto r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const TBitmap out = readPicture(dir.file("a.jpg"));
    EXPECT_EQ(out.Width(), c.fittedWidth);
    EXPECT_EQ(out.Height(), c.fittedHeight);
}

// The scale is the smaller of the two ratios of box to side, and never above 1. In "oneSideFits"
// these are 1000 / 400 = 2.5 and 40 / 200 = 0.2, so 0.2 gives 80 x 40. In "alreadySmall" both
// exceed 1 and the size stays. In "thinLine" the height would be 2 * 0.1 = 0.2, which is held at 1
// pixel because a picture cannot have a side of 0.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ResizeCli,
    ::testing::Values(
        BoxCase{"wide", 400, 200, {"--max-width", "100", "--max-height", "100"}, 100, 50},
        BoxCase{"tall", 200, 400, {"--max-width", "100", "--max-height", "100"}, 50, 100},
        BoxCase{"alreadySmall", 80, 60, {"--max-width", "200", "--max-height", "200"}, 80, 60},
        BoxCase{"widthOnly", 400, 200, {"--max-width", "130"}, 130, 65},
        BoxCase{"heightOnly", 400, 200, {"--max-height", "50"}, 100, 50},
        BoxCase{"oneSideFits", 400, 200, {"--max-width", "1000", "--max-height", "40"}, 80, 40},
        BoxCase{"thinLine", 300, 2, {"--max-width", "30"}, 30, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// message is a piece of the error text, looked for anywhere on standard error, so the rest of the
// wording is free to change.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ResizeCliRefuses : public ::testing::TestWithParam<BadCase> {};

// Status 2 stands for a command line that is refused, where a file that fails gives 1. The picture
// is a real JPEG, so the options alone can be the cause, and comparing its bytes shows that the
// refusal comes before anything is written.
TEST_P(ResizeCliRefuses, WithUsageError) {
    const BadCase& c = GetParam();
    const TempDir dir;
    const std::vector<uint8_t> original =
        encodeJpegBitmap(fixtures::photo(64, 48), 95, false, false);
    fixtures::writeBytes(dir.file("a.jpg"), original);
    std::vector<std::string> args = c.args;
    args.push_back("a.jpg");
    const auto r = run(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), original);
}

// "-4" is taken as the value of --max-height and then refused, not read as an option. "12px" shows
// that the whole word must be a number. "losslessWithQuality" breaks two rules at once and fixes
// which of them is told: the clash with --quality.
INSTANTIATE_TEST_SUITE_P(
    Values, ResizeCliRefuses,
    ::testing::Values(
        BadCase{"zero", {"save", "--quality", "80", "--max-width", "0"}, "--max-width needs"},
        BadCase{
            "negative", {"save", "--quality", "80", "--max-height", "-4"}, "--max-height needs"},
        BadCase{"word", {"convert", "--to", "png", "--max-width", "big"}, "--max-width needs"},
        BadCase{
            "trailing", {"convert", "--to", "png", "--max-height", "12px"}, "--max-height needs"},
        BadCase{"lossless", {"save", "--lossless", "--max-width", "10"}, "not with --lossless"},
        BadCase{"losslessWebp",
                {"convert", "--to", "webp", "--lossless", "--max-height", "10"},
                "not with --lossless"},
        BadCase{"losslessWithQuality",
                {"save", "--lossless", "--quality", "80", "--max-width", "10"},
                "--lossless excludes"}),
    [](const auto& p) { return std::string(p.param.name); });

// The box is for the picture as shown. Save keeps the stored pixels and the tag, so for the
// orientations that turn a quarter (5..8) the box's sides bound the stored pixels crosswise.
struct TurnCase {
    // The Exif value, 1 to 8.
    int orientation;
    const char* mode;  // how save picks its quality
};
void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.mode << c.orientation;
}

class ResizeCliTurned : public ::testing::TestWithParam<TurnCase> {};

// The Exif data is put in an APP1 segment (0xE1), where readers look for it. The runs differ in
// how save settles its quality, since each of those ways has to turn the box for itself or share
// the code that does.
TEST_P(ResizeCliTurned, TheBoxBoundsThePictureAsShown) {
    const TurnCase& c = GetParam();
    const TempDir dir;
    // Stored 96 x 48: shown 96 x 48 for 1..4, 48 x 96 for 5..8.
    const std::vector<uint8_t> jpeg = fixtures::withSegments(
        encodeJpegBitmap(fixtures::photoLike(96, 48, 5), 95, false, false),
        {{0xE1, fixtures::exifOrientation(static_cast<uint16_t>(c.orientation))}});
    fixtures::writeBytes(dir.file("a.jpg"), jpeg);
    std::vector<std::string> args{"save"};
    // Made a std::string because == on two const char* compares addresses, not letters.
    const std::string mode = c.mode;
    if (mode == "quality") {
        args.insert(args.end(), {"--quality", "80"});
    } else if (mode == "ssim") {
        args.insert(args.end(), {"--target-ssim", "0.9"});
    } else {
        // The picture has 96 * 48 * 3 = 13824 bytes of raw pixels, so its JPEG is well within
        // 100000. Here the box alone is the reason to write.
        args.insert(args.end(), {"--max-size", "100000"});
    }
    // For orientations 1 to 4 the width of 24 bounds the stored 96, a scale of 0.25. For 5 to 8 it
    // bounds the stored 48, a scale of 0.5. Applying it to the stored width in both cases would
    // give 24 x 12 for the turned ones.
    args.insert(args.end(), {"--max-width", "24", "a.jpg"});
    const auto r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    bool accepted = false;
    // Read whole instead of through readPicture, because the metadata is needed below.
    const formats::Picture out =
        formats::byPath(dir.file("a.jpg"))->read(dir.file("a.jpg"), &accepted);
    const bool turned = c.orientation >= 5;
    // Shown 24 x 12 (stored the same), or shown 24 x 48, stored 48 x 24.
    EXPECT_EQ(out.bitmap.Width(), turned ? 48 : 24) << r.out;
    EXPECT_EQ(out.bitmap.Height(), turned ? 24 : 12) << r.out;
    // The pixels stay unturned, so losing the tag or setting it to 1 would leave orientations 2 to
    // 8 shown the wrong way.
    EXPECT_EQ(formats::exifOrientation(out.metadata.exif), c.orientation);
}

// Pairs 3 modes with 8 orientations, 24 cases. The mode pointers may outlive this function because
// they point at string literals.
std::vector<TurnCase> turnCases() {
    std::vector<TurnCase> cases;
    for (const char* mode : {"quality", "ssim", "size"}) {
        for (int o = 1; o <= 8; ++o) {
            cases.push_back({o, mode});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Orientations, ResizeCliTurned, ::testing::ValuesIn(turnCases()),
                         [](const auto& p) {
                             // Names such as "ssim6": the mode alone would repeat eight times, and
                             // test names must be unique.
                             return std::string(p.param.mode) + std::to_string(p.param.orientation);
                         });

// The source a target search starts from: a photo 200 x 120 at quality 95.
std::vector<uint8_t> targetSource() {
    return encodeJpegBitmap(fixtures::photoLike(200, 120, 9), 95, false, false);
}

// Recomputes the search's claim from outside: it builds the same reference, measures the saved
// file against it, then checks that one quality step lower falls short.
TEST(ResizeCliTarget, TheSsimIsReachedAgainstTheFittedPicture) {
    const TempDir dir;
    const std::vector<uint8_t> source = targetSource();
    fixtures::writeBytes(dir.file("a.jpg"), source);
    const auto r =
        run({"save", "--target-ssim", "0.95", "--max-width", "100", "a.jpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // m keeps iterators into r.out, so r has to stay alive and unchanged for as long as m[1] and
    // m[2] are read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("quality (\\d+), SSIM ([0-9.]+)"))) << r.out;
    const int quality = std::stoi(m[1]);
    // The reference is the stored picture fitted as save fits it.
    TJPEGImage original;
    original.LoadFromBytes(source);
    // The reference starts from the decoded JPEG because save never sees the photo it was made
    // from. The 0 leaves the height unbounded: 200 x 120 scaled by 100 / 200 is 100 x 60. The
    // source comes from memory, as the run has already replaced the file.
    const TBitmap fitted = resize::fitInside(original.Bitmap(), {100, 0});
    ASSERT_EQ(fitted.Width(), 100);
    const TBitmap saved = readPicture(dir.file("a.jpg"));
    ASSERT_EQ(saved.Width(), 100);
    ASSERT_EQ(saved.Height(), 60);
    const double reached = metrics::ssim(fitted, saved);
    EXPECT_GE(reached, 0.95);
    // The tolerance leaves room for the digits that the printed figure drops.
    EXPECT_NEAR(reached, std::stod(m[2]), 1e-4);
    // The lowest quality that reaches it: one step down misses.
    if (quality > 1) {
        TJPEGImage below;
        // Encodes the fitted picture, not the source, so that quality is the one thing that
        // differs from the saved file.
        below.LoadFromBytes(encodeJpegBitmap(fitted, quality - 1, false, false));
        EXPECT_LT(metrics::ssim(fitted, below.Bitmap()), 0.95);
    }
}

// The height decides: 30 / 120 = 0.25, and 200 * 0.25 = 50.
TEST(ResizeCliTarget, AFileWithinTheSizeIsStillFitted) {
    const TempDir dir;
    const std::vector<uint8_t> source = targetSource();
    fixtures::writeBytes(dir.file("a.jpg"), source);
    // Within the size already: without the box it would be kept as it is.
    const std::string limit = std::to_string(source.size() + 1000);
    const auto r = run({"save", "--max-size", limit, "--max-height", "30", "a.jpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const TBitmap saved = readPicture(dir.file("a.jpg"));
    EXPECT_EQ(saved.Width(), 50);
    EXPECT_EQ(saved.Height(), 30);
    EXPECT_LE(fixtures::readBytes(dir.file("a.jpg")).size(), source.size());
}

// A limit that cannot be met is an outcome and not an error: the status is 0, the reason is on
// standard output and the file keeps its bytes, at its old size and not fitted.
TEST(ResizeCliTarget, ASizeTooSmallForTheFittedPictureKeepsTheFile) {
    const TempDir dir;
    const std::vector<uint8_t> source = targetSource();
    fixtures::writeBytes(dir.file("a.jpg"), source);
    const auto r = run({"save", "--max-size", "300", "--max-width", "100", "a.jpg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("does not fit in 300 Byte"), std::string::npos) << r.out;
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), source);
}

// A dry run tells the size the save then writes, fitted and by each encoder.
class ResizeCliDryRun : public ::testing::TestWithParam<std::vector<std::string>> {};

// The dry run must come first, because the real run replaces the file that both start from.
TEST_P(ResizeCliDryRun, TellsTheSizeTheSaveWrites) {
    const TempDir dir;
    const std::vector<uint8_t> source = targetSource();
    fixtures::writeBytes(dir.file("a.jpg"), source);
    std::vector<std::string> args{"save", "--quality", "70", "--max-width", "90"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    args.push_back("a.jpg");
    std::vector<std::string> dry = args;
    // Goes in at index 1, behind the command word, which has to stay first.
    dry.insert(dry.begin() + 1, "--dry-run");
    const auto told = run(dry, dir.path());
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), source);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(told.out, m, std::regex("would write about (\\d+) Byte")))
        << told.out;
    const auto done = run(args, dir.path());
    ASSERT_EQ(done.status, 0) << done.err;
    // The message says "about", yet the sizes must be equal to the byte: the estimate has to fit
    // the picture and pick the encoder just as the save does.
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")).size(), std::stoull(m[1]));
    EXPECT_EQ(readPicture(dir.file("a.jpg")).Width(), 90);
}

INSTANTIATE_TEST_SUITE_P(Encoders, ResizeCliDryRun,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--standard-huffman"},
                                           std::vector<std::string>{"--smallest"}),
                         [](const auto& p) {
                             // Takes five letters after the two dashes: "--standard-huffman"
                             // becomes "stand" and "--smallest" becomes "small". Hyphens are not
                             // allowed in test names, and a new row needs five letters that differ
                             // from these.
                             return p.param.empty() ? std::string("default")
                                                    : p.param[0].substr(2, 5);
                         });

// A box the picture fits changes nothing: the save keeps what it keeps without it.
struct FitsCase {
    // args stops before the box and the file, which the test adds itself.
    const char* name;
    std::vector<std::string> args;
    const char* kept;  // the reason told
};
void PrintTo(const FitsCase& c, std::ostream* os) {
    *os << c.name;
}

class ResizeCliFits : public ::testing::TestWithParam<FitsCase> {};

// Both rounds can use one file because a pass leaves its bytes as they were. The first round shows
// the reason that is given without a box, and the second demands the same with one.
TEST_P(ResizeCliFits, KeepsTheFileAsWithoutTheBox) {
    const FitsCase& c = GetParam();
    const TempDir dir;
    const std::vector<uint8_t> source =
        encodeJpegBitmap(fixtures::photoLike(120, 80, 4), 60, false, false);
    fixtures::writeBytes(dir.file("a.jpg"), source);
    for (const bool box : {false, true}) {
        std::vector<std::string> args = c.args;
        if (box) {
            // The width of 120 equals the picture's and 500 is above its 80, so touching the box
            // counts as fitting.
            args.insert(args.end(), {"--max-width", "120", "--max-height", "500"});
        }
        args.push_back("a.jpg");
        const auto r = run(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.kept), std::string::npos) << (box ? "box: " : "") << r.out;
        EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), source) << (box ? "box" : "");
    }
}

// The source has quality 60. Asking for 80 could not bring back detail that is already gone, so
// the file is kept, and the dry run says the same in its own words.
INSTANTIATE_TEST_SUITE_P(
    Kept, ResizeCliFits,
    ::testing::Values(
        FitsCase{"atQuality", {"save", "--quality", "80"}, "kept: already at quality 60"},
        FitsCase{"dryRunAtQuality",
                 {"save", "--dry-run", "--quality", "80"},
                 "would keep: already at quality 60"},
        FitsCase{"withinSize", {"save", "--max-size", "1000000"}, "kept: already within"}),
    [](const auto& p) { return std::string(p.param.name); });

// Debian's interpreter, where python3-pil and python3-skimage install.
constexpr const char* kPython = "/usr/bin/python3";

// Returns the SSIM that the script prints, or -1 if the pipe does not open, nothing is printed or
// the script exits with an error. -1 is below the caller's threshold, so a missing Python package
// fails the test instead of passing it.
double pillowSsim(const std::string& source, const std::string& ours) {
    // popen hands the line to a shell. The single quotes hold paths with spaces together, so the
    // paths themselves must not contain a single quote. LUMAQ_SOURCE_DIR is a string literal that
    // the compiler joins to its neighbours.
    const std::string command = std::string(kPython) +
                                " '" LUMAQ_SOURCE_DIR "/tests/cli/oracles/lanczos_ssim.py' '" +
                                source + "' '" + ours + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char line[64] = {};
    // The result is kept, not acted on, because pclose has to run in either case to end the pipe
    // and collect the exit status.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // The && is evaluated before the ?:, so stod sees the line only after a status of 0 and a
    // successful read.
    return ::pclose(pipe) == 0 && read ? std::stod(line) : -1;
}

// 640 / 197 is about 3.25, not a whole number, so the filter's weights shift from pixel to pixel,
// which a plain halving would not test.
TEST(ResizeCliQuality, CloseToPillowsLanczos) {
    const TempDir dir;
    fixtures::photoLike(640, 480, 11).SaveToFile(dir.file("a.bmp"));
    const auto r = run({"convert", "--to", "png", "--max-width", "197", "a.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const double ssim = pillowSsim(dir.file("a.bmp"), dir.file("a.png"));
    EXPECT_GE(ssim, 0.97);
}

}  // namespace
}  // namespace lumaq
