// The panes and the viewer wired into the real main window: the width rules on resizing and
// after the browser splitter moved, the four layout states, panning and the 20 ms sync, the
// five ways into the viewer, its close, and the main menu's keys over it.

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <filesystem>

#include "app/optionform.h"
#include "imaging/jpeg.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "uitest.h"
#include "viewing/fullscreen.h"
#include "viewing/panes.h"
#include "viewing/viewer.h"

namespace lumaq::uitest {
namespace {

// Sends mouse and key events to the real main form and reads back widget geometry, scroll
// positions and the picture the viewer holds. The fixture writes its pictures before the file list
// is read again, and tests that measure widths first give the form a known size, since the
// expected values are worked out from it. A scroll in one pane reaches the other on a timer tick,
// so tests wait between moving one and checking the other. Pictures are stored as JPEG, so colours
// are compared between panes and not with the source bitmap.
void writeJpeg(const std::string& path, const TBitmap& picture) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(90);
    jpeg.SaveToFile(path);
}

// Adds two pictures to the main form fixture: big.jpg is larger than a pane and can be panned,
// small.jpg fits and cannot.
class ViewingUi : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        writeJpeg(path("big.jpg"), fixtures::photo(2000, 1500));
        writeJpeg(path("small.jpg"), fixtures::photo(40, 30));
        // The files were written behind the list's back, so it has to read the folder again before
        // a test can select them.
        reread();
    }
    void TearDown() override {
        // Many tests end with the viewer still open. It is hidden while the form that gives access
        // to it still exists.
        form->fullscreen->hide();
        FormTest::TearDown();
    }
    // The last processEvents() lets pending resize and layout events arrive, so that widths can be
    // read straight after the call. A failed ASSERT ends just this helper, not the test.
    void showAt(int width, int height) {
        form->show();
        form->resize(width, height);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QApplication::processEvents();
    }
    // Lets the main window's 20 ms timer tick at least once.
    void tick() { QTest::qWait(60); }
    // Sends both halves of the click and then lets the layout settle, as showing or hiding panes
    // moves their neighbours.
    void rightClick(PictureView* picture) {
        QTest::mousePress(picture, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(picture, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
        QApplication::processEvents();
    }
    // Both points are in the picture's own coordinates. The picture moves as its pane scrolls, so
    // the same numbers mean another place on the screen after a pan.
    void drag(PictureView* picture, Qt::MouseButton button, QPoint from, QPoint to) {
        QTest::mousePress(picture, button, Qt::NoModifier, from);
        QTest::mouseMove(picture, to);
        QTest::mouseRelease(picture, button, Qt::NoModifier, to);
    }
    // Half of what the browser panel and the middle splitter leave, rounded up: 792 - 177 - 10 =
    // 605 gives 303. The browser splitter is not subtracted here; moving it uses another rule,
    // tested below.
    int rule1() const {
        return (form->width() - form->Panel1->width() - form->Splitter6->width() + 1) / 2;
    }
    // isVisible() is also false while a parent is hidden, so the form has to be shown before this
    // tells anything about a pane.
    bool visible(QWidget* w) const { return w->isVisible(); }
};

TEST_F(ViewingUi, TheCompressedPaneFollowsEveryResize) {
    showAt(792, 599);
    EXPECT_EQ(form->ScrollBox2->width(), 303);
    // A maximized window on a 1920 px screen: browser, original, compressed side by side.
    form->resize(1920, 1050);
    QApplication::processEvents();
    EXPECT_EQ(form->ScrollBox2->width(), 867);
    // The original pane gets what remains, 856 pixels. The 11 pixels to the compressed pane's 867
    // are just within the limit checked next.
    EXPECT_EQ(form->ScrollBox1->width(), 1920 - 177 - 10 - 10 - 867);
    EXPECT_LE(std::abs(form->ScrollBox1->width() - form->ScrollBox2->width()),
              form->Splitter6->width() + 1);
    EXPECT_LT(form->Panel1->geometry().right(), form->ScrollBox1->x());
    EXPECT_LT(form->ScrollBox1->geometry().right(), form->ScrollBox2->x());
    // QRect::right() is the last column inside the rectangle, hence the - 1 for a pane that
    // touches the edge.
    EXPECT_EQ(form->ScrollBox2->geometry().right(), form->centralWidget()->width() - 1);
}

TEST_F(ViewingUi, MovingTheBrowserSplitterAlsoSubtractsItsWidth) {
    showAt(792, 599);
    QTest::mousePress(form->Splitter1, Qt::LeftButton, Qt::NoModifier, QPoint(5, 100));
    QTest::mouseMove(form->Splitter1, QPoint(25, 100));
    QTest::mouseRelease(form->Splitter1, Qt::LeftButton, Qt::NoModifier, QPoint(25, 100));
    QApplication::processEvents();
    // The pointer moved 20 pixels, so the panel grew from 177 to 197. The next width is worked out
    // from this one: (792 - 197 - 20 + 1) / 2 = 288.
    ASSERT_EQ(form->Panel1->width(), 197);
    EXPECT_EQ(form->ScrollBox2->width(), (792 - 197 - 10 - 10 + 1) / 2);
    // The browser's strips follow the panel's new width.
    EXPECT_EQ(form->drive->width(), form->Panel2->width());
    EXPECT_EQ(form->fcb->width(), form->filterpanel->width());
    EXPECT_EQ(form->Panel2->width(), 197);
}

TEST_F(ViewingUi, RightButtonOnTheOriginalEnlargesItAndBack) {
    showAt(1000, 700);
    rightClick(form->Image1);
    EXPECT_FALSE(visible(form->Panel1));
    EXPECT_FALSE(visible(form->Splitter6));
    EXPECT_FALSE(visible(form->ScrollBox2));
    EXPECT_TRUE(visible(form->Splitter1));
    // The browser splitter stays visible, so the enlarged pane starts right after it and not at
    // the window's edge.
    EXPECT_EQ(form->ScrollBox1->x(), form->Splitter1->geometry().right() + 1);
    EXPECT_EQ(form->ScrollBox1->geometry().right(), form->centralWidget()->width() - 1);
    // The right press switches the layout and must not leave a pan started.
    EXPECT_FALSE(form->panes().dragging());
    // A resize while the panel is hidden still counts its width.
    form->resize(1100, 700);
    QApplication::processEvents();
    // Even hidden, the compressed pane gets its new width, 457, so it is ready when the second
    // click brings it back.
    EXPECT_EQ(form->ScrollBox2->width(), (1100 - 177 - 10 + 1) / 2);
    rightClick(form->Image1);
    EXPECT_TRUE(visible(form->Panel1));
    EXPECT_TRUE(visible(form->Splitter6));
    EXPECT_TRUE(visible(form->ScrollBox2));
    // The form is still 1100 wide, so the restored layout must follow the new size and not the one
    // from before the enlarging.
    EXPECT_EQ(form->ScrollBox2->width(), rule1());
}

TEST_F(ViewingUi, ViewOnlyBringsBackOnlyTheBrowserPanel) {
    showAt(1000, 700);
    form->onlyview->setChecked(true);
    rightClick(form->Image1);
    EXPECT_FALSE(visible(form->Panel1));
    // With view only on, the compressed pane and its splitter were hidden before the first click,
    // so the way back must not show them.
    rightClick(form->Image1);
    EXPECT_TRUE(visible(form->Panel1));
    EXPECT_FALSE(visible(form->ScrollBox2));
    EXPECT_FALSE(visible(form->Splitter6));
}

TEST_F(ViewingUi, RightButtonOnTheCompressedMakesItFillTheWindowAndBack) {
    showAt(1000, 700);
    rightClick(form->Image2);
    EXPECT_FALSE(visible(form->Panel1));
    EXPECT_FALSE(visible(form->ScrollBox1));
    EXPECT_FALSE(visible(form->Splitter6));
    EXPECT_TRUE(visible(form->Splitter1));
    EXPECT_EQ(form->ScrollBox2->x(), form->Splitter1->geometry().right() + 1);
    EXPECT_EQ(form->ScrollBox2->geometry().right(), form->centralWidget()->width() - 1);
    // A resize keeps it filling the window.
    form->resize(1100, 700);
    QApplication::processEvents();
    EXPECT_EQ(form->ScrollBox2->geometry().right(), form->centralWidget()->width() - 1);
    EXPECT_EQ(form->ScrollBox2->x(), form->Splitter1->geometry().right() + 1);
    rightClick(form->Image2);
    EXPECT_TRUE(visible(form->Panel1) && visible(form->ScrollBox1) && visible(form->Splitter6));
    EXPECT_EQ(form->ScrollBox2->width(), rule1());
    // After filling the window, the compressed pane has to return to the right of the original and
    // still end at the window's edge.
    EXPECT_LT(form->ScrollBox1->geometry().right(), form->ScrollBox2->x());
    EXPECT_EQ(form->ScrollBox2->geometry().right(), form->centralWidget()->width() - 1);
}

TEST_F(ViewingUi, DraggingEitherPicturePansBothPanesWithinATick) {
    showAt(1200, 800);
    click("big.jpg");
    drag(form->Image1, Qt::LeftButton, QPoint(400, 300), QPoint(300, 250));
    // The picture follows the pointer: 100 to the left and 50 up raise the scroll positions by the
    // same amounts.
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 100);
    EXPECT_EQ(form->ScrollBox1->vertPosition(), 50);
    // The dragged pane moves at once; the other one copies its position on the timer's next tick.
    tick();
    EXPECT_EQ(form->ScrollBox2->horzPosition(), 100);
    EXPECT_EQ(form->ScrollBox2->vertPosition(), 50);
    // The compressed picture leads the same way; the middle button pans like the left one.
    // Its coordinates are within the picture, which has moved with the scroll.
    drag(form->Image2, Qt::MiddleButton, QPoint(500, 400), QPoint(440, 380));
    EXPECT_EQ(form->ScrollBox2->horzPosition(), 160);
    tick();
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 160);
    // The second drag went 60 left and 20 up, which added to 100 and 50 gives 160 and 70.
    EXPECT_EQ(form->ScrollBox1->vertPosition(), 70);
    EXPECT_FALSE(form->panes().dragging());
}

