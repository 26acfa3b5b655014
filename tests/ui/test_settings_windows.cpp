// The options dialog and the start-up password window on their own: controls with their
// texts, ranges and design values; the rules that keep the ratio and the interval in step;
// OK and Cancel; the gate's comparisons and its close.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include "app/optionform.h"
#include "app/optionshost.h"
#include "app/passform.h"
#include "paramnames.h"
#include "platform/updown.h"
#include "settings/digest.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

// Records what the dialog hands outside, in order.
struct RecordingHost : OptionsHost {
    // The setters append instead of overwriting, so a test sees a doubled or missing call as well
    // as the values. The order is kept within each list; nothing records the order between
    // quality, view-only and interval calls.
    void setQuality(int value) override { quality.push_back(value); }
    void setViewOnly(bool on) override { viewOnly.push_back(on); }
    void setSlideshowInterval(int ms) override { interval.push_back(ms); }
    std::vector<int> quality;
    std::vector<bool> viewOnly;
    std::vector<int> interval;
};

// GoogleTest builds a new fixture object for each test, so every test starts with the design
// values and with empty lists in the host.
class OptionFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // app() has to come first, because Qt allows no widget before its application object
        // exists. The host is attached after construction, so whatever the constructor sets cannot
        // reach it and the lists hold only what came later.
        form = std::make_unique<Toptionform>();
        form->setHost(&host);
    }
    // Shows the dialog on the screen (so focus rules apply) and makes it active.
    void showOnScreen() {
        // hasFocus() is true only inside the active window, so tests that check the focus call
        // this first. A failed ASSERT leaves this helper only; the calling test goes on.
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The bar, the arrows and the edit each hold their own copy of the ratio. They are compared
    // together, so a link that works in one direction only shows up as one place lagging behind.
    void expectRatio(int value) {
        EXPECT_EQ(form->TrackBar1->value(), value);
        EXPECT_EQ(form->UpDown1->position(), value);
        EXPECT_EQ(form->Edit1->text(), QString::number(value));
    }
    void expectInterval(int value) {
        EXPECT_EQ(form->TrackBar2->value(), value);
        EXPECT_EQ(form->UpDown2->position(), value);
        EXPECT_EQ(form->Edit2->text(), QString::number(value));
    }

    // Members are destroyed in reverse order: form, declared last, goes first, while the host it
    // points to still exists. Keep the form below the host.
    ScopedScriptedDialogs dialogs;
    RecordingHost host;
    std::unique_ptr<Toptionform> form;
};

