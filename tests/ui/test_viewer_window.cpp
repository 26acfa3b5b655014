// The full-screen viewer window over a stand-in main window: opening, loading with its
// messages, the keys, the drawn pixels, closing, and ticks that arrive while a GIF loads.

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <fstream>
#include <memory>

#include "gif/giffile.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "platform/eventpump.h"
#include "platform/filelist.h"
#include "platform/picturepane.h"
#include "uitest.h"
#include "viewing/fullscreen.h"
#include "viewing/viewer.h"
#include "viewing/viewinghost.h"

namespace lumaq::uitest {
namespace {

// The main window as the viewer sees it: a real file list over a folder, the two pictures,
// the view-only box and a menu bar with one entry that has a key.
class HostDouble : public ViewingHost {
  public:
    // All widgets are children of mainWindow, which deletes them, so the raw pointers below own
    // nothing. The struct handed to the viewer holds the same pointers, so a test changing Image1
    // or onlyview through the host changes what the viewer reads.
    explicit HostDouble(const std::string& folder) {
        files = new FileListBox(&mainWindow);
        files->setDirectory(QString::fromStdString(folder));
        Image1 = new PictureView(&mainWindow);
        Image2 = new PictureView(&mainWindow);
        onlyview = new QCheckBox(&mainWindow);
        menuBar = new QMenuBar(&mainWindow);
        menuEntry = menuBar->addMenu(QStringLiteral("m"))->addAction(QStringLiteral("entry"));
        menuEntry->setShortcut(QKeySequence(Qt::Key_F5));
        // Unticking view only compresses again: a new compressed picture.
        QObject::connect(onlyview, &QCheckBox::toggled, [this](bool on) {
            // The 7 x 5 size matches no other picture in these tests, so a held width of 7 proves
            // that this handler ran before the viewer took its copy.
            if (!on) {
                Image2->setBitmap(fixtures::photo(7, 5));
            }
        });
        controls.files = files;
        controls.Image1 = Image1;
        controls.Image2 = Image2;
        controls.onlyview = onlyview;
        controls.MainMenu1 = menuBar;
    }
    const ViewingControls& viewingControls() const override { return controls; }
    int viewIndex() const override { return viewindex; }
    void setViewIndex(int index) override { viewindex = index; }

    // Stays hidden in these tests. Checks on it therefore use state that a hidden window keeps,
    // such as focusWidget(), and not what is on the screen.
    QWidget mainWindow;
    FileListBox* files;
    PictureView* Image1;
    PictureView* Image2;
    QCheckBox* onlyview;
    QMenuBar* menuBar;
    QAction* menuEntry;
    ViewingControls controls;
    int viewindex = 0;
};

// JPEG coding may shift pixel values, so tests that load these files check the size. Exact colours
// are compared on the BMP file or on bitmaps set directly in a pane.
void writeJpeg(const std::string& path, const TBitmap& picture) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(95);
    jpeg.SaveToFile(path);
}

// AddBitmap takes over a bitmap on the heap, so the picture is copied first and the caller keeps
// its own.
void writeGif(const std::string& path, const TBitmap& picture) {
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(picture));
    gif.SaveToFile(path);
}

// One colour per 1x1 pixel: easy to find again after scaling.
TBitmap checker(int width, int height) {
    // The first byte grows by 40 per column and the second by 40 per row: pixel (2, 1) holds 80,
    // 40, 200. The constant third byte keeps even pixel (0, 0) apart from the black background.
    // Both products must fit a byte to stay simple to read, which holds up to 7 pixels each way.
    TBitmap b(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(40 * x);
            p[1] = static_cast<uint8_t>(40 * y);
            p[2] = 200;
        }
    }
    return b;
}

// An 8-bit picture: the GIF writer takes it without reducing colours.
TBitmap greys(int width, int height) {
    // Palette entry i is grey level i, so a pixel's index is also its brightness. The mask wraps
    // large sums: x = 40, y = 0 gives 280, stored as 24.
    TBitmap b(width, height, TPixelFormat::pf8bit);
    std::vector<TRGB> palette(256);
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                                static_cast<uint8_t>(i)};
    }
    b.SetPalette(std::move(palette));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            b.ScanLine(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
        }
    }
    return b;
}

