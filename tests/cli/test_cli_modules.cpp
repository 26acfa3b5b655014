// The command line's JSON lines and file lists, on the names scripts meet: quotes, control
// characters, newlines, Chinese, and bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/filelist.h"
#include "cli/json.h"
#include "tempdir.h"

namespace lumaq::cli {
namespace {

struct JsonCase {
    std::string bytes;
    std::string json;
};

class JsonStringOf : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringOf, IsItsEscapedForm) {
    EXPECT_EQ(jsonString(GetParam().bytes), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonStringOf,
    ::testing::Values(JsonCase{"plain.jpg", R"("plain.jpg")"},
                      JsonCase{R"(a "b" \c)", R"("a \"b\" \\c")"},
                      JsonCase{"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
                      JsonCase{std::string("nul\0x\x01\x1f\x7f", 8),
                               R"("nul\u0000x\u0001\u001f\u007f")"},
                      JsonCase{"圖像 €𝄞.jpg", "\"圖像 €𝄞.jpg\""},
                      // Latin-1 bytes, a lone continuation byte, a cut sequence at the end.
                      JsonCase{"caf\xe9.jpg", R"("caf\udce9.jpg")"},
                      JsonCase{"\x80x\xe5\x9c", R"("\udc80x\udce5\udc9c")"},
                      // Overlong "/", an encoded surrogate, and a code point past U+10FFFF.
                      JsonCase{"\xc0\xaf", R"("\udcc0\udcaf")"},
                      JsonCase{"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
                      JsonCase{"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"}));

TEST(JsonObject, LinesHoldTheirFieldsInOrder) {
    JsonObject o;
    o.text("file", "/p/a.jpg").integer("bytes", 1234567890123).number("ratio", 0.1).null("why");
    EXPECT_EQ(o.line(), R"({"file": "/p/a.jpg", "bytes": 1234567890123, "ratio": 0.1, "why": null})"
                        "\n");
    // Ratios come out in their shortest exact form, and a ratio of nothing is null.
    EXPECT_EQ(JsonObject().number("r", 2.0 / 3).line(), "{\"r\": 0.6666666666666666}\n");
    EXPECT_EQ(JsonObject().number("r", 1).line(), "{\"r\": 1}\n");
    EXPECT_EQ(JsonObject().number("r", std::numeric_limits<double>::quiet_NaN()).line(),
              "{\"r\": null}\n");
    EXPECT_EQ(JsonObject().line(), "{}\n");
}

TEST(FileList, NamesAreTakenWhole) {
    std::istringstream lines("a.jpg\nwith space.jpg\n\n'quoted' \"too\".jpg\nlast");
    EXPECT_EQ(readNames(lines, false), (std::vector<std::string>{"a.jpg", "with space.jpg",
                                                                 "'quoted' \"too\".jpg", "last"}));
    std::istringstream nul(std::string("new\nline.jpg\0\0b.jpg\0", 20));
    EXPECT_EQ(readNames(nul, true), (std::vector<std::string>{"new\nline.jpg", "b.jpg"}));
}

TEST(FileList, ListsAreReadFromFilesAndErrorsNameThem) {
    TempDir dir;
    std::ofstream(dir.file("list"), std::ios::binary) << std::string("x.jpg\0y z.jpg\0", 14);
    EXPECT_EQ(readNamesFrom(dir.file("list"), true),
              (std::vector<std::string>{"x.jpg", "y z.jpg"}));
    try {
        readNamesFrom(dir.file("missing"), false);
        FAIL() << "no error for a missing list";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("missing")), std::string::npos);
    }
    EXPECT_THROW(readNamesFrom(dir.path(), false), std::runtime_error);
}

}  // namespace
}  // namespace lumaq::cli
