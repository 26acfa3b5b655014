// The folder chooser's history: order and sameness by ASCII letters only.

#include <gtest/gtest.h>

#include "files/core/pathhistory.h"

namespace lumaq::files {
namespace {

using Paths = std::vector<std::string>;

TEST(PathHistory, KeepsAlphabeticalOrderWhateverTheLetterCase) {
    PathHistory history;
    EXPECT_TRUE(history.add("/home/b"));
    EXPECT_TRUE(history.add("/home/C"));
    EXPECT_TRUE(history.add("/home/a"));
    EXPECT_TRUE(history.add("/Home/a/x"));
    EXPECT_TRUE(history.add("/"));
    EXPECT_EQ(history.entries(), (Paths{"/", "/home/a", "/Home/a/x", "/home/b", "/home/C"}));
}

TEST(PathHistory, AddsNothingEqualIgnoringAsciiCaseOnly) {
    PathHistory history;
    EXPECT_TRUE(history.add("/pics/Été"));
    EXPECT_FALSE(history.add("/PICS/Été"));  // only ASCII letters differ in case: the same
    EXPECT_FALSE(history.add("/pics/Été"));
    EXPECT_TRUE(history.add("/pics/été"));  // É and é are no ASCII letters: another text
    EXPECT_TRUE(history.add("/pics/Ete"));
    EXPECT_EQ(history.entries().size(), 3u);
    EXPECT_EQ(history.entries().front(), "/pics/Ete");
}

TEST(PathHistory, AssignSortsAndDropsLaterDuplicates) {
    PathHistory history;
    history.add("/old");
    history.assign({"/z", "/A", "/a", "/m", "/Z"});
    EXPECT_EQ(history.entries(), (Paths{"/A", "/m", "/z"}));
}

TEST(PathHistory, EqualityIgnoresAsciiCaseAndNothingElse) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("/Abc-9", "/aBC-9"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("/abc", "/abcd"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));  // 0x5B and 0x7B are no letters
    EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
}

}  // namespace
}  // namespace lumaq::files
