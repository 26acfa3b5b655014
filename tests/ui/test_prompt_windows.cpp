// The overwrite prompt and the format question, shown for real (modally, on the offscreen
// platform) with the user's keys and clicks sent while they are open.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <ostream>

#include "compress/askformat.h"
#include "compress/fileexist.h"
#include "imaging/formats.h"
#include "paramnames.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

// Shows `window` through the real dialogs service; `act` runs once it is open.
int showAndAct(QDialog& window, std::function<void()> act) {
    // showModal() blocks, so `act` is queued first and runs in the window's own event loop. With
    // the window as the timer's context, the call is dropped if the window is destroyed before it
    // fires.
    QTimer::singleShot(0, &window, [&window, act] {
        act();
        // Whatever `act` left open is closed by a button that tells it apart.
        if (window.isVisible()) {
            // None of the tests here expects 99, so an action that failed to close the window
            // shows up as a wrong result and the test does not hang.
            window.done(99);
        }
    });
    QtDialogs real;
    return real.showModal(window);
}

class PromptTest : public FormTest {};

// One button of the overwrite prompt. `name` is used both to find the button by its object name
// and as the test's name, so it must also be a valid identifier.
struct ButtonCase {
    const char* name;
    const char* caption;
    QRect geometry;
    int code;
};
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.name << " (code " << c.code << ")";
}

// WithParamInterface adds the parameter to a fixture that is already a GoogleTest test;
// TestWithParam would bring in a second Test base.
class FileExistButtonTest : public PromptTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(FileExistButtonTest, EachButtonClosesWithItsCode) {
    const ButtonCase& c = GetParam();
    Tfileexist& prompt = *form->fileexist;
    auto* button = prompt.findChild<QPushButton*>(QString::fromLatin1(c.name));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(button->geometry(), c.geometry);
    // The click ends the modal loop, and the button's code comes back as the result of
    // showModal().
    EXPECT_EQ(showAndAct(prompt, [button] { button->click(); }), c.code);
    EXPECT_FALSE(prompt.isVisible());
}