TEST_F(ViewingUi, TheRightButtonNeverPans) {
    showAt(1200, 800);
    click("big.jpg");
    // The click is written out by hand because the move has to come between press and release,
    // which rightClick() does not allow.
    QTest::mousePress(form->Image1, Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_FALSE(form->panes().dragging());
    QTest::mouseMove(form->Image1, QPoint(300, 200));
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 0);
    QTest::mouseRelease(form->Image1, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
}

TEST_F(ViewingUi, APictureThatFitsStaysPut) {
    showAt(1200, 800);
    click("small.jpg");
    drag(form->Image1, Qt::LeftButton, QPoint(20, 20), QPoint(5, 2));
    tick();
    // The small picture leaves no room to scroll, so a drag of 15 and 18 pixels cannot change the
    // position.
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 0);
    EXPECT_EQ(form->ScrollBox2->vertPosition(), 0);
}

TEST_F(ViewingUi, WhenBothPanesMovedTheOriginalWins) {
    showAt(1200, 800);
    click("big.jpg");
    // Lets both panes settle on the new picture, so the two changes below are the sole movement
    // the next tick sees.
    tick();
    form->ScrollBox2->setHorzPosition(700);
    // No event runs between the two calls, so one tick finds both panes moved. The original's 300
    // wins although the compressed pane was moved first.
    form->ScrollBox1->setHorzPosition(300);
    tick();
    EXPECT_EQ(form->ScrollBox2->horzPosition(), 300);
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 300);
}