TEST_F(OptionFormTest, ControlsHaveTheirTextsRangesAndDesignValues) {
    EXPECT_EQ(form->objectName(), "optionform");
    EXPECT_EQ(form->windowTitle(), "設置");
    EXPECT_EQ(form->size(), QSize(447, 248));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->PageControl1->geometry().height(), 217);
    ASSERT_EQ(form->PageControl1->count(), 3);
    const QWidget* pages[] = {form->ts1, form->ts2, form->ts3};
    const char* titles[] = {"口令設置", "綜合設置", "其他設置"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form->PageControl1->widget(i), pages[i]);
        EXPECT_EQ(form->PageControl1->tabText(i), QString::fromUtf8(titles[i]));
    }
    // The dialog starts on the last page, so a test that needs the focus on the first page has to
    // switch there itself.
    EXPECT_EQ(form->PageControl1->currentWidget(), form->ts3);

    EXPECT_EQ(form->Button1->text(), "確定");
    EXPECT_TRUE(form->Button1->isDefault());
    EXPECT_EQ(form->Button2->text(), "取消");
    EXPECT_EQ(form->need->text(), "我需要設置進入口令");
    EXPECT_FALSE(form->need->isChecked());
    EXPECT_EQ(form->Label1->text(), "輸入口令：");
    EXPECT_EQ(form->Label2->text(), "口令確認：");
    // Beyond the design, on the first page, off until chosen.
    EXPECT_EQ(form->smallestfile->text(), "最小文件（較慢）");
    EXPECT_EQ(form->smallestfile->parentWidget(), form->ts1);
    EXPECT_FALSE(form->smallestfile->isChecked());
    // Both boxes start disabled because the check box above them starts unticked; the limit of 10
    // letters holds for each.
    for (QLineEdit* pass : {form->pass1, form->pass2}) {
        EXPECT_TRUE(pass->text().isEmpty());
        EXPECT_FALSE(pass->isEnabled());
        EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pass->maxLength(), 10);
    }
    EXPECT_EQ(form->ifonlyview->text(), "只查看圖象，而不壓縮圖象");
    EXPECT_FALSE(form->ifonlyview->isChecked());
    EXPECT_EQ(form->ifinitdir->text(), "啟動時進入上次離開時的目錄。");
    EXPECT_FALSE(form->ifinitdir->isChecked());

    EXPECT_EQ(form->Label3->text(), "壓縮比:");
    EXPECT_EQ(form->Label5->text(), "%");
    EXPECT_EQ(form->Label4->text(), "自動播放時間間隔：");
    EXPECT_EQ(form->Label6->text(), "秒");
    EXPECT_EQ(form->TrackBar1->minimum(), 1);
    EXPECT_EQ(form->TrackBar1->maximum(), 100);
    EXPECT_EQ(form->TrackBar1->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(form->UpDown1->minimum(), 1);
    EXPECT_EQ(form->UpDown1->maximum(), 100);
    EXPECT_TRUE(form->Edit1->isReadOnly());
    expectRatio(70);
    EXPECT_EQ(form->TrackBar2->minimum(), 1);
    EXPECT_EQ(form->TrackBar2->maximum(), 5);
    EXPECT_EQ(form->UpDown2->minimum(), 1);
    EXPECT_EQ(form->UpDown2->maximum(), 5);
    EXPECT_TRUE(form->Edit2->isReadOnly());
    expectInterval(1);
    // Building the dialog and reading its controls must not report a ratio, or the design value 70
    // would replace the quality in use.
    EXPECT_TRUE(host.quality.empty());
}

TEST_F(OptionFormTest, DraggingTheRatioBarReachesEveryPlaceAtOnce) {
    // setValue() emits the same valueChanged signal as a drag. The single 35 in the host's list
    // shows that the edit and the arrows, following the bar, do not report the value a second
    // time.
    form->TrackBar1->setValue(35);
    expectRatio(35);
    EXPECT_EQ(host.quality, std::vector<int>{35});
    // Cancel undoes nothing.
    form->Button2->click();
    // The ratio went out while the bar moved, before any button was pressed. Cancel therefore
    // sends no second call with the old 70, and the controls stay on 35 too.
    EXPECT_EQ(form->result(), QDialog::Rejected);
    expectRatio(35);
    EXPECT_EQ(host.quality, std::vector<int>{35});
}

TEST_F(OptionFormTest, ArrowClickActsBeforeThePositionMoves) {
    std::vector<int> seenWhileChanging;
    // The position is read inside the signal: it is still 70 there, although the same click ends
    // at 71. A handler of changing that needs the new value cannot take it from position().
    QObject::connect(form->UpDown1, &UpDown::changing,
                     [&] { seenWhileChanging.push_back(form->UpDown1->position()); });
    form->UpDown1->upButton()->click();
    EXPECT_EQ(seenWhileChanging, std::vector<int>{70});
    expectRatio(71);
    // The old position first (UpDown1Changing), then the new one through the edit and the bar.
    EXPECT_EQ(host.quality, (std::vector<int>{70, 71}));

    // Setting the position reports as well, so the list is cleared before the click that matters.
    // At the maximum the click still reports the old position, 100, but no move follows, which
    // leaves one entry instead of two.
    form->UpDown1->setPosition(100);
    host.quality.clear();
    form->UpDown1->upButton()->click();  // no wrap
    expectRatio(100);
    EXPECT_EQ(host.quality, std::vector<int>{100});
}

TEST_F(OptionFormTest, ArrowKeysInTheEditClickTheArrows) {
    // The edit is read-only, so the keys change no text by themselves; they have to be passed on
    // to the arrows. Two steps up lead from 1 to 3, one step down to 2.
    QTest::keyClick(form->Edit2, Qt::Key_Up);
    QTest::keyClick(form->Edit2, Qt::Key_Up);
    expectInterval(3);
    QTest::keyClick(form->Edit2, Qt::Key_Down);
    expectInterval(2);
}

