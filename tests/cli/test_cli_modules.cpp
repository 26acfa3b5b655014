// The command line's JSON lines and file lists, on the names scripts meet: quotes, control
// characters, newlines, Chinese, and bytes that are not UTF-8.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/filelist.h"
#include "cli/json.h"
#include "cli/report.h"
#include "support/tempdir.h"

namespace lumaq::cli {
namespace {

// Pins down the exact text that scripts get from the command line and the file lists it takes from
// them. Pairs of raw bytes and expected JSON run through jsonString. Further tests build objects,
// file results and tallies and compare the lines made from them, so field order, spacing and
// number form all count. The list tests go the other way, from bytes in a stream or file to names,
// and the last test checks the terminal codes of the progress line.
struct JsonCase {
    std::string bytes;
    std::string json;
};

// GoogleTest finds this by argument type and uses it to print a case, so a failure shows the
// escaped form rather than raw control bytes.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.json;
}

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
    // JSON has no form for NaN, so it must come out as null for the line to stay parseable.
    EXPECT_EQ(JsonObject().number("r", std::numeric_limits<double>::quiet_NaN()).line(),
              "{\"r\": null}\n");
    EXPECT_EQ(JsonObject().line(), "{}\n");
}

TEST(FileList, NamesAreTakenWhole) {
    // Only the newline separates names: spaces and quotes belong to them, the blank line gives no
    // name, and the last name counts without a newline after it.
    std::istringstream lines("a.jpg\nwith space.jpg\n\n'quoted' \"too\".jpg\nlast");
    EXPECT_EQ(readNames(lines, false), (std::vector<std::string>{"a.jpg", "with space.jpg",
                                                                 "'quoted' \"too\".jpg", "last"}));
    // With NUL as the separator a newline is part of the name. The length of 20 takes in the
    // doubled NUL, which gives no empty name, and the closing one.
    std::istringstream nul(std::string("new\nline.jpg\0\0b.jpg\0", 20));
    EXPECT_EQ(readNames(nul, true), (std::vector<std::string>{"new\nline.jpg", "b.jpg"}));
}

TEST(FileList, ListsAreReadFromFilesAndErrorsNameThem) {
    TempDir dir;
    // The unnamed stream is closed at the end of this statement, so the list is on disk before it
    // is read.
    std::ofstream(dir.file("list"), std::ios::binary) << std::string("x.jpg\0y z.jpg\0", 14);
    EXPECT_EQ(readNamesFrom(dir.file("list"), true),
              (std::vector<std::string>{"x.jpg", "y z.jpg"}));
    try {
        readNamesFrom(dir.file("missing"), false);
        // Without this, a call that throws nothing would pass the test unnoticed.
        FAIL() << "no error for a missing list";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("missing")), std::string::npos);
    }
    // On Linux a folder can be opened for reading and fails only when it is read, so a check on
    // opening alone would not be enough.
    EXPECT_THROW(readNamesFrom(dir.path(), false), std::runtime_error);
}