// qRgb sets alpha to 255, and so does QImage::pixel() on the RGB32 image from shown(), so the two
// values can be compared directly.
QRgb rgbOf(const TBitmap& b, int x, int y) {
    const TRGB c = b.Pixel(x, y);
    return qRgb(c.r, c.g, c.b);
}

// Joins a real viewer window and controller to the host double, over a folder with one file of
// each kind. The viewer is built on references to the other two, so it is made last and released
// first.
class ViewerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must exist before the first widget. That is why the host and the window
        // are built here through pointers and are not plain members.
        app();
        writeJpeg(pictures.file("a.jpg"), fixtures::photo(64, 48));
        checker(4, 3).SaveToFile(pictures.file("b.bmp"));
        writeGif(pictures.file("c.gif"), greys(30, 20));
        // The host lists the folder as it is built, so the three files have to be written by now.
        // Tests that add files later call setMask() or refresh() to have them listed.
        host = std::make_unique<HostDouble>(pictures.path());
        window = std::make_unique<Tfullscreen>();
        window->resize(800, 600);
        viewer = std::make_unique<Viewer>(*host, *window);
    }
    void TearDown() override {
        viewer.reset();
        window.reset();
    }

    // Finds a file by name so that tests need not fix its position. A missing name records a
    // failure without ending the test and gives -1, which is also the value for no current row.
    int row(const char* name) const {
        for (int i = 0; i < host->files->count(); ++i) {
            if (host->files->itemText(i) == QLatin1String(name)) {
                return i;
            }
        }
        ADD_FAILURE() << name;
        return -1;
    }
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on with a
    // window that may not be exposed.
    void open(ViewedPane pane = ViewedPane::Original) {
        viewer->showfull(pane);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(window.get(), k, m);
    }
    // What the window shows, as the screen would get it.
    QImage shown() { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Members are destroyed in reverse order, so the folder is still there while the host's file
    // list goes away.
    TempDir pictures;
    // Takes the place of real message boxes, which would block the test, and records text and
    // caption for later checks.
    ScopedScriptedDialogs dialogs;
    std::unique_ptr<HostDouble> host;
    std::unique_ptr<Tfullscreen> window;
    std::unique_ptr<Viewer> viewer;
};

TEST_F(ViewerWindow, IsABlackBorderlessWindowWithNoFocusableChild) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("全螢幕"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::black));
    // findChildren also descends into grandchildren; the parent test keeps the direct ones. A
    // child that took the focus would receive the keys meant for the window.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->parentWidget() == window.get()) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
        }
    }
    // The surface has a fixed size whatever picture it shows. The picture's own scaled size is
    // drawnSize(), checked in the tests below.
    EXPECT_EQ(window->Image1->size(), QSize(3072, 2304));
    EXPECT_EQ(window->Image1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(window->Image2->isHidden());
    EXPECT_EQ(window->Timer1->interval(), 10);
    EXPECT_EQ(window->Timer2->interval(), 10);
    // The two 10 ms timers run from the start, while the slideshow timer waits until a show
    // begins.
    EXPECT_TRUE(window->Timer1->isActive() && window->Timer2->isActive());
    EXPECT_EQ(window->Timer3->interval(), 1000);
    EXPECT_FALSE(window->Timer3->isActive());
    viewer->setSlideshowInterval(3000);
    EXPECT_EQ(window->Timer3->interval(), 3000);
}

