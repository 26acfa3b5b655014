// Stored numbers, the dialog's scales and the exit write's password decision.

#include <gtest/gtest.h>

#include "settings/digest.h"
#include "settings/options.h"

namespace lumaq::options {
namespace {

TEST(StoredNumbers, WholeNumbersInDecimalAreRead) {
    EXPECT_EQ(readWholeNumber("70"), 70);
    EXPECT_EQ(readWholeNumber(" 5 "), 5);
    EXPECT_EQ(readWholeNumber("+3"), 3);
    EXPECT_EQ(readWholeNumber("-1"), -1);
    EXPECT_EQ(readWholeNumber("007"), 7);
}

TEST(StoredNumbers, AnythingElseRaisesWithTheText) {
    for (const char* bad : {"", " ", "abc", "7x", "1.5", "++1", "+-1", "99999999999", "0x10"}) {
        try {
            readWholeNumber(bad);
            ADD_FAILURE() << "read: " << bad;
        } catch (const ENumberError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

TEST(Scales, OutsideValuesStandAtTheNearerEnd) {
    EXPECT_EQ(onScale(0, kRatio), 1);
    EXPECT_EQ(onScale(35, kRatio), 35);
    EXPECT_EQ(onScale(150, kRatio), 100);
    EXPECT_EQ(onScale(0, kInterval), 1);
    EXPECT_EQ(onScale(9, kInterval), 5);
    EXPECT_EQ(historyName(41), "path41");
}

TEST(ExitPassword, TypedPasswordWinsThenAStoredPlainOneIsConverted) {
    const std::string record =
        "pbkdf2-sha256$1$" + std::string(32, 'a') + "$" + std::string(64, 'b');
    EXPECT_EQ(passwordToDigest(true, "new", "old"), "new");
    EXPECT_EQ(passwordToDigest(true, "new", record), "new");
    // An empty first field keeps the stored password; a plain one becomes a record.
    EXPECT_EQ(passwordToDigest(true, "", "old"), "old");
    EXPECT_EQ(passwordToDigest(true, "", record), std::nullopt);
    EXPECT_EQ(passwordToDigest(true, "", ""), std::nullopt);
    // Not required: the typed text is not stored, the old password stays (as a record).
    EXPECT_EQ(passwordToDigest(false, "typed", "old"), "old");
    EXPECT_EQ(passwordToDigest(false, "typed", record), std::nullopt);
    EXPECT_EQ(passwordToDigest(false, "typed", ""), std::nullopt);
}

}  // namespace
}  // namespace lumaq::options
