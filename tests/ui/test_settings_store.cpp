// Whole runs of the program against a settings file in a temporary XDG_CONFIG_HOME: the
// start-up read with the password gate, the exit write, and what each leaves in the file.

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/optionform.h"
#include "app/passform.h"
#include "app/settingsstore.h"
#include "files/askdir.h"
#include "paramnames.h"
#include "platform/picturepane.h"
#include "platform/spinedit.h"
#include "platform/updown.h"
#include "settings/digest.h"
#include "settings/keyfile.h"
#include "settings/settingstable.h"
#include "support/readonlyfolder.h"
#include "uitest.h"

namespace lumaq::options {

// Cases of the settings table print by the value's name.
void PrintTo(const Setting& setting, std::ostream* os) {
    *os << setting.name;
}

}  // namespace lumaq::options

namespace lumaq::uitest {
namespace {

const QString kGateTitle = QStringLiteral("登錄");

// Reads in binary so that bytes compare exactly, stray ones such as 0xff included. A file that
// cannot be opened gives an empty string, the same as an empty file, so tests that care about the
// difference ask std::filesystem::exists.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A digest record made by Python's hashlib, independent of the program's own code.
std::string pythonRecord(const std::string& asciiPassword, int iterations) {
    // The single quotes keep the shell from expanding the $ signs in the script. The password and
    // the count follow unquoted as argv[1] and argv[2], so the password must be one plain word:
    // "letmein" works, one with a space would be split. The salt is new on each call, so two
    // records of the same password differ and a test must keep the one it stored.
    const std::string command =
        "python3 -c 'import sys,os,hashlib;s=os.urandom(16);n=int(sys.argv[2]);"
        "print(\"pbkdf2-sha256$%d$%s$%s\"%(n,s.hex(),"
        "hashlib.pbkdf2_hmac(\"sha256\",sys.argv[1].encode(),s,n).hex()))' " +
        asciiPassword + " " + std::to_string(iterations);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    // pclose gives the exit status of python3, so a missing interpreter or a failing script shows
    // up here as a failed expectation, while the function still returns whatever was read.
    EXPECT_TRUE(pipe != nullptr && ::pclose(pipe) == 0);
    // print ends its line with a newline. It has to go, because callers put the record inside a
    // "password=" line and later compare it with the parsed value.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Holds what one run of the program needs. The configuration folder outlives the form, so a test
// can play several runs on the same file: start, exit, form.reset, then start again.
class SettingsRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // Must be set before a form is built, so that the start-up read and the exit write both
        // use this test's own folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    }
    void TearDown() override { form.reset(); }

    std::string settingsPath() const { return config.file("quobel/lumaq2.0.conf"); }
    // Replaces the whole file. The caller supplies complete lines with their newlines; the section
    // header is already there. The stream is a temporary, so the data is flushed and closed by the
    // end of the statement, before start() reads it.
    void writeSettings(const std::string& values) {
        std::filesystem::create_directories(config.file("quobel"));
        std::ofstream(settingsPath(), std::ios::binary) << "[software\\quobel\\lumaq2.0]\n"
                                                        << values;
    }
    // Parses the file afresh on each call, so the result is what is on disk at that moment and not
    // what the form holds. A missing file is parsed as empty text.
    keyfile::KeyFile stored() const {
        keyfile::KeyFile file("software\\quobel\\lumaq2.0");
        file.parse(readText(settingsPath()));
        return file;
    }
    // The program's start: the main window, its secondary windows, then its first show.
    void start() {
        // The new form is constructed before the assignment would delete an old one. Tests with a
        // second run therefore call form.reset() first, so that two main windows never exist
        // together.
        form = std::make_unique<TForm1>();
        form->createSecondaryWindows();
        form->show();
    }
    // Closing sets off the exit write but does not delete the form, so its controls can still be
    // examined afterwards.
    void exit() { form->close(); }

    // Answers the next gate by typing each entry and pressing OK; the message boxes of the
    // wrong ones are answered too.
    void answerGate(std::vector<QString> entries, bool thenClose = false) {
        dialogs->answerModal(mrOk, [entries, thenClose](QDialog& window) {
            auto& gate = dynamic_cast<Tpassform&>(window);
            for (const QString& entry : entries) {
                gate.Edit1->setText(entry);
                gate.BitBtn1->click();
            }
            if (thenClose) {
                gate.reject();
            }
        });
    }
    // Calls pile up over all runs of a test until clearCalls(), so a count taken in a second run
    // includes the first run's boxes unless they were cleared.
    std::vector<ScriptedDialogs::Call> messages() {
        std::vector<ScriptedDialogs::Call> out;
        for (const auto& call : dialogs->calls()) {
            if (call.kind == ScriptedDialogs::Kind::Message) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Looks through all recorded calls since the last clearCalls(), and checks the gate's title on
    // the way. A test that asks this of a later run has to clear the calls before starting it.
    bool gateShown() {
        for (const auto& call : dialogs->calls()) {
            if (call.kind == ScriptedDialogs::Kind::Modal && call.windowName == "passform") {
                EXPECT_EQ(call.caption, kGateTitle);
                return true;
            }
        }
        return false;
    }
    // Valid only after start(), which creates the secondary windows.
    Toptionform& options() { return *form->optionform; }

    // Members are destroyed in reverse order, so the form, declared last, goes before the scripted
    // dialogs and the folders it may still use. Keep it last.
    TempDir config;
    TempDir pictures;
    ScopedScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

TEST_F(SettingsRunTest, NoFileAtAllStartsWithEveryDefaultAndWritesAllValuesAtExit) {
    start();
    EXPECT_FALSE(gateShown());
    EXPECT_TRUE(dialogs->calls().empty());
    EXPECT_EQ(form->dir->directory(), QDir::homePath());
    EXPECT_FALSE(form->onlyview->isChecked());
    EXPECT_EQ(form->SpinEdit1->value(), 70);
    EXPECT_EQ(options().Edit1->text(), "70");
    EXPECT_EQ(options().Edit2->text(), "1");
    EXPECT_EQ(form->settingsreg->slideshowInterval(), 1000);
    EXPECT_FALSE(options().need->isChecked());
    EXPECT_FALSE(std::filesystem::exists(settingsPath())) << "nothing is written at start";

    exit();
    // Comparing the whole text also fixes the order of the lines and shows that neither a password
    // line nor a history line is written when there is nothing to store.
    EXPECT_EQ(readText(settingsPath()),
              "[software\\quobel\\lumaq2.0]\n"
              "onlyview=no\n"
              "initdirectory=" +
                  QDir::homePath().toStdString() +
                  "\n"
                  "iflastdirectory=no\n"
                  "passneeded=no\n"
                  "compressionratio=70\n"
                  "slidedelay=1\n"
                  "smallestfile=no\n");
    // The configuration folder did not exist before this run, so both modes are the program's own
    // choice: file and folder are open to the owner alone. The mask 07777 also covers the set-id
    // and sticky bits.
    struct stat st {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(config.file("quobel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(SettingsRunTest, EachValueIsRestoredAndWrittenBack) {
    // The folder counts only because iflastdirectory is yes. The history is stored as /b, /a, /C
    // and comes back as /a, /b, /C, an order that ignores case; by character code /C would come
    // first. The comment line and the unknown key "future" must survive the rewrite.
    writeSettings("onlyview=yes\niflastdirectory=yes\ninitdirectory=" + pictures.path() +
                  "\ncompressionratio=35\nslidedelay=4\nsmallestfile=yes\npath1=/b\npath2=/a"
                  "\npath3=/C\n# a line of my own\nfuture=kept\n");
    start();
    EXPECT_TRUE(dialogs->calls().empty());
    EXPECT_TRUE(form->onlyview->isChecked());
    EXPECT_TRUE(form->ScrollBox2->isHidden());
    EXPECT_TRUE(options().ifonlyview->isChecked());
    EXPECT_TRUE(options().ifinitdir->isChecked());
    EXPECT_EQ(form->dir->directory().toStdString(), pictures.path());
    EXPECT_EQ(form->SpinEdit1->value(), 35);
    EXPECT_EQ(options().TrackBar1->value(), 35);
    EXPECT_EQ(options().Edit2->text(), "4");
    EXPECT_EQ(options().TrackBar2->value(), 4);
    EXPECT_EQ(form->settingsreg->slideshowInterval(), 4000);
    EXPECT_EQ(form->askdirformex->pathHistory(), (QStringList{"/a", "/b", "/C"}));
    EXPECT_TRUE(options().smallestfile->isChecked());

    exit();
    const keyfile::KeyFile file = stored();
    EXPECT_EQ(file.value("onlyview"), "yes");
    EXPECT_EQ(file.value("iflastdirectory"), "yes");
    EXPECT_EQ(file.value("initdirectory"), pictures.path());
    EXPECT_EQ(file.value("compressionratio"), "35");
    EXPECT_EQ(file.value("slidedelay"), "4");
    EXPECT_EQ(file.value("smallestfile"), "yes");
    EXPECT_EQ(file.value("path1"), "/a");
    EXPECT_EQ(file.value("path2"), "/b");
    EXPECT_EQ(file.value("path3"), "/C");
    EXPECT_EQ(file.value("future"), "kept");
    EXPECT_NE(readText(settingsPath()).find("# a line of my own\n"), std::string::npos);
}

// Each value of the settings table, as its reader, its writer and the design states of its
// controls agree on it.
class EachSetting : public SettingsRunTest, public ::testing::WithParamInterface<options::Setting> {
  protected:
    // A stored text other than the design's, and what else must be stored for it to count.
    std::pair<std::string, std::string> otherValue() {
        const options::Setting& setting = GetParam();
        switch (setting.kind) {
            case options::Kind::YesNo:
                return {std::string(options::yesNo(!setting.on)), ""};
            case options::Kind::Number:
                // Takes the top of the scale unless the design value is already there, then the
                // bottom. On a scale of 1 to 5 a design of 1 gives "5", and a design of 5 gives
                // "1". Both ends are within range, so the value is not moved when read.
                return {
                    std::to_string(setting.scale.max == setting.scale.design ? setting.scale.min
                                                                             : setting.scale.max),
                    ""};
            case options::Kind::Text:
                break;
        }
        if (setting.name == options::kInitDirectory.name) {
            // The stored folder is read only when the last-folder option is on, so that line has
            // to go with it. The folder must exist, or the start reports it.
            return {pictures.path(), "iflastdirectory=yes\n"};
        }
        // A finished record is needed here: a plain password would be turned into a record at exit
        // and could not come back unchanged.
        return {pythonRecord("pw", 1000), ""};
    }
};

TEST_P(EachSetting, MissingStandsForItsDesignAndIsWrittenSoAtExit) {
    const options::Setting& setting = GetParam();
    start();
    exit();
    const auto written = stored().value(setting.name);
    // Two rows differ from their design text. The folder is written as the one in use, which is
    // the home folder here, and the password line is left out altogether rather than written
    // empty.
    if (setting.name == options::kInitDirectory.name) {
        EXPECT_EQ(written, QDir::homePath().toStdString());
    } else if (setting.name == options::kPassword.name) {
        EXPECT_EQ(written, std::nullopt) << "no password was ever given";
    } else {
        EXPECT_EQ(written, options::designText(setting));
    }
}

TEST_P(EachSetting, AnotherStoredValueIsReadAndWrittenBackUnchanged) {
    const options::Setting& setting = GetParam();
    const auto [value, alongside] = otherValue();
    writeSettings(alongside + std::string(setting.name) + "=" + value + "\n");
    // The other value of this row is "yes", which brings up the gate during start(), so the answer
    // has to be queued first.
    if (setting.name == options::kPassNeeded.name) {
        answerGate({""});  // no password stored: the empty entry is the right one
    }
    start();
    EXPECT_TRUE(messages().empty());
    exit();
    EXPECT_EQ(stored().value(setting.name), value);
}

// A new row in the table gets both tests without further work. A new row of kind Text needs its
// own branch in otherValue(), which otherwise hands it a password record.
INSTANTIATE_TEST_SUITE_P(Table, EachSetting, ::testing::ValuesIn(options::kSettings),
                         paramnames::ByName{});

TEST_F(SettingsRunTest, TheExitWriteStoresNoValueOutsideTheTable) {
    start();
    // History and password lines appear only when there is something to store, so both are filled
    // in here; without that the names found could not match the full table.
    form->askdirformex->setPathHistory({QStringLiteral("/a")});
    options().need->setChecked(true);
    options().pass1->setText(QStringLiteral("pw"));
    exit();
    const std::string text = readText(settingsPath());
    std::vector<std::string> names;
    // Starts behind the section header and takes the text before each '=', so "path1=/a" gives
    // "path1". This relies on each line holding a '=' and ending in a newline.
    for (std::size_t at = text.find('\n') + 1; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        names.push_back(text.substr(at, text.find('=', at) - at));
        at = end + 1;
    }
    std::vector<std::string> expected{std::string(options::kHistoryPrefix) + "1"};
    for (const options::Setting& setting : options::kSettings) {
        expected.emplace_back(setting.name);
    }
    // Both lists are sorted because the order of the lines does not matter here. Comparing whole
    // vectors also catches a name written twice.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(SettingsRunTest, StoredFolderIsUsedOnlyWithTheLastFolderOptionAndIsOverwrittenAtExit) {
    writeSettings("iflastdirectory=no\ninitdirectory=" + pictures.path() + "\n");
    start();
    EXPECT_EQ(form->dir->directory(), QDir::homePath());
    EXPECT_FALSE(options().ifinitdir->isChecked());
    exit();
    EXPECT_EQ(stored().value("initdirectory"), QDir::homePath().toStdString());
}

TEST_F(SettingsRunTest, PassneededOtherThanExactlyYesAsksNothing) {
    // The comparison is exact, so "YES" counts as no and is written back as "no".
    writeSettings("passneeded=YES\npassword=plain\n");
    start();
    EXPECT_FALSE(gateShown());
    EXPECT_FALSE(options().need->isChecked());
    exit();
    EXPECT_EQ(stored().value("passneeded"), "no");
    // The plain password stays, now as a record.
    const auto password = stored().value("password");
    ASSERT_TRUE(password);
    EXPECT_EQ(digest::formOf(*password), digest::Form::Record);
    EXPECT_EQ(digest::check("plain", *password), digest::Check::Match);
}

TEST_F(SettingsRunTest, MissingFolderIsReportedAndTheLaterStepsStillRun) {
    writeSettings("iflastdirectory=yes\ninitdirectory=" + pictures.file("gone") +
                  "\ncompressionratio=20\nslidedelay=3\npassneeded=yes\npassword=pw\n");
    answerGate({"pw"});
    start();
    const auto shown = messages();
    // A single message means that only the folder was complained about: the numbers after it were
    // read and the gate took "pw" at the first try.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Lumaq");
    EXPECT_NE(shown[0].text.indexOf(QString::fromStdString(pictures.file("gone"))), -1)
        << shown[0].text.toStdString();
    EXPECT_EQ(form->SpinEdit1->value(), 20);
    EXPECT_EQ(form->settingsreg->slideshowInterval(), 3000);
    EXPECT_TRUE(gateShown());
    EXPECT_TRUE(form->settingsreg->passwordok());
    EXPECT_FALSE(form->settingsreg->ended());
}

TEST_F(SettingsRunTest, NumberThatCannotBeReadIsReportedAndKeepsItsDesignValue) {
    writeSettings("compressionratio=abc\nslidedelay=2\n");
    start();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    // The message quotes the stored text. The bad number does not stop the read, as the slide
    // delay of 2 still arrives below.
    EXPECT_EQ(shown[0].text, "'abc' is not a valid integer value");
    EXPECT_EQ(form->SpinEdit1->value(), 70);
    EXPECT_EQ(options().Edit2->text(), "2");
}

struct OutsideCase {
    const char* ratio;
    const char* delay;
    int quality;
    int seconds;
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << "ratio " << c.ratio << ", delay " << c.delay;
}

class OutsideTheScale : public SettingsRunTest,
                        public ::testing::WithParamInterface<OutsideCase> {};

// Stored values stand at the nearer end of the dialog's scales; the quality box takes the
// dialog's value, so a stored 0 comes back as 1.
TEST_P(OutsideTheScale, StandsAtTheNearerEnd) {
    writeSettings(std::string("compressionratio=") + GetParam().ratio +
                  "\nslidedelay=" + GetParam().delay + "\n");
    start();
    EXPECT_EQ(form->SpinEdit1->value(), GetParam().quality);
    EXPECT_EQ(options().UpDown1->position(), GetParam().quality);
    EXPECT_EQ(options().Edit2->text(), QString::number(GetParam().seconds));
    EXPECT_EQ(form->settingsreg->slideshowInterval(), GetParam().seconds * 1000);
}

// The scales run from 1 to 100 and from 1 to 5: a stored 150 becomes 100, and a stored delay of 9
// becomes 5 seconds, checked as 5000 milliseconds.
INSTANTIATE_TEST_SUITE_P(Values, OutsideTheScale,
                         ::testing::Values(OutsideCase{"0", "0", 1, 1},
                                           OutsideCase{"150", "9", 100, 5},
                                           OutsideCase{"-3", "-1", 1, 1}),
                         [](const auto& tested) {
                             // Test names may hold only letters, digits and underscores, so the
                             // spaces and minus signs of "ratio -3 delay -1" cannot be used as
                             // they are.
                             return paramnames::identifier(std::string("ratio ") +
                                                           tested.param.ratio + " delay " +
                                                           tested.param.delay);
                         });

TEST_F(SettingsRunTest, FortyFiveHistoryEntriesAreWrittenAndFortyOneReadBack) {
    start();
    QStringList folders;
    for (int i = 0; i < 45; ++i) {
        // Two digits with a leading zero keep the text order equal to the number order. Without it
        // /pictures/10 would sort before /pictures/2 and the lists below would not line up.
        folders.append(QStringLiteral("/pictures/%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    form->askdirformex->setPathHistory(folders);
    exit();
    for (int i = 1; i <= 45; ++i) {
        // Keys count from 1 and the list from 0: path1 is /pictures/00 and path45 is /pictures/44.
        // The next start reads path1 to path41, so /pictures/40 is the last one back.
        EXPECT_EQ(stored().value("path" + std::to_string(i)), folders.at(i - 1).toStdString());
    }
    form.reset();
    start();
    EXPECT_EQ(form->askdirformex->pathHistory(), folders.mid(0, 41));
}

TEST_F(SettingsRunTest, GateWithADigestRecordMadeElsewhereTakesOnlyThatPassword) {
    const std::string record = pythonRecord("letmein", 1000);
    writeSettings("passneeded=yes\npassword=" + record + "\n");
    dialogs->answerModal(mrOk, [](QDialog& window) {
        auto& gate = dynamic_cast<Tpassform&>(window);
        EXPECT_FALSE(gate.isVisible());
        // Two wrong entries, one of them differing only in case, then the right one: hence exactly
        // two messages below.
        for (const char* entry : {"", "LETMEIN", "letmein"}) {
            gate.Edit1->setText(QString::fromLatin1(entry));
            gate.BitBtn1->click();
        }
    });
    start();
    EXPECT_TRUE(gateShown());
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& message : shown) {
        EXPECT_EQ(message.text, "对不起，您的口令不正确！");
        EXPECT_EQ(message.caption, "錯誤");
    }
    EXPECT_TRUE(form->settingsreg->passwordok());
    EXPECT_TRUE(options().need->isChecked());
    EXPECT_TRUE(options().pass1->isEnabled());
    EXPECT_TRUE(options().pass1->text().isEmpty());
    exit();
    EXPECT_EQ(stored().value("passneeded"), "yes");
    // The record keeps its 1000 iterations, although records the program makes itself use 600000.
    EXPECT_EQ(stored().value("password"), record) << "a record stays as it was";
}

TEST_F(SettingsRunTest, StoredPlainPasswordOpensTheGateAndBecomesARecordAtExit) {
    writeSettings("passneeded=yes\npassword=Plain pw\n");
    // The first entry differs only in the case of its first letter and costs the one message
    // counted below.
    answerGate({"plain pw", "Plain pw"});
    start();
    EXPECT_TRUE(form->settingsreg->passwordok());
    EXPECT_EQ(messages().size(), 1u);
    exit();
    const std::string written = readText(settingsPath());
    EXPECT_EQ(written.find("Plain pw"), std::string::npos) << "never in the clear";
    const auto password = stored().value("password");
    ASSERT_TRUE(password);
    // The first 21 characters are the scheme, the iteration count and both $ signs: 13 + 1 + 6 +
    // 1. What follows depends on a random salt, so it is checked through digest::check instead.
    EXPECT_EQ(password->substr(0, 21), "pbkdf2-sha256$600000$");
    EXPECT_EQ(digest::check("Plain pw", *password), digest::Check::Match);

    // The next run's gate takes the same password through the record.
    form.reset();
    dialogs->clearCalls();
    answerGate({"Plain pw"});
    start();
    EXPECT_TRUE(form->settingsreg->passwordok());
    EXPECT_TRUE(messages().empty());
}

TEST_F(SettingsRunTest, EmptyStoredPasswordAcceptsAnEmptyEntry) {
    writeSettings("passneeded=yes\n");
    answerGate({"x", ""});
    start();
    EXPECT_TRUE(form->settingsreg->passwordok());
    EXPECT_EQ(messages().size(), 1u);
    exit();
    EXPECT_EQ(stored().value("passneeded"), "yes");
    EXPECT_EQ(stored().value("password"), std::nullopt);
}

TEST_F(SettingsRunTest, ClosingTheGateEndsTheRunAndWritesNothing) {
    const std::string before =
        "[software\\quobel\\lumaq2.0]\npassneeded=yes\npassword=pw\n"
        "onlyview=no\n";
    std::filesystem::create_directories(config.file("quobel"));
    std::ofstream(settingsPath(), std::ios::binary) << before;
    answerGate({"wrong"}, true);
    start();
    EXPECT_TRUE(form->settingsreg->ended());
    EXPECT_FALSE(form->settingsreg->passwordok());
    // With this attribute Qt treats the window as shown but never puts it on the screen, so a
    // refused user does not see the main window.
    EXPECT_TRUE(form->testAttribute(Qt::WA_DontShowOnScreen));
    exit();
    form->settingsreg->exitWrite();  // what the end of the session would run
    EXPECT_EQ(readText(settingsPath()), before);
    // Exactly one entry in the folder: no ".bad" copy and no temporary file was left beside the
    // settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.file("quobel")), {}), 1);
}

TEST_F(SettingsRunTest, NewPasswordFromTheOptionsDialogIsStoredAsARecordOnly) {
    writeSettings("passneeded=no\npassword=old\n");
    start();
    options().need->setChecked(true);
    options().pass1->setText("new");
    options().pass2->setText("new");
    exit();
    EXPECT_TRUE(options().pass1->text().isEmpty()) << "wiped once the record is made";
    const auto password = stored().value("password");
    ASSERT_TRUE(password);
    EXPECT_EQ(digest::check("new", *password), digest::Check::Match);
    // Looks for a line that ends in the plain password. The hex digits of a record cannot contain
    // "new".
    EXPECT_EQ(readText(settingsPath()).find("new\n"), std::string::npos);
}

TEST_F(SettingsRunTest, UntickedNeedKeepsTheOldPasswordForALaterTick) {
    // Three runs on one file. The first opens with "old" and unticks the option, so the text typed
    // in pass1 is not used and "old" stays stored as a record. The second asks nothing and ticks
    // the option again without typing a password. The third must ask, and accept "old".
    writeSettings("passneeded=yes\npassword=old\n");
    answerGate({"old"});
    start();
    options().need->setChecked(false);
    options().pass1->setText("ignored");
    exit();
    EXPECT_EQ(stored().value("passneeded"), "no");
    ASSERT_TRUE(stored().value("password"));
    EXPECT_EQ(digest::check("old", *stored().value("password")), digest::Check::Match);

    form.reset();
    dialogs->clearCalls();
    start();
    EXPECT_FALSE(gateShown());
    options().need->setChecked(true);
    exit();
    form.reset();
    answerGate({"old"});
    start();
    EXPECT_TRUE(form->settingsreg->passwordok());
}

TEST_F(SettingsRunTest, DamagedFileIsReportedOnceAndKeptAsBadAtExit) {
    // Two separate faults, a line without '=' and a byte that is not valid UTF-8, must give one
    // message. The good line still counts, and the delay falls back to its design value of 1.
    const std::string original =
        "[software\\quobel\\lumaq2.0]\ncompressionratio=40\nno equals sign\nslidedelay=\xff\n";
    std::filesystem::create_directories(config.file("quobel"));
    std::ofstream(settingsPath(), std::ios::binary) << original;
    start();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "警告！");
    EXPECT_NE(shown[0].text.indexOf(QString::fromStdString(settingsPath())), -1);
    EXPECT_EQ(form->SpinEdit1->value(), 40);
    EXPECT_EQ(options().Edit2->text(), "1");
    exit();
    EXPECT_EQ(readText(settingsPath() + ".bad"), original);
    const std::string written = readText(settingsPath());
    EXPECT_EQ(written.find("no equals sign"), std::string::npos);
    EXPECT_EQ(stored().value("compressionratio"), "40");
    EXPECT_EQ(stored().value("slidedelay"), "1");
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SettingsRunTest, ReadOnlyFolderAtExitIsReportedAndTheOldFileStays) {
    std::filesystem::create_directories(config.file("quobel"));
    ReadOnlyFolder readOnly(config.file("quobel"));
    const std::string original = "[software\\quobel\\lumaq2.0]\ncompressionratio=40\n";
    // The file has to be written before seal(), since the folder takes no new files after it.
    std::ofstream(settingsPath(), std::ios::binary) << original;
    if (!readOnly.seal()) {
        GTEST_SKIP() << "no way to make a folder read-only here";
    }
    start();
    // Changes a value so that a write that did get through would show as a difference from the
    // original text.
    form->SpinEdit1->setValue(90);
    exit();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Lumaq");
    EXPECT_TRUE(
        shown[0].text.startsWith("Cannot write file \"" + QString::fromStdString(settingsPath())))
        << shown[0].text.toStdString();
    EXPECT_EQ(readText(settingsPath()), original);
}

TEST_F(SettingsRunTest, SessionEndingWhileTheGateAsksWritesNothing) {
    writeSettings("passneeded=yes\npassword=pw\n");
    dialogs->answerModal(mrOk, [this](QDialog& window) {
        // This call must write nothing, and it must not use up the run's single write either: the
        // later exit() still stores onlyview. Until then the password is still the plain "pw" from
        // the file.
        form->settingsreg->exitWrite();  // the session ends while the gate is up
        auto& gate = dynamic_cast<Tpassform&>(window);
        gate.Edit1->setText(QStringLiteral("pw"));
        gate.BitBtn1->click();
    });
    start();
    EXPECT_EQ(stored().value("onlyview"), std::nullopt);
    EXPECT_EQ(stored().value("password"), "pw");
    exit();
    EXPECT_EQ(stored().value("onlyview"), "no");
}

TEST_F(SettingsRunTest, SettingsAreWrittenOncePerRun) {
    start();
    form->settingsreg->exitWrite();  // the end of the desktop session
    ASSERT_TRUE(std::filesystem::exists(settingsPath()));
    // Serves as a marker: a second write in the same run would replace it.
    std::ofstream(settingsPath(), std::ios::binary) << "changed meanwhile\n";
    exit();
    EXPECT_EQ(readText(settingsPath()), "changed meanwhile\n");
}

TEST_F(SettingsRunTest, EndOfTheEventLoopWritesWhenNoCloseCame) {
    start();
    // Posted ahead of exec(), because quit() has no effect before the event loop runs; it fires as
    // soon as the loop starts.
    form->SpinEdit1->setValue(55);
    // The application quits without a close of the main window, as at the end of a session.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    EXPECT_EQ(stored().value("compressionratio"), "55");
    std::ofstream(settingsPath(), std::ios::binary) << "changed meanwhile\n";
    exit();
    EXPECT_EQ(readText(settingsPath()), "changed meanwhile\n");
}

TEST_F(SettingsRunTest, OptionsDialogOpensByF4AndItsChangesReachTheMainWindow) {
    start();
    form->SpinEdit1->setValue(80);
    dialogs->answerModal(mrOk, [this](QDialog& window) {
        EXPECT_EQ(&window, form->optionform);
        auto& o = dynamic_cast<Toptionform&>(window);
        EXPECT_EQ(o.TrackBar1->value(), 80);
        EXPECT_EQ(o.Edit1->text(), "80");
        o.TrackBar1->setValue(35);
        // The slider acts on the main window at once, before a button is pressed. That is why the
        // value is still 35 after Button2 closes the dialog, and why 35 is what the exit stores.
        EXPECT_EQ(form->SpinEdit1->value(), 35);
        o.Button2->click();
    });
    form->N9->trigger();
    EXPECT_EQ(form->SpinEdit1->value(), 35) << "Cancel undoes nothing";
    EXPECT_EQ(form->N9->shortcut(), QKeySequence(Qt::Key_F4));

    dialogs->answerModal(mrOk, [](QDialog& window) {
        auto& o = dynamic_cast<Toptionform&>(window);
        o.ifonlyview->setChecked(true);
        o.TrackBar2->setValue(5);
        o.Button1->click();
    });
    form->N9->trigger();
    EXPECT_TRUE(form->onlyview->isChecked());
    EXPECT_TRUE(form->ScrollBox2->isHidden());
    EXPECT_EQ(form->settingsreg->slideshowInterval(), 5000);

    // The main window's view-only box ticks the dialog's in turn.
    form->onlyview->setChecked(false);
    EXPECT_FALSE(options().ifonlyview->isChecked());
    exit();
    EXPECT_EQ(stored().value("slidedelay"), "5");
    EXPECT_EQ(stored().value("compressionratio"), "35");
}

}  // namespace
}  // namespace lumaq::uitest