// The codes are plain numbers, so a changed constant would be noticed here. The captions do not
// follow the object names: "nobutton" reads "save as" and gives 7, while "ignorebutton" reads
// "no/skip" and gives 5.
INSTANTIATE_TEST_SUITE_P(
    Buttons, FileExistButtonTest,
    ::testing::Values(ButtonCase{"yesbutton", "是", QRect(32, 45, 60, 26), 6},
                      ButtonCase{"nobutton", "另存為", QRect(102, 45, 60, 26), 7},
                      ButtonCase{"ignorebutton", "否/跳過", QRect(173, 45, 58, 26), 5},
                      ButtonCase{"yestoallbutton", "全部覆蓋", QRect(269, 45, 60, 26), 10},
                      ButtonCase{"cancelbutton", "取消", QRect(346, 45, 60, 26), 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PromptTest, FileExistFrameEnterEscapeAndClose) {
    Tfileexist& prompt = *form->fileexist;
    EXPECT_EQ(prompt.objectName(), QStringLiteral("fileexist"));
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(prompt.size(), QSize(460, 85));
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(prompt.nobutton->isDefault());

    QWidget* focused = nullptr;
    // Return is sent to the window, not to a button, so it is the default button that answers. The
    // focus is noted before the key, while the prompt is still open.
    EXPECT_EQ(showAndAct(prompt,
                         [&] {
                             focused = prompt.focusWidget();
                             QTest::keyClick(&prompt, Qt::Key_Return);
                         }),
              mrNo);
    EXPECT_EQ(focused, prompt.nobutton);

    bool openAfterEscape = false;
    // QDialog normally rejects on Escape, but this prompt must ignore it. Visibility is noted
    // inside the action, because the window is hidden by the time showAndAct() returns; the click
    // then closes it with a different code.
    EXPECT_EQ(showAndAct(prompt,
                         [&] {
                             QTest::keyClick(&prompt, Qt::Key_Escape);
                             openAfterEscape = prompt.isVisible();
                             prompt.yesbutton->click();
                         }),
              mrYes);
    EXPECT_TRUE(openAfterEscape);

    // Even without a close box the window can be closed from outside, and that counts as cancel.
    EXPECT_EQ(showAndAct(prompt, [&] { prompt.close(); }), mrCancel);
}

TEST_F(PromptTest, AskFileExistShowsOnlyTheNewName) {
    QString first, second;
    // The label is read while the prompt is being shown, since the same window serves both
    // questions and the second overwrites the first text.
    dialogs->answerModal(mrIgnore, [&](QDialog&) { first = form->fileexist->Label1->text(); });
    dialogs->answerModal(mrAll, [&](QDialog&) { second = form->fileexist->Label1->text(); });
    EXPECT_EQ(form->compressing().askfileexist("a very long name.jpg"), mrIgnore);
    EXPECT_EQ(form->compressing().askfileexist("b.gif"), mrAll);
    EXPECT_EQ(first, QStringLiteral("文件a very long name.jpg已經存在！是否覆蓋？"));
    EXPECT_EQ(second, QStringLiteral("文件b.gif已經存在！是否覆蓋？"));
    const QLabel& label = *form->fileexist->Label1;
    EXPECT_EQ(label.pos(), QPoint(33, 18));
    // After the long name came a short one, so the label must have been fitted to its text again
    // and not kept the earlier width.
    EXPECT_EQ(label.size(), label.sizeHint());
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(dialogs->calls()[0].windowName, QStringLiteral("fileexist"));
    EXPECT_EQ(dialogs->calls()[0].caption, QStringLiteral("提示"));
}

TEST_F(PromptTest, FormatQuestionTextsAndChoices) {
    Taskformatform& ask = *form->askformatform;
    EXPECT_EQ(ask.objectName(), QStringLiteral("askformatform"));
    EXPECT_EQ(ask.windowTitle(), QStringLiteral("詢問"));
    // The three first choices fill the first row; each further row of three makes it taller.
    const int rows = (static_cast<int>(formats::convertTargets().size()) + 2) / 3;
    // One row makes the window 154 high. Seven targets, for example, would give (7 + 2) / 3 = 3
    // rows and a height of 154 + 52 = 206.
    EXPECT_EQ(ask.size(), QSize(329, 154 + 26 * (rows - 1)));
    EXPECT_EQ(ask.jpgradio->geometry(), QRect(16, 40, 86, 22));
    EXPECT_EQ(ask.gifradio->geometry(), QRect(108, 40, 86, 22));
    EXPECT_EQ(ask.bmpradio->geometry(), QRect(200, 40, 86, 22));
    EXPECT_EQ(ask.GroupBox1->title(), QStringLiteral("轉換原圖像格式為..."));
    EXPECT_EQ(ask.jpgradio->text(), QStringLiteral("JPG格式"));
    EXPECT_EQ(ask.gifradio->text(), QStringLiteral("GIF格式"));
    EXPECT_EQ(ask.bmpradio->text(), QStringLiteral("BMP格式"));
    EXPECT_EQ(ask.Button1->text(), QStringLiteral("確定"));
    EXPECT_EQ(ask.Button2->text(), QStringLiteral("取消"));
    EXPECT_TRUE(ask.Button1->isDefault());
    EXPECT_TRUE(ask.jpgradio->isChecked());
    EXPECT_EQ(ask.targetExtension(), ".jpg");

    // A double click on a choice answers OK with that choice; it stays for the next time.
    EXPECT_EQ(showAndAct(ask, [&] { QTest::mouseDClick(ask.gifradio, Qt::LeftButton); }), mrOk);
    EXPECT_EQ(ask.targetExtension(), ".gif");
    // Return accepts through the default button and leaves the choice made by the double click
    // alone.
    EXPECT_EQ(showAndAct(ask, [&] { QTest::keyClick(&ask, Qt::Key_Return); }), mrOk);
    EXPECT_EQ(ask.targetExtension(), ".gif");

    bool openAfterEscape = false;
    // Escape is ignored here as well. BMP is chosen before the cancel to show that cancelling does
    // not restore the earlier choice: the extension is ".bmp" afterwards, so callers must go by
    // the result code.
    EXPECT_EQ(showAndAct(ask,
                         [&] {
                             ask.bmpradio->click();
                             QTest::keyClick(&ask, Qt::Key_Escape);
                             openAfterEscape = ask.isVisible();
                             ask.Button2->click();
                         }),
              mrCancel);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(ask.targetExtension(), ".bmp");
    EXPECT_EQ(showAndAct(ask, [&] { ask.close(); }), mrCancel);
}

}  // namespace
}  // namespace lumaq::uitest