TEST_F(ViewingUi, TheOtherPanesLimitPullsTheOriginalBack) {
    showAt(1200, 800);
    click("big.jpg");
    tick();
    // The compressed pane enlarged sees more, so it stops earlier than the hidden original.
    rightClick(form->Image2);
    tick();
    const int limit2 = 2000 - form->ScrollBox2->viewport()->width();
    form->ScrollBox1->setHorzPosition(1900);
    // The hidden original stops at its own limit, which may lie below 1900, so the position it
    // really reached is read back.
    const int original = form->ScrollBox1->horzPosition();
    // The case exists just when the original got further than the compressed pane can; otherwise
    // nothing would have to be pulled back.
    ASSERT_GT(original, limit2);
    tick();
    EXPECT_EQ(form->ScrollBox2->horzPosition(), limit2);
    EXPECT_EQ(form->ScrollBox1->horzPosition(), limit2);
    // The position on record is the one both panes reached, not the one first set on the original.
    EXPECT_EQ(form->panes().lastscroll().x, limit2);
}

TEST_F(ViewingUi, APanKeepsThePointerAfterItLeavesThePicture) {
    showAt(1200, 800);
    click("big.jpg");
    form->ScrollBox1->setHorzPosition(1000);
    tick();
    // Through the window system, as a user's pointer comes: a press on the original picture,
    // then a move over the other pane with the button held.
    // No sync tick may blur which pane the move reached.
    form->Timer1->stop();
    QWindow* window = form->windowHandle();
    // Events sent to the window need coordinates within the form, so points in a picture are
    // converted first.
    auto at = [&](QWidget* w, QPoint p) { return w->mapTo(form.get(), p); };
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(form->Image1, QPoint(1400, 300)));
    ASSERT_TRUE(form->panes().dragging());
    // The same screen point in the original picture's coordinates. It has to be worked out before
    // the move, because panning shifts that picture.
    const QPoint overImage2 =
        form->Image1->mapFromGlobal(form->Image2->mapToGlobal(QPoint(1100, 300)));
    const int compressedBefore = form->ScrollBox2->horzPosition();
    QTest::mouseMove(window, at(form->Image2, QPoint(1100, 300)));
    // The pressed picture still gets the moves: the original pane pans, not the other.
    EXPECT_EQ(form->ScrollBox1->horzPosition(), 1000 + 1400 - overImage2.x());
    EXPECT_EQ(form->ScrollBox2->horzPosition(), compressedBefore);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier,
                        at(form->Image2, QPoint(1100, 300)));
    EXPECT_FALSE(form->panes().dragging());
}

