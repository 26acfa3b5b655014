// Digest records against an independent PBKDF2 (Python's hashlib), both ways, and the record
// form's edge cases.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "paramnames.h"
#include "settings/digest.h"

namespace lumaq::digest {
namespace {

// Gives two lower-case digits per byte, the case records use, so results compare as plain text. It
// also turns passwords into arguments that need no shell quoting.
std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Taking the bytes as unsigned keeps c >> 4 within 0..15; a signed char from UTF-8 text would
    // give a negative index.
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Runs Python with hex-only arguments (nothing a shell could read as syntax); its output.
std::string python(const std::string& script, const std::string& args) {
    // The script stands in single quotes, so it must not contain one itself; the callers use
    // double quotes inside. The arguments are unquoted and split at spaces.
    const std::string command = "python3 -c '" + script + "' " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3";
        return {};
    }
    std::string out;
    char buffer[256];
    // fgets stops after 255 characters, so a longer line arrives in pieces and is joined here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    // Reading to the end comes first, so Python is not cut off while printing. ASSERT_EQ would not
    // compile in a function that returns a value.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The derived key in hex, computed by hashlib.
std::string pythonKey(std::string_view password, const std::string& saltHex,
                      std::uint64_t iterations) {
    // No key length is given, so hashlib returns SHA-256's full 32 bytes: 64 hex digits, as many
    // as end a record.
    return python(
        "import sys,hashlib;"
        "print(hashlib.pbkdf2_hmac(\"sha256\",bytes.fromhex(sys.argv[1][1:]),"
        "bytes.fromhex(sys.argv[2]),int(sys.argv[3])).hex())",
        "x" + hexOf(password) + " " + saltHex + " " + std::to_string(iterations));
}

struct Case {
    const char* password;
    std::uint64_t iterations;
};

// The conversion to std::string makes gtest print the quoted text; for a const char* it would
// print the address too.
void PrintTo(const Case& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.password)) << " with " << c.iterations
        << " iterations";
}

class DigestAgainstPython : public ::testing::TestWithParam<Case> {};

TEST_P(DigestAgainstPython, RecordWrittenHereVerifiesInPython) {
    const std::string record = makeRecord(GetParam().password, GetParam().iterations);
    const auto parsed = parseRecord(record);
    ASSERT_TRUE(parsed) << record;
    EXPECT_EQ(parsed->iterations, GetParam().iterations);
    // "pbkdf2-sha256$" is 14 characters long, so searching from 14 skips its '$' and finds the one
    // after the count. With 4096 iterations that is at 18, and the 32 salt digits start at 19.
    const std::string saltHex = record.substr(record.find('$', 14) + 1, 32);
    EXPECT_EQ(pythonKey(GetParam().password, saltHex, GetParam().iterations),
              record.substr(record.size() - 64));
}

TEST_P(DigestAgainstPython, RecordMadeInPythonOpensHere) {
    // Python draws the salt and builds the whole record, so nothing from makeRecord can hide a
    // mistake the reader shares with it.
    const std::string record = python(
        "import "
        "sys,os,hashlib;p=bytes.fromhex(sys.argv[1][1:]);n=int(sys.argv[2]);s=os.urandom(16);"
        "print(\"pbkdf2-sha256$%d$%s$%s\"%(n,s.hex(),hashlib.pbkdf2_hmac(\"sha256\",p,s,n).hex()))",
        "x" + hexOf(GetParam().password) + " " + std::to_string(GetParam().iterations));
    // Checked first because text in another form could be compared as a plain password, and the
    // mismatch below would then pass for the wrong reason.
    ASSERT_EQ(formOf(record), Form::Record) << record;
    EXPECT_EQ(check(GetParam().password, record), Check::Match);
    EXPECT_EQ(check(std::string(GetParam().password) + "x", record), Check::Mismatch);
}

// The "x" prefix keeps an empty password an argument; Python drops it.
INSTANTIATE_TEST_SUITE_P(Passwords, DigestAgainstPython,
                         ::testing::Values(Case{"secret", kIterations}, Case{"", 1},
                                           Case{"口令 with spaces", 2}, Case{"0123456789", 4096}),
                         [](const auto& tested) {
                             // The count follows the password in the name. The empty password
                             // becomes "empty_1", and the one with Chinese characters
                             // "with_spaces_2", since identifier drops leading bytes that are not
                             // ASCII.
                             return paramnames::identifier(
                                 std::string(*tested.param.password ? tested.param.password
                                                                    : "empty") +
                                 "_" + std::to_string(tested.param.iterations));
                         });