TEST_F(OptionFormTest, QualityFromTheMainWindowShowsOnTheScaleAndZeroShowsAsOne) {
    form->UpDown1->setPosition(80);  // what the main window's SpinEdit1Change does
    expectRatio(80);
    // One entry although three controls moved: the change is reported once, not once for each
    // control.
    EXPECT_EQ(host.quality, std::vector<int>{80});
    // The position is put on 1 first. The 0 that follows is held at the minimum, 1, so nothing
    // moves and nothing is reported; a report of 1 would overwrite the 0 in the quality box.
    form->UpDown1->setPosition(1);
    host.quality.clear();
    form->UpDown1->setPosition(0);
    expectRatio(1);
    EXPECT_TRUE(host.quality.empty()) << "a 0 in the quality box stays 0 there";
}

TEST_F(OptionFormTest, IntervalPlacesStayInStep) {
    // The value is changed through the bar, then the arrows, then directly, and the other places
    // must follow each time: 4, one down to 3, then 9 held at the maximum 5.
    form->TrackBar2->setValue(4);
    expectInterval(4);
    form->UpDown2->downButton()->click();
    expectInterval(3);
    form->UpDown2->setPosition(9);
    expectInterval(5);
    // The two groups of controls look alike but are separate: moving the interval must never send
    // a quality.
    EXPECT_TRUE(host.quality.empty());
}

TEST_F(OptionFormTest, NeedEnablesThePasswordFieldsAndKeepsTheirTexts) {
    showOnScreen();
    // The dialog opens on ts3, and a widget on a hidden page cannot take the focus.
    form->PageControl1->setCurrentWidget(form->ts1);
    form->need->click();
    EXPECT_TRUE(form->pass1->isEnabled());
    EXPECT_TRUE(form->pass2->isEnabled());
    EXPECT_TRUE(form->pass1->hasFocus());
    for (QLineEdit* pass : {form->pass1, form->pass2}) {
        // Twelve letters are typed and the first ten stay, so the limit cuts the end off without
        // refusing the entry. text() returns the real letters, displayText() the stars drawn for
        // them.
        QTest::keyClicks(pass, "abcdefghijkl");
        EXPECT_EQ(pass->text(), "abcdefghij");
        EXPECT_EQ(pass->displayText(), QString(10, u'*'));
    }
    // Unticking only disables the boxes. The text stays, and ticking again selects it, so that the
    // next key typed replaces the old password as a whole.
    form->need->click();
    EXPECT_FALSE(form->pass1->isEnabled());
    EXPECT_EQ(form->pass1->text(), "abcdefghij");
    form->need->click();
    EXPECT_TRUE(form->pass1->hasFocus());
    EXPECT_EQ(form->pass1->selectedText(), "abcdefghij");
    form->hide();
}

