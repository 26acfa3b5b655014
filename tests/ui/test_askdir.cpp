// The folder chooser, shown for real on the offscreen platform, with its questions answered
// by the scripted dialogs service and folders made by the test.

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "files/askdir.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Each test gets a chooser listing a fresh root folder. Two dialogs services are in play: the
// scripted one answers the questions the chooser asks, while show() uses a local QtDialogs to run
// the chooser itself.
class AskDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // Sub and sub are two folders only where the file system distinguishes case; the test of
        // remembering a folder once relies on both.
        fs::create_directory(root.file("Sub"));
        fs::create_directory(root.file("sub"));
        fs::create_directory(root.file("other"));
        chooser = std::make_unique<Taskdirformex>();
        chooser->dir->setDirectory(q(root.path()));
    }

    // Shows the chooser modally; `act` runs once it is open, as its user would.
    int show(std::function<void()> act) {
        // Queued before showModal(), which blocks; the timer fires inside its event loop.
        QTimer::singleShot(0, chooser.get(), [this, act] {
            act();
            // A chooser that is still open after the act is closed with 99, a code other than mrOk
            // and mrCancel, since the modal loop would otherwise never return.
            if (chooser->isVisible()) {
                stayedOpen = true;
                chooser->done(99);
            }
        });
        // Cleared on each call, so that a second show() in one test doesn't inherit the flag of
        // the first. The queued act can't run before showModal().
        stayedOpen = false;
        QtDialogs real;
        return real.showModal(*chooser);
    }
    void type(const QString& text) {
        // The text goes in as key events, so completion in the combo box takes part as it would
        // for a user; setting the text directly would bypass it.
        chooser->ComboBox1->lineEdit()->clear();
        QTest::keyClicks(chooser->ComboBox1->lineEdit(), text);
    }
    void enter() { QTest::keyClick(chooser->ComboBox1->lineEdit(), Qt::Key_Return); }
    QString pathText() const { return chooser->ComboBox1->currentText(); }
    QStringList listed() const {
        QStringList items;
        for (int i = 0; i < chooser->ComboBox1->count(); ++i) {
            items.append(chooser->ComboBox1->itemText(i));
        }
        return items;
    }

    // Members are destroyed in reverse order: the chooser first, then the scripted service, then
    // the folder they worked on.
    TempDir root;
    ScopedScriptedDialogs dialogs;
    std::unique_ptr<Taskdirformex> chooser;
    bool stayedOpen = false;
};

TEST_F(AskDirTest, LaysOutItsControls) {
    Taskdirformex& d = *chooser;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("請選擇目標目錄"));
    EXPECT_EQ(d.size(), QSize(308, 288));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.ComboBox1->geometry().topLeft(), QPoint(16, 16));
    EXPECT_EQ(d.ComboBox1->width(), 145);
    EXPECT_TRUE(d.ComboBox1->isEditable());
    EXPECT_EQ(d.Bevel1->geometry(), QRect(8, 40, 161, 241));
    EXPECT_EQ(d.drive->geometry().topLeft(), QPoint(16, 48));
    EXPECT_EQ(d.dir->geometry(), QRect(16, 72, 145, 201));
    EXPECT_EQ(d.Button2->geometry(), QRect(200, 88, 75, 25));
    EXPECT_EQ(d.Button3->geometry(), QRect(200, 160, 75, 25));
    EXPECT_EQ(d.Button2->text(), QStringLiteral("確定"));
    EXPECT_EQ(d.Button3->text(), QStringLiteral("取消"));
    EXPECT_EQ(d.Button1->text(), QStringLiteral("OK"));
    EXPECT_TRUE(d.Button2->isDefault());
    // The chooser isn't shown in this test, so isVisible() would be false for every control;
    // isVisibleTo() tells whether Button1 itself is hidden.
    EXPECT_FALSE(d.Button1->isVisibleTo(&d));
    for (const char* name :
         {"ComboBox1", "Bevel1", "drive", "dir", "Button1", "Button2", "Button3"}) {
        EXPECT_NE(d.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
}

TEST_F(AskDirTest, EnterOnAnExistingFolderClosesWithOkAndRemembersItOnce) {
    EXPECT_EQ(show([&] {
                  type(q(root.file("Sub")));
                  enter();
              }),
              mrOk);
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("Sub")));
    EXPECT_EQ(chooser->pathHistory(), QStringList{q(root.file("Sub"))});
    // The same folder in other letters (here another folder on a case-sensitive disk).
    EXPECT_EQ(show([&] {
                  type(q(root.file("sub")));
                  enter();
              }),
              mrOk);
    // The selection keeps the letters just typed, whereas the history compares without case and
    // keeps the spelling stored first.
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("sub")));
    EXPECT_EQ(chooser->pathHistory(), QStringList{q(root.file("Sub"))});
    EXPECT_EQ(listed(), chooser->pathHistory());
    EXPECT_TRUE(dialogs->calls().empty());
}

