// The command line's parser and help, made from one table of options.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace lumaq::cli {
namespace {

// holds looks just at the fields its row is about and leaves the rest of Options unchecked. name
// becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
};

// Prints the row's name, since a std::function has no readable form.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class Parses : public ::testing::TestWithParam<ParseCase> {};

// parse reports a refusal by throwing UsageError, so a row that is wrongly refused fails here
// through the exception and not through the predicate.
TEST_P(Parses, IntoTheOptions) {
    EXPECT_TRUE(GetParam().holds(parse(GetParam().args)));
}

// Short options can share one dash: "-0j2" sets nul, then j takes the rest, "2", as its value. In
// that row the "-" belongs to --files-from, so files stays empty, while a bare "-" elsewhere is a
// FILE. Sizes count in 1024s: "10K" is 10 * 1024 = 10240.
INSTANTIATE_TEST_SUITE_P(
    Args, Parses,
    ::testing::Values(
        ParseCase{"LongWithSpace",
                  {"save", "--quality", "40", "a.jpg"},
                  [](const Options& o) { return o.quality == 40 && o.files.size() == 1; }},
        ParseCase{"LongWithEquals",
                  {"save", "--quality=40", "--jobs=3", "a.jpg"},
                  [](const Options& o) { return o.quality == 40 && o.jobs == 3; }},
        ParseCase{"ShortJobsApart",
                  {"save", "--quality", "40", "-j", "5", "a.jpg"},
                  [](const Options& o) { return o.jobs == 5; }},
        ParseCase{"ShortJobsJoined",
                  {"convert", "--to", "gif", "-j7", "a.jpg"},
                  [](const Options& o) { return o.jobs == 7 && o.to == "gif"; }},
        ParseCase{"FlagsJoinedWithAValueLast",
                  {"save", "--quality", "40", "--files-from", "-", "-0j2"},
                  [](const Options& o) { return o.nul && o.jobs == 2 && o.files.empty(); }},
        ParseCase{"DashIsAFile",
                  {"save", "--quality", "5", "-"},
                  [](const Options& o) { return o.files == std::vector<std::string>{"-"}; }},
        ParseCase{"AfterDoubleDashAllAreFiles",
                  {"preview", "--", "--grey", "-j"},
                  [](const Options& o) {
                      // Both words look like options, and -j would even lack its value; after "--"
                      // they must land in files in their given order and leave grey unset.
                      return !o.grey && o.files == std::vector<std::string>{"--grey", "-j"};
                  }},
        ParseCase{"ANegativeLookingValue",
                  {"save", "--max-size", "10K", "--", "-x.jpg"},
                  [](const Options& o) { return o.maxSize == 10240u && o.files[0] == "-x.jpg"; }},
        ParseCase{"LettersOfTheHabits",
                  {"save", "--quality", "5", "-rnq", "-o", "out", "-j2", "a"},
                  [](const Options& o) {
                      // "-rnq" is three flags in one word: r sets recursive, n sets dryRun and q
                      // sets quiet.
                      return o.recursive && o.dryRun && o.quiet && o.outputDir == "out" &&
                             o.jobs == 2;
                  }},
        ParseCase{"OptionsAfterFiles",
                  {"preview", "a.jpg", "--grey", "b.jpg"},
                  [](const Options& o) { return o.grey && o.files.size() == 2; }}),
    [](const auto& p) { return std::string(p.param.name); });

// says is the whole message and is compared for equality, so a change of wording in the parser has
// to be made here as well.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refuses : public ::testing::TestWithParam<RefusedCase> {};

// EXPECT_THROW would check the type alone; catching by hand lets the text be compared. An
// exception of another type leaves the body and fails the test.
TEST_P(Refuses, WithAClearReason) {
    try {
        parse(GetParam().args);
        // Reached when parse returns normally, which is the failure for these rows.
        ADD_FAILURE() << "parsed";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.text, GetParam().says);
    }
}