TEST_F(OptionFormTest, DifferentPasswordsAreReportedAndNothingIsApplied) {
    // The boxes are compared even while the check box is off, so texts left behind there can still
    // hold up OK.
    form->pass1->setText("one");
    form->pass2->setText("two");  // left in the disabled boxes
    form->ifonlyview->setChecked(true);
    // The result is set to a known value first, so the check after the click shows that OK did not
    // accept the dialog.
    form->setResult(QDialog::Rejected);
    form->Button1->click();
    ASSERT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(dialogs->calls()[0].text, "对不起，您输入的两次口令不一致哟！");
    EXPECT_EQ(dialogs->calls()[0].caption, "錯誤！");
    EXPECT_EQ(dialogs->calls()[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // View-only was ticked above, yet the host hears nothing: the passwords are compared before
    // any setting is handed out, so a mismatch never leaves the options half applied.
    EXPECT_TRUE(host.viewOnly.empty());
    EXPECT_TRUE(host.interval.empty());
    EXPECT_EQ(form->pass2->text(), "two");

    // The second half repeats the mismatch on the screen, because focus and selection can only be
    // checked in an active window.
    showOnScreen();
    form->need->setChecked(true);
    // The focus is moved away first, so that finding it in pass1 afterwards is the work of the
    // failed check and not a leftover from ticking the box.
    form->Button2->setFocus();
    form->Button1->click();
    EXPECT_TRUE(form->pass1->hasFocus());
    EXPECT_EQ(form->pass1->selectedText(), "one");
    form->hide();
}

TEST_F(OptionFormTest, OkAppliesViewOnlyAndTheIntervalWhenThePasswordsAgree) {
    form->need->setChecked(true);  // two empty boxes are equal
    form->ifonlyview->setChecked(true);
    form->TrackBar2->setValue(5);
    form->Button1->click();
    EXPECT_TRUE(dialogs->calls().empty());
    EXPECT_EQ(form->result(), mrOk);
    EXPECT_EQ(host.viewOnly, std::vector<bool>{true});
    // OK turns the seconds of the bar into milliseconds, 5 into 5000. The single entry also shows
    // that moving the bar sent nothing: unlike the ratio, the interval waits for OK.
    EXPECT_EQ(host.interval, std::vector<int>{5000});
}

TEST_F(OptionFormTest, WipedPasswordsLeaveEmptyFields) {
    // Filled while disabled, so the wipe has to work whether or not the check box is ticked.
    form->pass1->setText("secret");
    form->pass2->setText("secret");
    form->wipePasswords();
    EXPECT_TRUE(form->pass1->text().isEmpty());
    EXPECT_TRUE(form->pass2->text().isEmpty());
}

// The windows are built with the stored password text handed in directly, so no settings file is
// involved, and ending the application is replaced by a counter, so a test can go on after it and
// see how often it happened.
class PassFormTest : public ::testing::Test {
  protected:
    void SetUp() override { app(); }
    std::unique_ptr<Tpassform> gate(const std::string& stored) {
        auto window = std::make_unique<Tpassform>(nullptr, stored);
        // The callback holds the fixture's address, so the window must not outlive the fixture;
        // the tests keep it in a local variable, which goes first.
        window->setEndApplication([this] { ++ended; });
        return window;
    }
    // Replaces the whole entry and presses the button, so successive calls on one window act as
    // repeated attempts.
    void enter(Tpassform& window, const QString& text) {
        window.Edit1->setText(text);
        window.BitBtn1->click();
    }

    ScopedScriptedDialogs dialogs;
    int ended = 0;
};

TEST_F(PassFormTest, WindowHasItsCaptionLabelMaskedEditAndDefaultButton) {
    auto window = gate("");
    EXPECT_EQ(window->objectName(), "passform");
    EXPECT_EQ(window->windowTitle(), "登錄");
    EXPECT_EQ(window->Label1->text(), "對不起，此程序被設置了口令，請輸入您的口令:");
    EXPECT_EQ(window->Edit1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->BitBtn1->text(), "確定");
    EXPECT_TRUE(window->BitBtn1->isDefault());
    // Of the three title bar buttons only the close box is there, as it is the way out without a
    // password.
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST_F(PassFormTest, WrongPasswordIsReportedWithoutLimitThenTheRightOneOpens) {
    // Here the stored text is a record made from the password, while the plain cases further down
    // store the password itself. The gate has to open for both forms.
    auto window = gate(digest::makeRecord("口令", 1000));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClicks(window->Edit1, QStringLiteral("ab"));
    EXPECT_EQ(window->Edit1->displayText(), "**");
    // Two pixels of play absorb the integer rounding in the centre of a window or screen with an
    // odd or even size.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 2);
    // An empty entry, the first character alone, the right password with a space added, and
    // another word: the comparison neither trims nor accepts a beginning.
    for (const char* wrong : {"", "口", "口令 ", "Secret"}) {
        // With the focus on the button first, the edit can have it afterwards only because the
        // failed check gave it back, with the wrong entry selected for retyping.
        window->BitBtn1->setFocus();
        enter(*window, QString::fromUtf8(wrong));
        EXPECT_FALSE(window->passwordok);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->Edit1->hasFocus());
        EXPECT_EQ(window->Edit1->selectedText(), QString::fromUtf8(wrong));
    }
    ASSERT_EQ(dialogs->calls().size(), 4u);
    for (const auto& call : dialogs->calls()) {
        EXPECT_EQ(call.text, "对不起，您的口令不正确！");
        EXPECT_EQ(call.caption, "錯誤");
        EXPECT_EQ(call.buttons, MessageButtons::Ok);
    }
    enter(*window, QStringLiteral("口令"));
    EXPECT_TRUE(window->passwordok);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), mrOk);
    EXPECT_TRUE(window->Edit1->text().isEmpty()) << "the entry is wiped once it was checked";
    // Opening with the right password also closes the window, but that close must not end the
    // application.
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(dialogs->calls().size(), 4u);
}

