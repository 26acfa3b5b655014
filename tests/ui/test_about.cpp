// The about box and the link entries: layout and lines, a fresh box per opening, and exactly
// the targets handed to the shell.

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "about/about.h"
#include "about/links.h"
#include "platform/picturepane.h"
#include "support/recordingshell.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

TEST(AboutBox, LaysOutThePictureTheLinesAndTheButton) {
    app();
    Tabout box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("關於此軟體"));
    EXPECT_EQ(box.size(), QSize(634, 292));
    // Equal minimum and maximum sizes keep the user from resizing the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_TRUE(box.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(box.Bevel1->geometry(), QRect(5, 5, 303, 228));
    EXPECT_EQ(box.Image1->geometry(), QRect(6, 6, 300, 225));
    EXPECT_EQ(box.Image1->bitmap().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(box.Image1->bitmap().Palette().size(), 256u);
    EXPECT_EQ(box.Memo1->geometry(), QRect(320, 5, 305, 228));
    EXPECT_TRUE(box.Memo1->isReadOnly());
    EXPECT_EQ(box.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box.Button1->geometry(), QRect(554, 250, 71, 27));
    EXPECT_EQ(box.Button1->text(), QStringLiteral("確定(&O)"));
    EXPECT_TRUE(box.Button1->isDefault());

    const QStringList lines = box.Memo1->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("         關於此軟體"));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].contains(QStringLiteral("賀卡")));
    EXPECT_TRUE(lines[3].endsWith(links::mailAddress()));
    EXPECT_TRUE(lines[4].endsWith(links::shownWebSite()));
    // The address displayed differs from webSite(), so neither may stand in for the other.
    EXPECT_NE(links::shownWebSite(), links::webSite());
}

TEST(AboutBox, EnterPressesOkWhichHasTheFocus) {
    app();
    Tabout box;
    bool focused = false;
    // showModal() doesn't return until the box closes, so the key press is queued beforehand and
    // runs inside its event loop, when focus has been settled.
    QTimer::singleShot(0, &box, [&] {
        focused = box.focusWidget() == box.Button1;
        QTest::keyClick(box.focusWidget() != nullptr ? box.focusWidget() : &box, Qt::Key_Return);
        // If Enter left the box open, code 99 ends the modal loop; the test then fails on the
        // result instead of hanging.
        if (box.isVisible()) {
            box.done(99);
        }
    });
    QtDialogs real;
    EXPECT_EQ(real.showModal(box), mrOk);
    EXPECT_TRUE(focused);
}

TEST(AboutBox, EachOpeningShowsAFreshBoxThatIsGoneAfterwards) {
    app();
    ScopedScriptedDialogs dialogs;
    QWidget owner;
    LinkCommands commands(&owner);
    // A QPointer turns null when its object is destroyed, which shows after showAbout() has
    // returned whether the box is gone. A plain pointer couldn't tell.
    std::vector<QPointer<QDialog>> boxes;
    QStringList texts;
    for (int i = 0; i < 2; ++i) {
        // The callback must be queued before showAbout(), and it is the one moment when the box
        // can be inspected, as it no longer exists afterwards.
        dialogs->answerModal(mrOk, [&](QDialog& shown) {
            boxes.emplace_back(&shown);
            EXPECT_EQ(shown.parent(), &owner);
            texts.append(shown.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText());
            // What a user could change in the first box does not reach the second.
            shown.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))
                ->setPlainText(QStringLiteral("x"));
        });
        commands.showAbout();
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].isNull());
    EXPECT_TRUE(boxes[1].isNull());
    // The first box's text was replaced by "x" after it was recorded, so equal texts mean the
    // second box was filled anew.
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_TRUE(owner.findChildren<Tabout*>().isEmpty());
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(dialogs->calls()[0].windowName, QStringLiteral("about"));
}

TEST(Links, EachEntryHandsExactlyItsTargetToTheShell) {
    app();
    // The recorded targets are compared as a whole list, so the calls below must follow the order
    // of kLinkTargets, and a missing, extra or altered target fails.
    ScopedRecordingShell recorded;
    LinkCommands commands(nullptr);
    commands.openDownloadPage();
    commands.openHomePage();
    commands.openGuestBook();
    commands.writeMail();
    commands.sendECard();
    EXPECT_EQ(recorded->targets, kLinkTargets);
}

}  // namespace
}  // namespace lumaq::uitest
