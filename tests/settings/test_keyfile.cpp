// The settings file's text: escapes, names ignoring case, lines kept in place, and lines that
// cannot be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "paramnames.h"
#include "settings/keyfile.h"

namespace lumaq::keyfile {
namespace {

// The backslashes are doubled for C++ and single in the file. The tests write the header in this
// spelling or in mixed case, and both must match.
constexpr const char* kGroup = "software\\quobel\\lumaq2.0";

// Starts from a fresh KeyFile each time, so what a test reads back comes from the text alone.
KeyFile parsed(std::string_view text) {
    KeyFile file(kGroup);
    file.parse(text);
    return file;
}

class ValueRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(ValueRoundTrip, SurvivesWritingAndReading) {
    KeyFile file(kGroup);
    file.setValue("initdirectory", GetParam());
    const std::string text = file.text();
    // A second object reads the text, so the value cannot simply be remembered from setValue.
    const KeyFile again = parsed(text);
    EXPECT_EQ(again.unreadable(), 0u) << text;
    EXPECT_EQ(again.value("initdirectory"), GetParam()) << text;
    // One line per value, whatever it holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// Leading blanks, '#', '[' and '=' each mean something elsewhere in the syntax. A backslash
// followed by s must be written with its backslash doubled, or it would come back as a space.
INSTANTIATE_TEST_SUITE_P(Values, ValueRoundTrip,
                         ::testing::Values("", " leading", "   three", "\tlead tab", "trailing  ",
                                           "a\nb\r\nc", "tab\there", "back\\slash\\",
                                           "\\s not an escape", "中文 路徑/圖片", "=x=y",
                                           "#not a comment", "[not a group]", "C:\\photos\\"),
                         paramnames::ByValue{});

TEST(KeyFileEscapes, WrittenAndReadAsTheKeyFileSyntaxHasThem) {
    // The leading space becomes \s because the reader skips blanks after '='. The inner one needs
    // no escape and stays as it is.
    EXPECT_EQ(escape(" a b\\c\n\t\r"), "\\sa b\\\\c\\n\\t\\r");
    EXPECT_EQ(unescape("\\sa\\s\\n\\t\\r\\\\"), " a \n\t\r\\");
    // A backslash before anything else stands for itself, as in a path typed by hand.
    EXPECT_EQ(unescape("C:\\photos\\"), "C:\\photos\\");
    // Here the last backslash has nothing after it; it is kept, and the reader must not look
    // beyond the end.
    EXPECT_EQ(unescape("\\q\\"), "\\q\\");
}

TEST(KeyFileNames, MatchIgnoringAsciiCaseAndKeepTheirSpelling) {
    KeyFile file = parsed("[SOFTWARE\\Quobel\\Lumaq2.0]\nOnlyView = yes\nPATH1=  /a\n");
    EXPECT_EQ(file.value("onlyview"), "yes");
    EXPECT_EQ(file.value("path1"), "/a");
    EXPECT_EQ(file.value("passneeded"), std::nullopt);
    file.setValue("onlyview", "no");
    // The rewritten line keeps its name's spelling but loses the blanks around '='. PATH1 was not
    // set, so its line stays exactly as it was, blanks included.
    EXPECT_EQ(file.text(), "[SOFTWARE\\Quobel\\Lumaq2.0]\nOnlyView=no\nPATH1=  /a\n");
    // Only ASCII letters fold.
    EXPECT_TRUE(equalsIgnoringAsciiCase("pAtH12", "PaTh12"));
    // These are the UTF-8 forms of a capital and a small a-umlaut. Their last bytes differ by
    // 0x20, just like ASCII letters, so folding by that bit alone would wrongly match them.
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
}

TEST(KeyFileNames, LastOfSeveralLinesCountsAndIsTheOneWritten) {
    KeyFile file = parsed("[software\\quobel\\lumaq2.0]\nslidedelay=2\nSlideDelay=3\n");
    EXPECT_EQ(file.value("slidedelay"), "3");
    // The write must go to the line that reading uses: had it changed the first one, value() would
    // still return 3.
    file.setValue("slidedelay", "4");
    EXPECT_EQ(file.text(), "[software\\quobel\\lumaq2.0]\nslidedelay=2\nSlideDelay=4\n");
}

TEST(KeyFileLines, EverythingNotOursIsKeptInOrder) {
    const std::string text =
        "# written by hand\n"
        "\n"
        "[other]\n"
        "onlyview=other group's\n"
        "\n"
        "[software\\quobel\\lumaq2.0]\n"
        "# mine\n"
        "futurevalue=kept\n"
        "onlyview=yes\n"
        "   \n"
        "[later]\n"
        "x=1\n";
    KeyFile file = parsed(text);
    EXPECT_EQ(file.value("onlyview"), "yes");
    EXPECT_EQ(file.value("x"), std::nullopt);
    // Without a change the text comes back byte for byte, comments and blank lines included.
    EXPECT_EQ(file.text(), text);
    file.setValue("onlyview", "no");
    // A new name goes after the last line with content in its group, so the blank line stays
    // between this group and [later].
    file.setValue("slidedelay", "3");
    EXPECT_EQ(file.text(),
              "# written by hand\n"
              "\n"
              "[other]\n"
              "onlyview=other group's\n"
              "\n"
              "[software\\quobel\\lumaq2.0]\n"
              "# mine\n"
              "futurevalue=kept\n"
              "onlyview=no\n"
              "slidedelay=3\n"
              "   \n"
              "[later]\n"
              "x=1\n");
}

TEST(KeyFileLines, MissingGroupIsAddedAtTheEnd) {
    // The text ends without a newline; one has to be added, or the new header would run on from
    // "a=1".
    KeyFile file = parsed("[other]\na=1");
    file.setValue("onlyview", "no");
    file.setValue("path1", "/home");
    EXPECT_EQ(file.text(),
              "[other]\na=1\n\n[software\\quobel\\lumaq2.0]\nonlyview=no\npath1=/home\n");
    KeyFile empty(kGroup);
    empty.setValue("a", "b");
    // With nothing before it, the group gets no blank line in front.
    EXPECT_EQ(empty.text(), "[software\\quobel\\lumaq2.0]\na=b\n");
}

TEST(KeyFileLines, WindowsLineEndsAndAByteOrderMarkAreRead) {
    // A mark left in place would become part of the first line and hide the header; a '\r' left in
    // place would end up in the value.
    const KeyFile file = parsed("\xEF\xBB\xBF[software\\quobel\\lumaq2.0]\r\nonlyview=yes\r\n");
    EXPECT_EQ(file.unreadable(), 0u);
    EXPECT_EQ(file.value("onlyview"), "yes");
}

TEST(KeyFileValues, TextThatIsNotTextIsRefused) {
    KeyFile file(kGroup);
    // The length is given because a string built from the bare literal would stop at the NUL.
    EXPECT_THROW(file.setValue("path1", std::string("a\0b", 3)), EValueError);
    EXPECT_THROW(file.setValue("path1", "bad \xff utf-8"), EValueError);
    EXPECT_THROW(file.setValue("path1", "\x1b[31m"), EValueError);
    // The reader ends a name at the first '=', so this would come back as the name "a" with the
    // value "b=x".
    EXPECT_THROW(file.setValue("a=b", "x"), EValueError);
    EXPECT_THROW(file.setValue("", "x"), EValueError);
    // Escaping may lengthen a value past what the reader takes; such a line is never written.
    EXPECT_THROW(file.setValue("path1", std::string(kMaxLineBytes / 2, '\\')), EValueError);
    // A refused value leaves no trace, not even the group header.
    EXPECT_EQ(file.text(), "");
}

struct Damage {
    const char* what;
    std::string line;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.what << " " << testing::PrintToString(c.line);
}

class DamagedLine : public ::testing::TestWithParam<Damage> {};

// The damaged line sits between two good values; both are still read, the line is left out of
// the reading and of the text written.
TEST_P(DamagedLine, IsLeftOutAndTheRestIsRead) {
    const std::string text =
        "[software\\quobel\\lumaq2.0]\nonlyview=yes\n" + GetParam().line + "\nslidedelay=3\n";
    KeyFile file = parsed(text);
    // The count tells a caller that something was dropped, since neither the values nor the
    // written text show it.
    EXPECT_EQ(file.unreadable(), 1u);
    EXPECT_EQ(file.value("onlyview"), "yes");
    EXPECT_EQ(file.value("slidedelay"), "3");
    EXPECT_EQ(file.value("password"), std::nullopt);
    EXPECT_EQ(file.text(), "[software\\quobel\\lumaq2.0]\nonlyview=yes\nslidedelay=3\n");
}

// The UTF-8 cases fail for different reasons: a two-byte form of '/', the surrogate U+D800, a
// three-byte character without its last byte, and U+110000, one past the end of Unicode. A check
// of lead bytes alone would not catch them.
INSTANTIATE_TEST_SUITE_P(
    Lines, DamagedLine,
    ::testing::Values(Damage{"NoEquals", "password"}, Damage{"EmptyName", " =secret"},
                      Damage{"Nul", std::string("password=a\0b", 11)},
                      Damage{"Control", "password=\x01"}, Damage{"Delete", "password=\x7f"},
                      Damage{"Latin1", "password=caf\xe9"}, Damage{"Overlong", "password=\xc0\xaf"},
                      Damage{"Surrogate", "password=\xed\xa0\x80"},
                      Damage{"Truncated", "password=\xe4\xb8"},
                      Damage{"AboveUnicode", "password=\xf4\x90\x80\x80"},
                      Damage{"TooLong", "password=" + std::string(kMaxLineBytes, 'x')}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST(KeyFileLimits, LineOfExactlyTheLimitIsRead) {
    // "password=" takes 9 bytes, so the line is exactly kMaxLineBytes long, its newline not
    // counted.
    const std::string value(kMaxLineBytes - 9, 'x');
    const KeyFile file = parsed("[software\\quobel\\lumaq2.0]\npassword=" + value + "\n");
    EXPECT_EQ(file.unreadable(), 0u);
    EXPECT_EQ(file.value("password"), value);
}

TEST(KeyFileLimits, TextBeyondOneMebibyteIsLeftOut) {
    std::string text = "[software\\quobel\\lumaq2.0]\nonlyview=yes\n";
    // Comment lines up to 5 bytes before the limit, so the next line crosses it.
    while (text.size() + 2000 < kMaxFileBytes) {
        text += "#" + std::string(998, 'p') + "\n";
    }
    text += "#" + std::string(kMaxFileBytes - 5 - text.size() - 2, 'p') + "\n";
    ASSERT_EQ(text.size(), kMaxFileBytes - 5);
    // This line starts 5 bytes before the limit and crosses it, so it is dropped whole and not
    // read as "slide".
    text += "slidedelay=3\n";
    text += "password=x\n";
    const KeyFile file = parsed(text);
    // All the text left out counts once, although it holds two lines.
    EXPECT_EQ(file.unreadable(), 1u);
    EXPECT_EQ(file.value("onlyview"), "yes");
    EXPECT_EQ(file.value("slidedelay"), std::nullopt);
    EXPECT_EQ(file.value("password"), std::nullopt);
    // What is written back fits the limit, so it can be read again without losing more.
    EXPECT_LE(file.text().size(), kMaxFileBytes);
}

}  // namespace
}  // namespace lumaq::keyfile
