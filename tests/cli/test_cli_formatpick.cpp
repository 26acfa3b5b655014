// lumaq-cli preview --formats: one row per format, its quality, bytes and SSIM, in text and
// in JSON; bad lists are usage errors.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "compress/core/formatpick.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using clirun::linesOf;
using clirun::run;

// One run asks for three formats, so the test pins three things together: one JSON object per
// line, rows in the order of the list, and a byte count that encodeAt reproduces from the same
// pixels.
TEST(FormatsCli, JsonRowsHaveExactlyTheFiveKeys) {
    const TempDir dir;
    const TBitmap picture = fixtures::photoLike(64, 48, 4);
    fixtures::writeBytes(dir.file("a.jpg"), encodeJpegBitmap(picture, 97, false, false));
    const auto r =
        run({"preview", "--json", "--formats", "jpeg,webp,avif", "--target-ssim", "0.93", "a.jpg"},
            dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = linesOf(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    // regex_match has to consume the whole row, so an added, missing or reordered key fails even
    // if the values are right. Groups 1 to 5 are file, format, quality, bytes and SSIM.
    const std::regex shape(
        R"re(\{"file": "([^"]+)", "format": "(jpeg|webp|avif)", "quality": ([0-9]+), )re"
        R"re("bytes": ([0-9]+), "ssim": ([-0-9.e]+)\})re");
    const char* order[] = {"jpeg", "webp", "avif"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rows[i], m, shape)) << rows[i];
        EXPECT_EQ(m[1], dir.file("a.jpg"));
        EXPECT_EQ(m[2], order[i]);
        EXPECT_GE(std::stod(m[5]), 0.93);
    }
    // The JPEG row's bytes are those of the source's pixels encoded at its quality.
    TJPEGImage source;
    // The pixels are decoded from the file again because JPEG is lossy even at 97: encoding
    // `picture` itself could give another size than encoding what the command read.
    source.LoadFromFile(dir.file("a.jpg"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rows[0], m, shape));
    EXPECT_EQ(
        std::stoull(m[4]),
        formatpick::encodeAt(formats::FormatId::Jpeg, source.Bitmap(), std::stoi(m[3])).size());
}

TEST(FormatsCli, TextRowsAndATargetNotReached) {
    const TempDir dir;
    // The hex escape ends at the dot, so the name holds the single control byte 0x01, which is
    // legal in a file name but must not reach the terminal raw.
    const std::string name = "a\x01.jpg";
    fixtures::writeBytes(dir.file(name),
                         encodeJpegBitmap(fixtures::photoLike(64, 48, 6), 95, false, false));
    const auto r = run({"preview", "--formats", "webp,jpeg", name}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = linesOf(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(r.out.find('\x01'), std::string::npos) << "the name is shown escaped";
    // No target is given here, so the default search has to end at 0.95 or above: 0.9512 matches,
    // 0.9499 does not. Row 0 is WebP because the list names it first.
    EXPECT_TRUE(std::regex_search(rows[0], std::regex(R"re(: WebP quality [0-9]+, [0-9]+ Byte, )re"
                                                      R"re(SSIM 0\.9[5-9][0-9]*$)re")))
        << rows[0];
    EXPECT_TRUE(std::regex_search(rows[1], std::regex(R"re(: JPEG quality [0-9]+, )re")))
        << rows[1];

    // A target of exactly 1 is out of reach for this lossy encoding. That is a result and not a
    // failure: the status stays 0, and the quality is null in JSON and a sentence in text.
    const auto json =
        run({"preview", "--json", "--formats", "jpeg", "--target-ssim", "1", name}, dir.path());
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"quality\": null"), std::string::npos) << json.out;
    const auto text = run({"preview", "--formats", "jpeg", "--target-ssim", "1", name}, dir.path());
    EXPECT_NE(text.out.find("JPEG SSIM 1.000000 not reached even at quality 100: "),
              std::string::npos)
        << text.out;
}

struct BadCase {
    std::vector<std::string> args;
    int status;
    const char* message;
};

// GoogleTest finds this overload by argument lookup and uses it to describe a failing case. The
// brackets make an empty argument visible as [].
void PrintTo(const BadCase& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << "[" << a << "] ";
    }
}

class FormatsCliBad : public ::testing::TestWithParam<BadCase> {};

// Each case gets all three files and names the one it needs. The message must be on standard error
// and standard output must stay empty, so a script never reads half a result.
TEST_P(FormatsCliBad, RefusedWithAClearMessage) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"),
                         encodeJpegBitmap(fixtures::photoLike(64, 48, 2), 90, false, false));
    fixtures::writeBytes(dir.file("bad.jpg"), {'n', 'o', 't'});
    fixtures::writeBytes(dir.file("tiny.jpg"),
                         encodeJpegBitmap(fixtures::photoLike(6, 6, 2), 90, false, false));
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = run(args, dir.path());
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Status 2 stands for a refused command line, 1 for a picture that cannot be previewed. The 6 by 6
// picture is a valid JPEG and still ends with 1, naming the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatsCliBad,
    ::testing::Values(
        BadCase{{"--formats", "jpeg,gif", "a.jpg"}, 2, "not a format with a quality: 'gif'"},
        BadCase{{"--formats", "", "a.jpg"}, 2, "--formats"},
        BadCase{{"--formats", "jpeg", "--target-ssim", "1.5", "a.jpg"}, 2, "--target-ssim"},
        BadCase{{"--target-ssim", "0.9", "a.jpg"}, 2, "goes with --formats"},
        BadCase{{"--formats", "jpeg", "--quality", "50", "a.jpg"}, 2, "--formats excludes"},
        BadCase{{"--formats", "webp", "bad.jpg"}, 1, "bad.jpg"},
        BadCase{{"--formats", "webp", "tiny.jpg"}, 1, "tiny.jpg"}));

}  // namespace
}  // namespace lumaq