// Rows carry the options their command needs, such as --quality, so that the fault under test is
// what gets told. A known option with a bad or lacking value is told by its long name even if
// typed short: "-j0" is answered with "--jobs". An option that the command does not take is echoed
// as typed, even when another command has it, as with -j and -o for preview.
INSTANTIATE_TEST_SUITE_P(
    Args, Refuses,
    ::testing::Values(
        RefusedCase{
            "UnknownLetter", {"save", "--quality", "4", "-x", "a"}, "unknown option '-x' for save"},
        RefusedCase{"LetterOfAnotherCommand",
                    {"preview", "-j", "2", "a"},
                    "unknown option '-j' for preview"},
        RefusedCase{"FlagWithAValue",
                    {"preview", "--grey=1", "a"},
                    "unknown option '--grey=1' for preview"},
        RefusedCase{
            "LetterLacksItsValue", {"save", "--quality", "4", "a", "-j"}, "--jobs needs a value"},
        RefusedCase{"ShortValueChecked",
                    {"save", "--quality", "4", "-j0", "a"},
                    "--jobs needs a whole number from 1 to 1024, not '0'"},
        RefusedCase{"OptimizeWithStandardTables",
                    {"save", "--max-size", "1M", "--optimize", "--standard-huffman", "a"},
                    "--optimize and --standard-huffman exclude each other"},
        RefusedCase{"DashWithOtherFiles",
                    {"save", "--quality", "5", "-", "a.jpg"},
                    "- (standard input) is the only FILE when given"},
        RefusedCase{"DashWithAnOutputFolder",
                    {"convert", "--to", "gif", "-o", "out", "-"},
                    "- (standard input) goes without --output-dir, -r and --dry-run"},
        RefusedCase{
            "DashForPreview", {"preview", "-"}, "- (standard input) goes with save and convert"},
        RefusedCase{"QuietAndVerbose",
                    {"preview", "-q", "-v", "a"},
                    "--quiet and --verbose exclude each other"},
        RefusedCase{"OverwriteIntoAnOutputFolder",
                    {"convert", "--to", "gif", "--overwrite", "-o", "d", "a"},
                    "--overwrite does not go with --output-dir, where files are only made new"},
        RefusedCase{"EmptyOutputFolder",
                    {"save", "--quality", "5", "--output-dir=", "a"},
                    "--output-dir needs a folder"},
        RefusedCase{"OutputFolderForPreview",
                    {"preview", "-o", "d", "a"},
                    "unknown option '-o' for preview"}),
    [](const auto& p) { return std::string(p.param.name); });

// A command's help has to begin with its own usage line and leave out options and usage of the
// others: --strip and the save usage must be absent from convert's.
TEST(Help, OfOneCommandTellsOnlyItsOptions) {
    const std::string convert = commandHelp(kConvert);
    EXPECT_EQ(convert.rfind("Usage: lumaq-cli convert --to", 0), 0u);
    EXPECT_NE(convert.find("--overwrite"), std::string::npos);
    EXPECT_NE(convert.find("-j, --jobs N"), std::string::npos);
    EXPECT_EQ(convert.find("--strip"), std::string::npos);
    EXPECT_EQ(convert.find("lumaq-cli save"), std::string::npos);
    // Every option of every command is in the whole help, and every line fits 80 columns.
    const std::string all = help();
    // Walking the parser's own table means that an option added there but left out of the help
    // fails here. The search is for a substring, so a name that is part of a longer one is also
    // found inside that one.
    for (const OptionEntry& entry : optionTable()) {
        EXPECT_NE(all.find(entry.name), std::string::npos) << entry.name;
    }
    for (const std::string& text : {all, convert, commandHelp(kSave), commandHelp(kPreview)}) {
        std::size_t start = 0;
        // end is set in the condition and start then moves past the newline, so end - start is the
        // line's length without it. It counts bytes: 80 passes and 81 fails. Text after the last
        // newline is not measured.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        }
    }
}

// helpAsked answers with the named command's value, with kAllCommands when no command or an
// unknown one is given, and with 0 when help is not asked.
TEST(Help, IsAskedOfTheCommandBeforeTheDoubleDash) {
    EXPECT_EQ(helpAsked({"save", "a.jpg", "--help"}), unsigned(kSave));
    EXPECT_EQ(helpAsked({"convert", "-h"}), unsigned(kConvert));
    EXPECT_EQ(helpAsked({"--help"}), unsigned(kAllCommands));
    EXPECT_EQ(helpAsked({"frobnicate", "--help"}), unsigned(kAllCommands));
    // Behind "--" the word is a file name, so nothing is asked although preview is a known
    // command.
    EXPECT_EQ(helpAsked({"preview", "--", "--help"}), 0u);
}

}  // namespace
}  // namespace lumaq::cli