// One stored text with an entry that opens it and one that does not, each in UTF-8.
struct PlainCase {
    const char* stored;
    const char* right;
    const char* wrong;
};

// GoogleTest finds this overload through the namespace of PlainCase. The pointers are turned into
// strings first, since printing them as they are would add their addresses to the message.
void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << "stored " << testing::PrintToString(std::string(c.stored)) << ", wrong "
        << testing::PrintToString(std::string(c.wrong));
}

// Reuses gate() and enter() of the base fixture and adds GetParam().
class PlainPasswordGate : public PassFormTest, public ::testing::WithParamInterface<PlainCase> {};

// One window takes the wrong entry and then the right one, so a failed attempt must not spoil the
// next.
TEST_P(PlainPasswordGate, ComparesExactly) {
    auto window = gate(GetParam().stored);
    enter(*window, QString::fromUtf8(GetParam().wrong));
    EXPECT_FALSE(window->passwordok);
    EXPECT_EQ(dialogs->calls().size(), 1u);
    enter(*window, QString::fromUtf8(GetParam().right));
    EXPECT_TRUE(window->passwordok);
    EXPECT_EQ(ended, 0);
}

// The cases cover letter case, an empty stored password, which an empty entry opens but a space
// does not, and a Chinese password with its last character missing.
INSTANTIATE_TEST_SUITE_P(Stored, PlainPasswordGate,
                         ::testing::Values(PlainCase{"Secret", "Secret", "secret"},
                                           PlainCase{"", "", " "},
                                           PlainCase{"中文口令", "中文口令", "中文口"}),
                         [](const auto& tested) {
                             // GoogleTest allows only letters and digits (and the underscore) in
                             // these names and needs them to be unique, so the stored text cannot
                             // serve as one. A further case needs its own branch, or it becomes a
                             // second "Chinese".
                             const std::string stored = tested.param.stored;
                             return stored.empty()       ? std::string("Empty")
                                    : stored == "Secret" ? std::string("Ascii")
                                                         : std::string("Chinese");
                         });

TEST_F(PassFormTest, ClosingWithoutTheRightPasswordEndsTheApplicationOnce) {
    auto window = gate("x");
    // A wrong entry alone must not end anything; the count of 1 after the first close shows that
    // it did not.
    enter(*window, QStringLiteral("y"));
    window->reject();  // the close box
    EXPECT_EQ(ended, 1);
    window->reject();
    EXPECT_EQ(ended, 1);
}

// The window has no cancel button: Escape, in the field or on the button, does nothing; only
// the close box ends the program.
TEST_F(PassFormTest, EscapeDoesNothingAndOnlyTheCloseBoxEnds) {
    auto window = gate("x");
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClicks(window->Edit1, QStringLiteral("ab"));
    // A key goes to the widget with the focus first, so both are tried. QDialog by itself rejects
    // on Escape, which here would end the program. The casts give the list one element type.
    for (QWidget* focused :
         {static_cast<QWidget*>(window->Edit1), static_cast<QWidget*>(window->BitBtn1)}) {
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(window->Edit1->text(), "ab");
    // close() must lead to the same single end call as reject(), with passwordok still false.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(window->passwordok);
}

TEST_F(PassFormTest, DamagedRecordAcceptsNoEntryAndSaysWhy) {
    // The count 10000001 is one above the limit of 10000000 that the message names.
    const std::string stored =
        "pbkdf2-sha256$10000001$" + std::string(32, '0') + "$" + std::string(64, '0');
    auto window = gate(stored);
    enter(*window, QString());
    // The record's own text is entered too: if a damaged record were treated as a plain password,
    // this entry would match it and open the program.
    enter(*window, QString::fromStdString(stored));
    EXPECT_FALSE(window->passwordok);
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(dialogs->calls()[0].text,
              "設置文件中保存的口令記錄已損壞（迭代次數超過 10000000），無法核對口令。");
    EXPECT_EQ(dialogs->calls()[0].caption, "錯誤");
}

}  // namespace
}  // namespace lumaq::uitest