TEST(DigestRecord, NewRecordsHaveTheFixedFormAndFreshSalts) {
    const std::string a = makeRecord("pw", 3);
    const std::string b = makeRecord("pw", 3);
    EXPECT_EQ(a.substr(0, 16), "pbkdf2-sha256$3$");
    // The prefix with its one-digit count takes 16 characters, then come 32 of salt, a '$' and 64
    // of key.
    EXPECT_EQ(a.size(), 16 + 32 + 1 + 64);
    EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
    // Password and count are equal, so only a fresh salt can make the records differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(check("pw", a), Check::Match);
    EXPECT_EQ(check("pw", b), Check::Match);
    EXPECT_EQ(check("PW", a), Check::Mismatch);
    // Pins the count used when the caller gives none; changing that default has to change this
    // line too.
    EXPECT_EQ(makeRecord("pw").substr(0, 21), "pbkdf2-sha256$600000$");
}

struct FormCase {
    const char* name;
    std::string stored;
    Form form;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name << " " << testing::PrintToString(c.stored);
}

class DigestForm : public ::testing::TestWithParam<FormCase> {};

// The table draws one line: text of the right shape whose count is too high is Damaged, while text
// of another shape is Plain, an ordinary password that happens to look similar.
TEST_P(DigestForm, IsReadAs) {
    EXPECT_EQ(formOf(GetParam().stored), GetParam().form) << GetParam().stored;
}

const std::string kSalt(32, 'a');
const std::string kKey(64, '0');

// 10000000 is the highest count accepted, and one more is Damaged. HugeCount does not fit in 64
// bits and must still end as Damaged, neither wrapping to a small count nor falling back to Plain.
// Zero, a sign or no digits break the shape instead.
INSTANTIATE_TEST_SUITE_P(
    Stored, DigestForm,
    ::testing::Values(
        FormCase{"Record", "pbkdf2-sha256$1$" + kSalt + "$" + kKey, Form::Record},
        FormCase{"MostIterations", "pbkdf2-sha256$10000000$" + kSalt + "$" + kKey, Form::Record},
        FormCase{"OneTooMany", "pbkdf2-sha256$10000001$" + kSalt + "$" + kKey, Form::Damaged},
        FormCase{"HugeCount", "pbkdf2-sha256$99999999999999999999999999$" + kSalt + "$" + kKey,
                 Form::Damaged},
        FormCase{"ZeroCount", "pbkdf2-sha256$0$" + kSalt + "$" + kKey, Form::Plain},
        FormCase{"NegativeCount", "pbkdf2-sha256$-5$" + kSalt + "$" + kKey, Form::Plain},
        FormCase{"EmptyCount", "pbkdf2-sha256$$" + kSalt + "$" + kKey, Form::Plain},
        FormCase{"ShortSalt", "pbkdf2-sha256$5$" + kSalt.substr(1) + "$" + kKey, Form::Plain},
        FormCase{"LongKey", "pbkdf2-sha256$5$" + kSalt + "$" + kKey + "0", Form::Plain},
        FormCase{"FifthField", "pbkdf2-sha256$5$" + kSalt + "$" + kKey + "$", Form::Plain},
        FormCase{"NotHex", "pbkdf2-sha256$5$" + std::string(31, 'a') + "g$" + kKey, Form::Plain},
        FormCase{"OtherTag", "pbkdf2-sha512$5$" + kSalt + "$" + kKey, Form::Plain},
        FormCase{"Empty", "", Form::Plain}, FormCase{"Plain", "hunter2", Form::Plain}),
    paramnames::ByName{});

TEST(DigestCheck, PlainPasswordsCompareExactly) {
    EXPECT_EQ(check("abc", "abc"), Check::Match);
    EXPECT_EQ(check("abC", "abc"), Check::Mismatch);
    EXPECT_EQ(check("ab", "abc"), Check::Mismatch);
    // An empty stored password matches the empty one and nothing longer, as the next two lines
    // show.
    EXPECT_EQ(check("", ""), Check::Match);
    EXPECT_EQ(check("x", ""), Check::Mismatch);
    EXPECT_EQ(check("", "x"), Check::Mismatch);
}

TEST(DigestCheck, DamagedRecordAcceptsNothing) {
    const std::string stored = "pbkdf2-sha256$20000000$" + kSalt + "$" + kKey;
    EXPECT_EQ(check("", stored), Check::Damaged);
    // As a plain password the stored text would match itself; a damaged record must not open that
    // way.
    EXPECT_EQ(check(stored, stored), Check::Damaged);
    // derive refuses the excessive count itself, so a caller that skips formOf does not start the
    // long computation.
    EXPECT_THROW(derive("x", Salt{}, 20000000), EDigestError);
}

}  // namespace
}  // namespace lumaq::digest