// One way into the viewer: a label for the test's name, the pane it must show, and the action
// itself. The action is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct Entry {
    const char* name;
    bool compressed;
    void (*open)(TForm1&);
};

// GoogleTest calls this to describe a parameter in its messages; without it a struct like this is
// printed as raw bytes.
void PrintTo(const Entry& c, std::ostream* os) {
    *os << c.name << (c.compressed ? " (compressed pane)" : " (original pane)");
}

class ViewerEntries : public ViewingUi, public ::testing::WithParamInterface<Entry> {};

TEST_P(ViewerEntries, OpenTheViewerOnTheirPane) {
    showAt(1000, 700);
    click("small.jpg");
    // Ticked for all entries, so the test shows both that a compressed entry unticks it and that
    // an original entry leaves it alone.
    form->onlyview->setChecked(true);
    if (!GetParam().compressed) {
        // The original pane shows a picture of its own, so the two panes differ.
        form->Image1->setBitmap(fixtures::photo(21, 13));
    }
    GetParam().open(*form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->fullscreen));
    EXPECT_TRUE(form->viewerShowing());
    EXPECT_EQ(form->viewindex, row("small.jpg"));
    if (GetParam().compressed) {
        EXPECT_FALSE(form->onlyview->isChecked());
        EXPECT_EQ(form->viewer().held().Width(), 40);
        // Compared with the pane and not with the source bitmap, since the picture has been
        // through JPEG.
        EXPECT_EQ(form->viewer().held().Pixel(3, 3), form->Image2->bitmap().Pixel(3, 3));
    } else {
        EXPECT_TRUE(form->onlyview->isChecked());
        // The width of 21 comes from the pane; the selected file is 40 wide, so reading the file
        // instead would be noticed.
        EXPECT_EQ(form->viewer().held().Width(), 21);
    }
}

