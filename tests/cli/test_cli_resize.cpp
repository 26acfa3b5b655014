// --max-width and --max-height: save and convert fit the picture inside the box.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using clirun::run;

TBitmap readPicture(const std::string& path) {
    bool accepted = false;
    return formats::byPath(path)->read(path, &accepted).bitmap;
}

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

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ResizeCliRefuses : public ::testing::TestWithParam<BadCase> {};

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
        BadCase{"target",
                {"save", "--target-ssim", "0.9", "--max-width", "10"},
                "exclude --target-ssim"}),
    [](const auto& p) { return std::string(p.param.name); });

// Debian's interpreter, where python3-pil and python3-skimage install.
constexpr const char* kPython = "/usr/bin/python3";

double pillowSsim(const std::string& source, const std::string& ours) {
    const std::string command = std::string(kPython) +
                                " '" LUMAQ_SOURCE_DIR "/tests/cli/oracles/lanczos_ssim.py' '" +
                                source + "' '" + ours + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    return ::pclose(pipe) == 0 && read ? std::stod(line) : -1;
}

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
