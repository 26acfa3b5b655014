// Sorting the paths the program is started with: folders, files, several files, files in
// other folders, and paths that lead nowhere.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/core/startargs.h"
#include "support/tempdir.h"

namespace lumaq::startargs {
namespace {

namespace fs = std::filesystem;

// Builds a small tree in a temporary folder: photos with two files, a subfolder and a link, and
// other with one file. The files hold just "x", so the results must not depend on their being real
// pictures.
class StartArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.file("photos/sub"));
        fs::create_directories(dir.file("other"));
        for (const char* f :
             {"photos/a.jpg", "photos/b c.gif", "photos/sub/d.bmp", "other/e.jpg"}) {
            std::ofstream(dir.file(f)) << "x";
        }
        // The link and its target lie in different folders, so a plan that resolved links would
        // answer with other and e.jpg.
        fs::create_symlink(dir.file("other/e.jpg"), dir.file("photos/link.jpg"));
    }
    // Relative paths are resolved against the folder passed here, so the tests need not change the
    // working directory.
    StartRequest run(const std::vector<std::string>& paths) { return plan(paths, dir.path()); }
    TempDir dir;
};

TEST_F(StartArguments, AFolderIsShownAsItIs) {
    // Absolute, with a trailing slash, relative, and through "sub/..": four spellings that must
    // give one and the same path.
    for (const std::string& given : {dir.file("photos"), dir.file("photos/"), std::string("photos"),
                                     std::string("./photos/sub/..")}) {
        const StartRequest r = run({given});
        EXPECT_EQ(r.folder, dir.file("photos")) << given;
        EXPECT_TRUE(r.names.empty());
        EXPECT_TRUE(r.bad.empty());
    }
}

TEST_F(StartArguments, AFileIsSelectedInItsFolder) {
    const StartRequest r = run({"photos/b c.gif"});
    EXPECT_EQ(r.folder, dir.file("photos"));
    EXPECT_EQ(r.names, std::vector<std::string>{"b c.gif"});
    // A link is selected under its own name, in its own folder.
    const StartRequest link = run({dir.file("photos/link.jpg")});
    EXPECT_EQ(link.folder, dir.file("photos"));
    EXPECT_EQ(link.names, std::vector<std::string>{"link.jpg"});
}

TEST_F(StartArguments, SeveralFilesOfOneFolderAreSelectedInTheOrderGiven) {
    // The first path fixes the folder photos. "photos/./b c.gif" repeats a selected name and is
    // dropped; a file in a subfolder counts as elsewhere, as does a folder, and both keep the
    // spelling given.
    const StartRequest r = run({"photos/b c.gif", dir.file("photos/a.jpg"), "photos/./b c.gif",
                                "other/e.jpg", "photos/sub/d.bmp", "other"});
    EXPECT_EQ(r.folder, dir.file("photos"));
    EXPECT_EQ(r.names, (std::vector<std::string>{"b c.gif", "a.jpg"}));
    EXPECT_EQ(r.elsewhere, (std::vector<std::string>{"other/e.jpg", "photos/sub/d.bmp", "other"}));
    EXPECT_TRUE(r.bad.empty());

    // A folder first, then files in it.
    const StartRequest folderFirst = run({"photos", "photos/a.jpg"});
    EXPECT_EQ(folderFirst.folder, dir.file("photos"));
    EXPECT_EQ(folderFirst.names, std::vector<std::string>{"a.jpg"});
}

TEST_F(StartArguments, PathsThatLeadNowhereAreBadAndTheNextGoodOneDecides) {
    ASSERT_EQ(::mkfifo(dir.file("photos/fifo.jpg").c_str(), 0600), 0);
    // The slash after a.jpg asks for a folder where a file stands, and the empty string names
    // nothing.
    const std::vector<std::string> bad = {"missing.jpg", "photos/a.jpg/", "photos/fifo.jpg", ""};
    std::vector<std::string> paths = bad;
    // The good path comes last, so the folder is right only if the bad ones before it decide
    // nothing.
    paths.push_back("other/e.jpg");
    const StartRequest r = run(paths);
    EXPECT_EQ(r.bad, bad);
    EXPECT_EQ(r.folder, dir.file("other"));
    EXPECT_EQ(r.names, std::vector<std::string>{"e.jpg"});

    // With no good path the folder stays empty and does not fall back to the working folder.
    const StartRequest none = run({"missing.jpg"});
    EXPECT_EQ(none.folder, "");
    EXPECT_TRUE(none.names.empty());
}

}  // namespace
}  // namespace lumaq::startargs

namespace lumaq::startargs {
namespace {

struct EarlyCase {
    const char* name;
    std::vector<std::string> args;
    const char* starts;  // nullptr: no early answer
};

// Lets googletest print a failing case by its name.
void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class EarlyAnswers : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyAnswers, BeforeAnyWindow) {
    const std::optional<std::string> text = earlyAnswer(GetParam().args);
    if (!GetParam().starts) {
        EXPECT_FALSE(text.has_value());
        return;
    }
    ASSERT_TRUE(text.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and longer help texts pass.
    EXPECT_EQ(text->rfind(GetParam().starts, 0), 0u) << *text;
}

// An option counts after a path too, but "--" ends the options, so a file called --help can still
// be opened.
INSTANTIATE_TEST_SUITE_P(
    Args, EarlyAnswers,
    ::testing::Values(EarlyCase{"Version", {"--version"}, "Lumaq " LUMAQ_VERSION "\n"},
                      EarlyCase{"VersionLetter", {"photo.jpg", "-v"}, "Lumaq " LUMAQ_VERSION},
                      EarlyCase{"Help", {"--help"}, "Usage: lumaq [OPTION]... [PATH]...\n"},
                      EarlyCase{"HelpLetter", {"-h"}, "Usage: lumaq"},
                      EarlyCase{"HelpAll", {"--help-all"}, "Usage: lumaq"},
                      EarlyCase{"PathsOnly", {"a.jpg", "folder"}, nullptr},
                      EarlyCase{"NamedLikeAnOptionAfterDashes", {"--", "--help"}, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lumaq::startargs