// The last argument builds each test's name from the entry's label, so labels must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ViewerEntries,
    ::testing::Values(
        Entry{"fullbutton", false,
              [](TForm1& f) { QTest::mouseClick(f.fullbutton, Qt::LeftButton); }},
        Entry{"fullcompress", true,
              [](TForm1& f) { QTest::mouseClick(f.fullcompress, Qt::LeftButton); }},
        Entry{"Image1DblClick", false,
              [](TForm1& f) { QTest::mouseDClick(f.Image1, Qt::LeftButton, {}, QPoint(3, 3)); }},
        Entry{"Image2DblClick", true,
              [](TForm1& f) { QTest::mouseDClick(f.Image2, Qt::LeftButton, {}, QPoint(3, 3)); }},
        Entry{"filesDblClick", false,
              [](TForm1& f) {
                  // An item view receives its mouse events on its viewport. The point is the
                  // middle of the current row, which the test selected beforehand.
                  QTest::mouseDClick(f.files->viewport(), Qt::LeftButton, {},
                                     f.files->visualRect(f.files->currentIndex()).center());
              }},
        Entry{"filesEnter", false, [](TForm1& f) { QTest::keyClick(f.files, Qt::Key_Return); }}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(ViewingUi, ClosingHandsThePictureBackAndTheFocusToTheFileList) {
    showAt(1000, 700);
    click("small.jpg");
    // Taken before the viewer opens, so that it can be compared after closing with what the
    // original pane then shows.
    const TRGB compressed = form->Image2->bitmap().Pixel(5, 5);
    QTest::mouseClick(form->fullcompress, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->fullscreen));
    QTest::keyClick(form->fullscreen, Qt::Key_F9);
    // The first Esc stops the slideshow started by F9, the second closes the viewer.
    QTest::keyClick(form->fullscreen, Qt::Key_Escape);
    QTest::keyClick(form->fullscreen, Qt::Key_Escape);
    EXPECT_FALSE(form->viewerShowing());
    EXPECT_FALSE(form->fullscreen->Timer3->isActive());
    EXPECT_EQ(form->Image1->bitmap().Pixel(5, 5), compressed);
    // Only the picture changes: the current file stays.
    EXPECT_EQ(form->compressing().currentfile, path("small.jpg"));
    EXPECT_EQ(form->focusWidget(), form->files);
}

TEST_F(ViewingUi, MainMenuKeysActWhileTheViewerIsInFront) {
    showAt(1000, 700);
    QTest::mouseClick(form->fullbutton, Qt::LeftButton);
    form->fullscreen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->fullscreen));
    QTest::keyClick(form->fullscreen, Qt::Key_F5);
    EXPECT_EQ(form->N16->text(), QStringLiteral("顯示基本操作工具列"));
    EXPECT_TRUE(form->fullscreen->isVisible());
}

// The options dialog over the viewer: once it closes, the viewer is in front again, as after
// a delete's question.
TEST_F(ViewingUi, TheViewerIsInFrontAgainAfterTheOptionsDialog) {
    showAt(1000, 700);
    QTest::mouseClick(form->fullbutton, Qt::LeftButton);
    form->fullscreen->activateWindow();
    QTest::qWait(50);
    ASSERT_EQ(QApplication::activeWindow(), form->fullscreen);
    // The options dialog has to open for real here. The scripted dialogs are kept and put back
    // afterwards, as the fixture's other helpers count on them.
    auto scripted = setDialogs(std::make_unique<QtDialogs>());
    bool shown = false;
    // Queued before the key press because the dialog holds up that call until it is closed. The
    // timer fires inside the dialog's own event loop and presses the button that ends it.
    QTimer::singleShot(0, form.get(), [&] {
        shown = form->optionform->isVisible();
        form->optionform->Button2->click();
    });
    QTest::keyClick(form->fullscreen, Qt::Key_F4);
    setDialogs(std::move(scripted));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(form->optionform->isVisible());
    EXPECT_TRUE(form->fullscreen->isVisible());
    // The desktop's activation arrives as events.
    QTest::qWait(50);
    // With no active window the failure message below would read a name through a null pointer, so
    // the test ends here instead.
    ASSERT_NE(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), form->fullscreen)
        << QApplication::activeWindow()->objectName().toStdString();
}