TEST(Report, JsonLinesCarryOutcomeSizesAndReason) {
    // The fields are filled by position, so a member added in the middle of FileResult shifts the
    // values here. The ratio is new size over old, 250 / 1000 = 0.25, and an empty reason is
    // written as null.
    FileResult written{"/p/a.jpg", Outcome::Written, "", 1000, 250, 92, "", false, {}, {}, {}};
    EXPECT_EQ(saveJson(written),
              R"({"file": "/p/a.jpg", "outcome": "written", "bytes": 1000, "new_bytes": 250, )"
              R"("ratio": 0.25, "reason": null, "source_quality": 92})"
              "\n");
    FileResult kept{
        "/p/b.jpg", Outcome::Kept, "already at quality 60", 800, 800, 60, "", false, {}, {}, {}};
    EXPECT_EQ(saveJson(kept),
              R"({"file": "/p/b.jpg", "outcome": "kept", "bytes": 800, "new_bytes": 800, )"
              R"("ratio": 1, "reason": "already at quality 60", "source_quality": 60})"
              "\n");
    // A failed file has no new size, so both new_bytes and the ratio are null.
    FileResult failed{"/p/c.jpg", Outcome::Failed, "文件格式不对哟！", 3, {}, {}, "", false, {}, {},
                      {}};
    EXPECT_EQ(saveJson(failed),
              R"({"file": "/p/c.jpg", "outcome": "failed", "bytes": 3, "new_bytes": null, )"
              R"("ratio": null, "reason": "文件格式不对哟！", "source_quality": null})"
              "\n");
    // An old size of 0 would mean dividing by zero, so the ratio is null although a new size is
    // known.
    FileResult converted{"/p/d.bmp", Outcome::Written, "", 0, 90, {}, "/p/d.gif", true, {}, {}, {}};
    EXPECT_EQ(convertJson(converted),
              R"({"file": "/p/d.bmp", "outcome": "written", "bytes": 0, "new_bytes": 90, )"
              R"("ratio": null, "reason": null, "target": "/p/d.gif"})"
              "\n");
    // Quality and ssim appear only once they are set. The results above leave them empty and their
    // lines end without them.
    FileResult targeted{"/p/e.jpg", Outcome::Written, "", 1000, 400, {}, "", false, 57, 0.985, {}};
    EXPECT_EQ(saveJson(targeted),
              R"({"file": "/p/e.jpg", "outcome": "written", "bytes": 1000, "new_bytes": 400, )"
              R"("ratio": 0.4, "reason": null, "source_quality": null, "quality": 57, )"
              R"("ssim": 0.985})"
              "\n");
    targeted.encoder = Encoder::Smallest;
    EXPECT_THAT(saveJson(targeted), ::testing::EndsWith(R"("ssim": 0.985, "encoder": "smallest"})"
                                                        "\n"));
}

TEST(Report, TallyCountsEveryOutcomeAndTheSizesOfWhatWasWrittenOrKept) {
    Tally t;
    t.add({"a", Outcome::Written, "", 1000, 400, {}, "", false, {}, {}, {}});
    t.add({"b", Outcome::Kept, "already at quality 50", 300, 300, 50, "", false, {}, {}, {}});
    t.add({"c", Outcome::Skipped, "not a JPEG", 77, 77, {}, "", false, {}, {}, {}});
    t.add({"d", Outcome::Failed, "broken", 5, {}, {}, "", false, {}, {}, {}});
    t.add({"e", Outcome::Written, "", 200, 100, {}, "", false, {}, {}, {}});
    // Each result counts as done, but only written and kept ones add to the sizes: 1000 + 300 +
    // 200 = 1500 before and 400 + 300 + 100 = 800 after, so 700 saved. The 77 and 5 bytes of the
    // skipped and failed files stay out.
    EXPECT_EQ(t.done(), 5u);
    EXPECT_EQ(t.saved(), 700);
    EXPECT_EQ(t.summary(), "2 written, 1 kept, 1 skipped, 1 failed; 1500 -> 800 Byte");
    t.encoder = Encoder::Lossless;
    EXPECT_EQ(t.summary(), "2 written, 1 kept, 1 skipped, 1 failed; 1500 -> 800 Byte (lossless)");
}

TEST(Report, ProgressLineOnlyWhenEnabledAndAlwaysCleared) {
    Tally t;
    t.add({"a", Outcome::Written, "", 1000, 400, {}, "", false, {}, {}, {}});
    std::ostringstream off;
    ProgressLine quiet(off, false, 3);
    quiet.show(t);
    quiet.clear();
    EXPECT_EQ(off.str(), "");

    std::ostringstream on;
    ProgressLine line(on, true, 3);
    line.clear();
    EXPECT_EQ(on.str(), "") << "nothing to clear before the first draw";
    line.show(t);
    line.show(t);
    line.clear();
    line.clear();
    // Each draw goes back to the line start with \r and erases to its end with \x1b[K before
    // writing. The first clear erases once more, and the second adds nothing because the line is
    // already empty.
    EXPECT_EQ(on.str(),
              "\r\x1b[K1/3 files, 600 Byte saved\r\x1b[K1/3 files, 600 Byte saved\r\x1b[K");
}

}  // namespace
}  // namespace lumaq::cli