TEST_F(AskDirTest, TypingTheStartOfARememberedFolderChoosesWhatWasTyped) {
    // With the longer path remembered, completion could extend the typed Sub to Sub/deeper; Enter
    // must still take only what was typed.
    chooser->setPathHistory({q(root.file("Sub/deeper"))});
    fs::create_directory(root.file("Sub/deeper"));
    EXPECT_EQ(show([&] {
                  type(q(root.file("Sub")));
                  enter();
              }),
              mrOk);
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("Sub")));
    EXPECT_EQ(chooser->pathHistory(),
              (QStringList{q(root.file("Sub")), q(root.file("Sub/deeper"))}));
}

TEST_F(AskDirTest, AMissingFolderIsCreatedAfterYes) {
    // The answer has to be in the script before show(), because the question is asked while the
    // modal loop runs.
    dialogs->answer(mrYes);
    EXPECT_EQ(show([&] {
                  type(q(root.file("new")));
                  // Clicks the button where other tests press Enter, so both ways of confirming
                  // are covered.
                  chooser->Button2->click();
              }),
              mrOk);
    ASSERT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(dialogs->calls()[0].text, QStringLiteral("无法进入您指定的目录,新建该目录吗?"));
    EXPECT_EQ(dialogs->calls()[0].caption, QStringLiteral("确认"));
    EXPECT_EQ(dialogs->calls()[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(fs::is_directory(root.file("new")));
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("new")));
}

TEST_F(AskDirTest, NoPutsTheListedFolderBackAndStaysOpen) {
    // Listing a folder other than the root shows that the text is restored from the list, not from
    // the chooser's starting folder.
    chooser->dir->setDirectory(q(root.file("other")));
    dialogs->answer(mrNo);
    show([&] {
        type(q(root.file("missing")));
        enter();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(pathText(), q(root.file("other")));
    EXPECT_FALSE(fs::exists(root.file("missing")));
}

TEST_F(AskDirTest, AFolderThatCannotBeCreatedGivesTheErrorAndStaysOpen) {
    // Neither input can become a folder: a/b has no parent, and parents aren't created along the
    // way; the other is an empty path.
    for (const QString& typed : {q(root.file("a/b")), QString()}) {
        // Both rounds share one script, so the recorded calls are emptied to keep the count at two
        // per round.
        dialogs->clearCalls();
        // The first answer agrees to create the folder, the second dismisses the error that
        // follows.
        dialogs->answer(mrYes);
        dialogs->answer(mrOk);
        show([&] {
            type(typed);
            enter();
        });
        EXPECT_TRUE(stayedOpen) << typed.toStdString();
        ASSERT_EQ(dialogs->calls().size(), 2u);
        EXPECT_EQ(dialogs->calls()[1].text, QStringLiteral("对不起！无法建立该目录！"));
        EXPECT_EQ(dialogs->calls()[1].caption, QStringLiteral("錯誤！"));
        EXPECT_EQ(dialogs->calls()[1].buttons, MessageButtons::Ok);
    }
    EXPECT_FALSE(fs::exists(root.file("a")));
    EXPECT_TRUE(chooser->pathHistory().isEmpty());
}

TEST_F(AskDirTest, ARelativePathIsReadFromTheListedFolder) {
    const QString before = QDir::currentPath();
    EXPECT_EQ(show([&] {
                  type(QStringLiteral("other"));
                  enter();
              }),
              mrOk);
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("other")));
    // Browsing here leaves the main window's working folder alone.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(AskDirTest, EscapeDoesNothingAndTheFrameCancels) {
    // A QDialog rejects itself on Escape by default; this one must stay open.
    show([&] { QTest::keyClick(chooser->ComboBox1->lineEdit(), Qt::Key_Escape); });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(show([&] { chooser->close(); }), mrCancel);
}

TEST_F(AskDirTest, CancelKeepsTheFolderBrowsedToForNextTime) {
    EXPECT_EQ(show([&] {
                  chooser->dir->setDirectory(q(root.file("other")));
                  chooser->Button3->click();
              }),
              mrCancel);
    EXPECT_EQ(chooser->selectedFolder(), q(root.file("other")));
    QString selected;
    // On reopening, the folder browsed to is fully selected in the edit field, so typing replaces
    // it.
    show([&] { selected = chooser->ComboBox1->lineEdit()->selectedText(); });
    EXPECT_EQ(selected, q(root.file("other")));
    EXPECT_TRUE(chooser->pathHistory().isEmpty());
}

TEST_F(AskDirTest, ChoosingADriveShowsItsFolder) {
    const int home = chooser->drive->findData(QDir::homePath());
    ASSERT_GE(home, 0);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the test emits
    // it by hand.
    emit chooser->drive->activated(home);
    EXPECT_EQ(pathText(), QDir::homePath());
    EXPECT_EQ(chooser->selectedFolder(), QDir::homePath());
}

TEST_F(AskDirTest, HistoryIsSortedWithoutCaseTwins) {
    // The first spelling of each pair wins: /A stays and /a goes, /b stays and /B goes, which
    // leaves three of five entries.
    chooser->setPathHistory({"/b", "/A", "/a", "/c/d", "/B"});
    EXPECT_EQ(chooser->pathHistory(), (QStringList{"/A", "/b", "/c/d"}));
    EXPECT_EQ(listed(), chooser->pathHistory());
    chooser->setPathHistory({});
    EXPECT_EQ(chooser->ComboBox1->count(), 0);
}

}  // namespace
}  // namespace lumaq::uitest