TEST_F(ViewingUi, TheFileCommandsCanReloadTheViewer) {
    showAt(1000, 700);
    click("big.jpg");
    QTest::mouseClick(form->fullbutton, Qt::LeftButton);
    ASSERT_TRUE(form->viewerShowing());
    // Takes a row of the list. The selection moves along with the picture, just as after a step in
    // the viewer.
    form->reloadViewer(row("small.jpg"));
    EXPECT_EQ(form->viewer().held().Width(), 40);
    EXPECT_EQ(form->files->itemIndex(), row("small.jpg"));
    EXPECT_EQ(form->fullscreen->Image1->drawnSize(), (viewer::Size{40, 30}));
}

TEST_F(ViewingUi, TheSlideDelayFromTheSettingsTimesTheSlideshow) {
    EXPECT_EQ(form->fullscreen->Timer3->interval(), 1000);
    form->setSlideshowInterval(3000);
    EXPECT_EQ(form->fullscreen->Timer3->interval(), 3000);
    EXPECT_EQ(form->viewer().slideshowInterval(), 3000);
}

TEST_F(ViewingUi, DeleteOverTheViewerDeletesTheViewedFileAndShowsTheNext) {
    writeJpeg(path("c.jpg"), fixtures::photo(33, 22));
    reread();
    showAt(1000, 700);
    click("big.jpg");
    QTest::mouseClick(form->fullbutton, Qt::LeftButton);
    form->fullscreen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->fullscreen));
    QTest::keyClick(form->fullscreen, Qt::Key_PageDown);  // big.jpg -> c.jpg
    ASSERT_EQ(form->viewer().held().Width(), 33);
    // The answer is set in advance, since the question is asked while the Delete key is still
    // being handled.
    dialogs->answer(mrYes);
    QTest::keyClick(form->fullscreen, Qt::Key_Delete);
    EXPECT_FALSE(std::filesystem::exists(path("c.jpg")));
    // The viewer was opened on big.jpg and then moved on, so this shows that the file viewed now
    // was deleted and not the one it started from.
    EXPECT_TRUE(std::filesystem::exists(path("big.jpg")));
    // The entry now at that place is shown; the viewer stays in front.
    EXPECT_TRUE(form->viewerShowing());
    // The order was big, c, small. With c gone, small.jpg moves from row 2 to row 1, the place
    // that was being viewed.
    EXPECT_EQ(form->viewindex, row("small.jpg"));
    EXPECT_EQ(form->viewer().held().Width(), 40);
}

TEST_F(ViewingUi, DeletingTheLastFileKeepsTheViewerOnItsPicture) {
    std::filesystem::remove(path("big.jpg"));
    reread();
    showAt(1000, 700);
    click("small.jpg");
    QTest::mouseClick(form->fullbutton, Qt::LeftButton);
    form->fullscreen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->fullscreen));
    dialogs->answer(mrYes);
    QTest::keyClick(form->fullscreen, Qt::Key_Delete);
    EXPECT_EQ(form->files->count(), 0);
    // No row is left to point at, so the index becomes -1 while the picture already held stays on
    // view.
    EXPECT_EQ(form->viewindex, -1);
    EXPECT_EQ(form->viewer().held().Width(), 40);
    // Only the delete question was asked: no error about the empty list.
    EXPECT_EQ(dialogs->calls().size(), 1U);
}

}  // namespace
}  // namespace lumaq::uitest
