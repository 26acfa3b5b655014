// File names with control characters: plain text shows them escaped, so a name cannot write to
// the terminal or fake a line; --json keeps their exact bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/report.h"
#include "clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

// One row feeds bytes to cli::shown and expects exactly shown back. Both are std::string because a
// row may hold a NUL, where a C string would end.
struct ShownCase {
    std::string bytes;
    std::string shown;
};

// GoogleTest finds this by its name and parameter types when it prints a parameter. It writes
// shown rather than bytes, so a failing row does not send its own escape sequences to the
// terminal.
void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.shown;
}

class Shown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(Shown, EscapesEveryControlAndNothingElse) {
    EXPECT_EQ(cli::shown(GetParam().bytes), GetParam().shown);
}

// The NUL row gives its length, 5, or the string would stop after "nul". The C1 row splits its
// literal because a hex escape takes as many digits as follow: joined, \x9b would swallow the
// "31". The last row passes a backslash through unchanged, so the shown form is for reading and
// cannot be turned back into the bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, Shown,
    ::testing::Values(ShownCase{"plain name.jpg", "plain name.jpg"},
                      ShownCase{"\x1b[2J\x1b]0;title\x07.jpg", R"(\x1b[2J\x1b]0;title\x07.jpg)"},
                      ShownCase{"two\nlines\ttab\rcr", R"(two\nlines\ttab\rcr)"},
                      ShownCase{std::string("nul\0\x7f", 5), R"(nul\x00\x7f)"},
                      // CSI as a UTF-8 C1 control; other UTF-8 and stray bytes pass.
                      ShownCase{"a\xc2\x9b"
                                "31mb",
                                R"(a\xc2\x9b31mb)"},
                      ShownCase{"圖像 é\xc2\xa0.jpg", "圖像 é\xc2\xa0.jpg"},
                      ShownCase{"caf\xe9\xc2", "caf\xe9\xc2"},
                      ShownCase{R"(back\slash)", R"(back\slash)"}));

// A photo whose name moves the cursor, colours the text and breaks the line.
const std::string kName = "evil\x1b[31m\nfake: 1 -> 2 Byte\r.jpg";
// A raw string, so the backslashes here are real characters. It has to follow each change to
// kName.
const std::string kShown = R"(evil\x1b[31m\nfake: 1 -> 2 Byte\r.jpg)";

// A newline is let through because ordinary output has line ends; a newline that comes from a name
// is caught by counting lines instead.
bool hasControl(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xE5 is -27 and would pass for a control
        // below 0x20. The cast makes it 229.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ControlNames, PlainTextShowsThemEscaped) {
    const TempDir dir;
    fixtures::writeBytes(dir.file(kName),
                         encodeJpegBitmap(fixtures::photoLike(64, 48, 5), 95, false, false));
    // The folder's path goes through cli::shown too, as the program prints the full path.
    const std::string shownPath = cli::shown(dir.path()) + "/" + kShown;

    const clirun::Run preview = clirun::run({"preview", "--metrics", kName}, dir.path());
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_FALSE(hasControl(preview.out)) << preview.out;
    // A raw newline from the name would push the count above 3.
    EXPECT_EQ(lines(preview.out), 3u) << preview.out;
    EXPECT_NE(preview.out.find("原圖像" + shownPath + ","), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find(shownPath + ": PSNR"), std::string::npos) << preview.out;

    const clirun::Run convert = clirun::run({"convert", "--to", "bmp", kName}, dir.path());
    EXPECT_EQ(convert.status, 0) << convert.err;
    EXPECT_FALSE(hasControl(convert.out)) << convert.out;
    // rfind with position 0 can match at the start alone, so this asks whether the output begins
    // with the path.
    EXPECT_EQ(convert.out.rfind(shownPath + " -> ", 0), 0u) << convert.out;

    const clirun::Run save = clirun::run({"save", "--quality", "40", kName}, dir.path());
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_FALSE(hasControl(save.out)) << save.out;
    EXPECT_EQ(save.out.rfind(shownPath + ": ", 0), 0u) << save.out;
    EXPECT_EQ(lines(save.out), 2u) << "the file's line and the summary: " << save.out;

    // The error of a name that is not there, on standard error.
    const clirun::Run missing =
        clirun::run({"save", "--quality", "40", "gone\x1b[2J.jpg"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(hasControl(missing.err)) << missing.err;
    // A missing file is told by the name as it was given, without the folder in front.
    EXPECT_EQ(missing.err.rfind(R"(lumaq-cli: gone\x1b[2J.jpg: )", 0), 0u) << missing.err;
}

TEST(ControlNames, JsonKeepsTheExactBytes) {
    const TempDir dir;
    fixtures::writeBytes(dir.file(kName),
                         encodeJpegBitmap(fixtures::photoLike(64, 48, 5), 95, false, false));
    // The expected text is made by cli::jsonString itself, so this test shows which path is
    // printed and in which form, not that the JSON escaping is right.
    const std::string file = "\"file\": " + cli::jsonString(dir.file(kName));
    const clirun::Run preview = clirun::run({"preview", "--json", kName}, dir.path());
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find(file), std::string::npos) << preview.out;
    const clirun::Run save = clirun::run({"save", "--quality", "40", "--json", kName}, dir.path());
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_NE(save.out.find(file), std::string::npos) << save.out;
    // With --json the summary is not on standard output: one line here against two in plain text.
    EXPECT_EQ(lines(save.out), 1u);
}

}  // namespace
}  // namespace lumaq