TEST_F(ViewerWindow, ContextMenuHasItsCaptionsInOrder) {
    QStringList captions;
    // Writing separators as "-" lets one comparison cover captions, order and grouping. The
    // padding spaces are part of the captions, so a changed space fails too.
    for (QAction* a : window->PopupMenu1->actions()) {
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    EXPECT_EQ(captions,
              (QStringList{"放大               +", "縮小               -", "原始尺寸           *",
                           "-", "第一幅          Home", "上一幅          PgUp",
                           "下一幅          PgDn", "最後一幡         End", "自動播放          F9",
                           "停止播放         Esc", "-", "返回             Esc"}));
}

TEST_F(ViewerWindow, OpensOnACopyOfTheOriginalAtTheCurrentItem) {
    host->Image1->setBitmap(checker(4, 3));
    host->files->setCurrentRow(row("b.bmp"));
    open();
    EXPECT_TRUE(viewer->isShowing());
    EXPECT_EQ(host->viewindex, row("b.bmp"));
    EXPECT_EQ(window->Image1->drawnSize(), (viewer::Size{4, 3}));
    const QImage screen = shown();
    EXPECT_EQ(screen.pixel(2, 1), rgbOf(host->Image1->bitmap(), 2, 1));
    // Column 4 is the first one to the right of the 4-pixel picture, so the black background must
    // show there.
    EXPECT_EQ(screen.pixel(4, 0), qRgb(0, 0, 0));
    // The hint is built only by a load.
    EXPECT_TRUE(window->Image1->hint().isEmpty());
}

// Proves an order: untick, let the host compress again, then copy. The stale picture is 2 wide and
// the fresh one 7, so copying before the untick would leave a held width of 2.
TEST_F(ViewerWindow, OpeningOnTheCompressedPaneSwitchesViewOnlyOffFirst) {
    host->onlyview->setChecked(true);
    host->Image2->setBitmap(checker(2, 2));  // stale: view only shows no compressed picture
    open(ViewedPane::Compressed);
    EXPECT_FALSE(host->onlyview->isChecked());
    EXPECT_EQ(viewer->held().Width(), 7);
}

TEST_F(ViewerWindow, AlreadyShowingOnlyComesToTheFrontAndDrawsAtTheNextCommand) {
    host->Image1->setBitmap(checker(4, 3));
    open();
    host->Image1->setBitmap(fixtures::photo(9, 9));
    // The second call must leave the drawing alone although the pane has a new picture by now.
    viewer->showfull(ViewedPane::Original);
    EXPECT_EQ(window->Image1->drawnSize(), (viewer::Size{4, 3}));
    window->enlargeitemClick();
    // One step up draws the new 9 x 9 picture at 11 x 11. The old 4 x 3 one could not come out
    // square, so this shows which picture was drawn.
    EXPECT_EQ(window->Image1->drawnSize(), (viewer::Size{11, 11}));
}

TEST_F(ViewerWindow, PageDownLoadsTheNextFileWithItsHintAndSelection) {
    host->files->setCurrentRow(row("a.jpg"));
    open();
    key(Qt::Key_PageDown);
    EXPECT_EQ(host->viewindex, row("b.bmp"));
    EXPECT_EQ(host->files->itemIndex(), row("b.bmp"));
    // The step has to replace the old selection, not add to it.
    EXPECT_EQ(host->files->selCount(), 1);
    EXPECT_EQ(window->Image1->hint(),
              QStringLiteral("文件b.bmp,4*3,ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅"));
    // BMP keeps exact colours, so the loaded file can be compared with a freshly made checker.
    EXPECT_EQ(shown().pixel(3, 2), rgbOf(checker(4, 3), 3, 2));
    key(Qt::Key_End);
    EXPECT_EQ(viewer->held().Width(), 30);
    // No wrap at the end; Home goes back to the first.
    key(Qt::Key_PageDown);
    // c.gif is the last row, so a further Page Down leaves the index where it was.
    EXPECT_EQ(host->viewindex, row("c.gif"));
    key(Qt::Key_Home);
    EXPECT_EQ(viewer->held().Width(), 64);
    EXPECT_TRUE(dialogs->calls().empty());
}

// The index goes on counting below the list: -1, -2, -3. Three steps forward then pass -2 and -1
// without loading and reach row 0, where a.jpg, 64 pixels wide, is loaded.
TEST_F(ViewerWindow, StepsOutsideTheListLoadNothingAndSayNothing) {
    host->files->setCurrentRow(-1);
    open();
    EXPECT_EQ(host->viewindex, -1);
    window->previtemClick();  // -2: outside the list
    key(Qt::Key_PageUp);      // -3
    EXPECT_EQ(host->viewindex, -3);
    EXPECT_TRUE(viewer->held().Empty());
    EXPECT_TRUE(dialogs->calls().empty());
    window->nextitemClick();
    window->nextitemClick();
    window->nextitemClick();
    EXPECT_EQ(host->viewindex, 0);
    EXPECT_EQ(viewer->held().Width(), 64);
}

TEST_F(ViewerWindow, ShiftAltPageDownStepsWithoutStoppingTheSlideshow) {
    host->files->setCurrentRow(row("a.jpg"));
    open();
    window->slideitemClick();
    // Typed as a user types it: Shift and Alt go down first, each a key press of its own.
    key(Qt::Key_PageDown, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(host->viewindex, row("b.bmp"));
    EXPECT_TRUE(window->Timer3->isActive());
    // Without the modifiers the same key still steps, here to c.gif, but also ends the show.
    key(Qt::Key_PageDown);
    EXPECT_EQ(host->viewindex, row("c.gif"));
    EXPECT_FALSE(window->Timer3->isActive());
}

TEST_F(ViewerWindow, OnlyTheKeypadKeysZoom) {
    host->Image1->setBitmap(checker(4, 3));
    open();
    key(Qt::Key_Plus);
    key(Qt::Key_Minus);
    key(Qt::Key_Asterisk);
    EXPECT_EQ(viewer->machine().zoomPercent(), 100);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(viewer->machine().zoomPercent(), 150);
    // The reset matters for the last check: one step down from 100 gives 80, so a zoom still at
    // 150 would be noticed.
    key(Qt::Key_Asterisk, Qt::KeypadModifier);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(viewer->machine().zoomPercent(), 80);
}

TEST_F(ViewerWindow, DrawsScaledByRepeatingPixelsAndGlidesWithTheArrows) {
    host->Image1->setBitmap(checker(4, 3));
    open();
    for (int i = 0; i < 6; ++i) {
        window->enlargeitemClick();
    }
    // Ends the test if the zoom differs, since the pixel positions below are worked out for a
    // factor of 3.
    ASSERT_EQ(viewer->machine().zoomPercent(), 300);
    EXPECT_EQ(window->Image1->drawnSize(), (viewer::Size{12, 9}));
    QImage screen = shown();
    // Screen pixel 5 divided by 3 is source pixel 1 on both axes. Likewise (11, 8) falls on the
    // last source pixel (3, 2), and column 12 is already outside.
    EXPECT_EQ(screen.pixel(5, 5), rgbOf(host->Image1->bitmap(), 1, 1));
    EXPECT_EQ(screen.pixel(11, 8), rgbOf(host->Image1->bitmap(), 3, 2));
    EXPECT_EQ(screen.pixel(12, 8), qRgb(0, 0, 0));
    key(Qt::Key_Left);
    // The glide advances on timer ticks, so the test runs the event loop until the count is back
    // at idle, for at most five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(viewer->machine().glideCount(), viewer::kGlideIdle, 5000);
    EXPECT_EQ(viewer->machine().offset(), (viewer::Point{150, 0}));
    EXPECT_EQ(window->Image1->pos(), QPoint(150, 0));
    screen = shown();
    // Moved right by 150, the pixel formerly at x = 5 is now at 155, and its old place shows the
    // background.
    EXPECT_EQ(screen.pixel(155, 5), rgbOf(host->Image1->bitmap(), 1, 1));
    EXPECT_EQ(screen.pixel(5, 5), qRgb(0, 0, 0));
}

TEST_F(ViewerWindow, DraggingTheSurfaceMovesThePicture) {
    host->Image1->setBitmap(checker(4, 3));
    open();
    QTest::mousePress(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_TRUE(viewer->machine().dragging());
    QTest::mouseMove(window->Image1, QPoint(130, 120));
    // The pointer went 30 right and 20 down; the offset is one more on each axis.
    EXPECT_EQ(viewer->machine().offset(), (viewer::Point{31, 21}));
    QTest::mouseRelease(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(130, 120));
    EXPECT_FALSE(viewer->machine().dragging());
}

TEST_F(ViewerWindow, TheRightButtonOpensTheMenuAndLeavesNoDragBehind) {
    host->Image1->setBitmap(checker(4, 3));
    open();
    // Through the window system, which turns the right press into a context menu request.
    QTest::mousePress(window->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    QTRY_VERIFY(window->PopupMenu1->isVisible());
    EXPECT_FALSE(viewer->machine().dragging());
    window->PopupMenu1->hide();
    // With a drag still active this move of 40 pixels each way would shift the picture; the offset
    // must stay at zero.
    QTest::mouseMove(window->windowHandle(), QPoint(90, 90));
    EXPECT_EQ(viewer->machine().offset(), (viewer::Point{0, 0}));
    // The button comes up again, for the window system and for the tests after this one.
    QTest::mouseRelease(window->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(90, 90));
}

TEST_F(ViewerWindow, ABadFileShowsItsMessageAndKeepsThePicture) {
    std::ofstream(pictures.file("d.jpg"), std::ios::binary) << "no jpeg";
    std::ofstream(pictures.file("e.txt"), std::ios::binary) << "text";
    // The wider mask brings the text file into the list, after c.gif and d.jpg.
    host->files->setMask(QStringLiteral("*.*"));
    host->files->setCurrentRow(row("c.gif"));
    // The host's Image1 was never given a picture, so the viewer holds an empty one. Hence the 0*0
    // in the hint further down.
    open();
    key(Qt::Key_PageDown);  // c.gif -> d.jpg
    ASSERT_EQ(dialogs->calls().size(), 1U);
    EXPECT_EQ(dialogs->calls()[0].text, QStringLiteral("錯誤的JPG文件格式！"));
    EXPECT_EQ(dialogs->calls()[0].caption, QStringLiteral("錯誤"));
    // Index and selection move on to the bad file although nothing was loaded from it, so the next
    // step continues from there.
    EXPECT_EQ(host->viewindex, row("d.jpg"));
    EXPECT_EQ(host->files->itemIndex(), row("d.jpg"));
    EXPECT_TRUE(window->Image1->hint().isEmpty());
    // Another kind of file loads nothing; the hint names it with the held picture's size.
    key(Qt::Key_PageDown);
    EXPECT_EQ(dialogs->calls().size(), 1U);
    EXPECT_EQ(window->Image1->hint(),
              QStringLiteral("文件e.txt,0*0,ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅"));
}

TEST_F(ViewerWindow, EachKindOfBadFileHasItsOwnMessage) {
    for (const char* name : {"x1.bmp", "x2.gif"}) {
        std::ofstream(pictures.file(name), std::ios::binary) << "not a picture";
    }
    host->files->refresh();
    host->files->setCurrentRow(row("c.gif"));
    host->Image1->setBitmap(checker(4, 3));
    open();
    // The new names sort after c.gif, so two steps visit x1.bmp and then x2.gif.
    window->nextitemClick();
    window->nextitemClick();
    ASSERT_EQ(dialogs->calls().size(), 2U);
    EXPECT_EQ(dialogs->calls()[0].text, QStringLiteral("錯誤的BMP文件格式！"));
    EXPECT_EQ(dialogs->calls()[0].caption, QStringLiteral("錯誤"));
    EXPECT_EQ(dialogs->calls()[1].text, QStringLiteral("文件格式不对哟！"));
    EXPECT_EQ(dialogs->calls()[1].caption, QStringLiteral("錯誤！"));
    // The picture the viewer opened on is still the one held.
    EXPECT_EQ(viewer->held().Width(), 4);
}

TEST_F(ViewerWindow, EscStopsTheSlideshowFirstThenClosesHandingThePictureBack) {
    host->Image2->setBitmap(checker(4, 3));
    // View only is unticked here, so opening does not make the host compress again and Image2
    // keeps its checker.
    open(ViewedPane::Compressed);
    key(Qt::Key_F9);
    EXPECT_TRUE(window->Timer3->isActive());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->Timer3->isActive());
    EXPECT_TRUE(window->isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // The picture came from the compressed pane but is handed to Image1, which was empty until
    // now.
    EXPECT_EQ(host->Image1->bitmap().Width(), 4);
    EXPECT_EQ(rgbOf(host->Image1->bitmap(), 3, 2), rgbOf(checker(4, 3), 3, 2));
    EXPECT_EQ(host->mainWindow.focusWidget(), host->files);
}

TEST_F(ViewerWindow, MainMenuKeysActWhileTheViewerIsInFront) {
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy triggered(host->menuEntry, &QAction::triggered);
    key(Qt::Key_F5);
    // A count of one also rules out that a single key press triggers the entry twice.
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(ViewerWindow, ADrawOnlyEverRendersWhatTheWindowShows) {
    // 3000 x 2000 at 300 % would be a 54-megapixel bitmap.
    host->Image1->setBitmap(fixtures::photo(3000, 2000));
    open();
    for (int i = 0; i < 6; ++i) {
        window->enlargeitemClick();
    }
    EXPECT_EQ(window->Image1->drawnSize(), (viewer::Size{9000, 6000}));
    // drawnSize() reports the full scaled size, while the rendered frame may have no more pixels
    // than the window.
    EXPECT_LE(window->Image1->framePixels(),
              static_cast<std::size_t>(window->width()) * window->height());
    // At 300 % column 301 comes from source column 100 and row 2 from source row 0.
    EXPECT_EQ(shown().pixel(301, 2), rgbOf(host->Image1->bitmap(), 100, 0));
}

TEST_F(ViewerWindow, TicksArrivingDuringAGifLoadDoNothing) {
    // A large GIF: its reader lets timers run after every row.
    writeGif(pictures.file("big.gif"), greys(3000, 3000));
    installGifHooks();
    host->files->setMask(QStringLiteral("*.gif"));
    // Starts one place before the large file, so that a single Next reaches it. If it is the first
    // row, this is -1, no current row.
    host->files->setCurrentRow(row("big.gif") - 1);
    open();
    viewer->setSlideshowInterval(1);
    // Shift+Alt keeps the show running and starts a glide to the right.
    window->slideitemClick();
    key(Qt::Key_Right, Qt::ShiftModifier | Qt::AltModifier);
    ASSERT_TRUE(window->Timer3->isActive());
    int slideTicksDuringLoad = 0;
    int glideTicksDuringLoad = 0;
    // These run after the viewer's own slots, which returned at once during a load.
    QObject::connect(window->Timer3, &QTimer::timeout, window.get(),
                     [&] { slideTicksDuringLoad += viewer->machine().loading() ? 1 : 0; });
    QObject::connect(window->Timer1, &QTimer::timeout, window.get(),
                     [&] { glideTicksDuringLoad += viewer->machine().loading() ? 1 : 0; });
    int loads = 0;
    QObject::connect(host->files->selectionModel(), &QItemSelectionModel::currentRowChanged,
                     [&] { ++loads; });

    // The menu's Next does not stop the show: the slideshow timer is due all through the load.
    window->nextitemClick();
    // Follows directly, with no event loop between, so a slideshow tick left over from the load
    // cannot step to another file.
    window->stopslideitemClick();

    // The two counts prove that ticks really arrived during the load; without them the checks
    // below would show nothing.
    EXPECT_GT(slideTicksDuringLoad, 0);
    EXPECT_GT(glideTicksDuringLoad, 0);
    // Each load selects its row, so one change of row means that no slideshow tick started a
    // second load.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(host->viewindex, row("big.gif"));
    EXPECT_EQ(viewer->held().Width(), 3000);
    // The glide was started before the load, yet neither its count nor the offset has moved.
    EXPECT_EQ(viewer->machine().glideCount(), 0);
    EXPECT_EQ(viewer->machine().offset(), (viewer::Point{0, 0}));
    // The next tick goes on as usual.
    window->Timer1Timer();
    EXPECT_EQ(viewer->machine().offset(), (viewer::Point{-10, 0}));
}

}  // namespace
}  // namespace lumaq::uitest
