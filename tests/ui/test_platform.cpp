// The platform layer over Qt: lists, panes, the dialogs double, the error display and the
// codec hooks.

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "about/about.h"
#include "app/optionform.h"
#include "app/passform.h"
#include "compress/askformat.h"
#include "compress/fileexist.h"
#include "files/askdir.h"
#include "gif/gifbitmap.h"
#include "gif/giffile.h"
#include "gif/gifnotify.h"
#include "imaging/errors.h"
#include "paramnames.h"
#include "platform/errorguard.h"
#include "platform/eventpump.h"
#include "platform/picturepane.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

// One row of the mask table: a file name, a list of patterns separated by semicolons, and whether
// the name is expected to match at least one of them.
struct MaskCase {
    const char* name;
    const char* mask;
    bool matches;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MaskCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name << (c.matches ? " matches \"" : " does not match \"") << c.mask << "\"";
}

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, MatchesWithoutRegardToCase) {
    EXPECT_EQ(matchesMask(GetParam().name, GetParam().mask), GetParam().matches)
        << GetParam().name << " ~ " << GetParam().mask;
}

// The rows fix the less obvious rules. A pattern must cover the whole name, so "a.jpg.txt" fails
// "*.jpg"; the dot is literal, so "ajpg" fails too. "*.*" also takes "README", which has no dot,
// and an empty mask matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskTest,
    ::testing::Values(MaskCase{"a.jpg", "*.jpg;*.jpeg;*.gif;*.bmp", true},
                      MaskCase{"A.JPG", "*.jpg;*.jpeg;*.gif;*.bmp", true},
                      MaskCase{"b.Jpeg", "*.jpg;*.jpeg", true},
                      MaskCase{"c.gif", "*.jpg;*.jpeg", false},
                      MaskCase{"a.jpg.txt", "*.jpg", false}, MaskCase{"ajpg", "*.jpg", false},
                      MaskCase{"README", "*.*", true}, MaskCase{".hidden.bmp", "*.bmp", true},
                      MaskCase{"x.bmp", "", false}),
    [](const auto& p) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name and requires
        // each to be unique. The name and mask are therefore joined and passed through
        // identifier() instead of being used raw with their "*", "." and ";".
        return paramnames::identifier(std::string(p.param.name) + "_in_" + p.param.mask);
    });

TEST(FileListTest, ListsRegularFilesSortedByNameWithHiddenOnes) {
    app();
    TempDir folder;
    for (const char* name : {"b.jpg", "A.JPG", ".dot.bmp", "c.txt", "C.gif"}) {
        std::ofstream(folder.file(name)) << "x";
    }
    // A folder whose name fits the mask: it must be missing from both listings below, which shows
    // that the kind of entry is checked as well as its name.
    std::filesystem::create_directory(folder.file("sub.jpg"));
    // The order ignores case: byte order would put "C.gif" ahead of "b.jpg". "c.txt" drops out
    // through the mask, while the dot file stays.
    EXPECT_EQ(listFiles(QString::fromStdString(folder.path()), "*.jpg;*.jpeg;*.gif;*.bmp"),
              QStringList({".dot.bmp", "A.JPG", "b.jpg", "C.gif"}));

    FileListBox list;
    list.setMask("*.*");
    list.setDirectory(QString::fromStdString(folder.path()));
    // "*.*" lets in all five files and still not the folder. Sorted, they are .dot.bmp, A.JPG,
    // b.jpg, C.gif and c.txt, so row 2 below is b.jpg.
    EXPECT_EQ(list.count(), 5);
    // NoUpdate moves the current row without touching the selection. fileName() goes by the
    // selection, so it stays empty until the row is really selected.
    list.setCurrentRow(2, QItemSelectionModel::NoUpdate);
    EXPECT_EQ(list.fileName(), "") << "the current item is not selected";
    list.setSelected(2, true);
    EXPECT_EQ(list.fileName().toStdString(), folder.file("b.jpg"));
    // Selecting a second row adds to the selection instead of replacing it, so the count becomes
    // 2.
    list.setSelected(3, true);
    EXPECT_EQ(list.selCount(), 2);

    // The list is a snapshot of the folder: a new file does not appear until refresh(). Reading
    // again drops the selection and the current row, so a caller that needs them must note them
    // beforehand.
    std::ofstream(folder.file("a0.jpg")) << "x";
    EXPECT_EQ(list.count(), 5) << "read again only on demand";
    list.refresh();
    EXPECT_EQ(list.count(), 6);
    EXPECT_EQ(list.selCount(), 0);
    EXPECT_EQ(list.itemIndex(), -1);
}

TEST(FolderListTest, ShowsThePathDownThenSubfolders) {
    app();
    TempDir folder;
    // Creating the nested path makes "pics" as well. "zeta" is made before "Alpha" so that the
    // expected order must come from sorting, and ".hidden" must not be listed, unlike hidden files
    // in the file list.
    std::filesystem::create_directories(folder.file("pics/zeta"));
    std::filesystem::create_directories(folder.file("pics/Alpha"));
    std::filesystem::create_directories(folder.file("pics/.hidden"));
    const QString pics = QString::fromStdString(folder.file("pics"));
    FolderListBox list;
    QStringList changes;
    QObject::connect(&list, &FolderListBox::directoryChanged,
                     [&](const QString& f) { changes << f; });
    list.setDirectory(pics);
    // One successful setDirectory() announces the new folder exactly once.
    EXPECT_EQ(changes, QStringList({pics}));
    // setDirectory() moves the current directory of the whole process too, so relative paths used
    // afterwards resolve against this folder.
    EXPECT_EQ(QDir::currentPath(), pics);

    QStringList entries;
    for (int i = 0; i < list.count(); ++i) {
        entries << list.entryFolder(i);
    }
    // For a path such as /tmp/ab/pics there are 3 parts and 6 entries: "/", "/tmp", "/tmp/ab",
    // "/tmp/ab/pics", then Alpha and zeta. The root accounts for one of the three extra entries
    // and the subfolders for two, and the shown folder sits at index 3, the number of parts.
    const QStringList parts = pics.split('/', Qt::SkipEmptyParts);
    ASSERT_EQ(entries.size(), parts.size() + 3);
    EXPECT_EQ(entries.front(), "/");
    EXPECT_EQ(entries[parts.size()], pics);
    EXPECT_EQ(list.currentRow(), parts.size());
    EXPECT_EQ(entries[parts.size() + 1], pics + "/Alpha");
    EXPECT_EQ(entries[parts.size() + 2], pics + "/zeta");

    // A folder that cannot be opened throws, and the list keeps the folder it had.
    EXPECT_THROW(list.setDirectory(pics + "/missing"), EFOpenError);
    EXPECT_EQ(list.directory(), pics);
}

TEST(DriveBoxTest, ListsRootAndHomeAndShowsTheHoldingOne) {
    app();
    DriveComboBox box;
    ASSERT_GE(box.count(), 1);
    EXPECT_EQ(box.itemData(0).toString(), "/");
    EXPECT_NE(box.findData(QDir::homePath()), -1);
    // Both "/" and the home folder hold this path, and the deeper of the two entries must be
    // chosen. Where home is "/" itself, the root entry is the right answer.
    box.showFolder(QDir::homePath() + "/pictures");
    EXPECT_EQ(box.currentData().toString(), QDir::homePath() == "/" ? "/" : QDir::homePath());
    // This path is outside an ordinary home folder, so the choice falls back to the root.
    box.showFolder("/usr/share");
    EXPECT_EQ(box.currentData().toString(), "/");
}

TEST(PicturePaneTest, PositionsClampToTheRangeLessTheVisibleExtent) {
    app();
    PicturePane pane;
    pane.setPicture(new PictureView);
    pane.resize(200, 100);
    pane.show();
    pane.setRange(1000, 800);
    // Showing and resizing take effect through events. They are delivered here so that the
    // viewport has its final size before positions are clamped against it.
    QApplication::processEvents();
    // 5000 is past the end and -3 before the start. The largest position is the picture's width
    // less what is visible, so a viewport 200 wide would stop at 800. The expected value asks the
    // viewport itself, since scroll bars and frame may take some of the pane's width.
    pane.setHorzPosition(5000);
    pane.setVertPosition(-3);
    EXPECT_EQ(pane.horzPosition(), 1000 - pane.viewport()->width());
    EXPECT_EQ(pane.vertPosition(), 0);
    // At 50 by 40 the picture is smaller than the viewport, so the range less the visible extent
    // would be negative. It counts as zero, and the request for 30 ends at 0.
    pane.setRange(50, 40);
    QApplication::processEvents();
    pane.setHorzPosition(30);
    EXPECT_EQ(pane.horzPosition(), 0) << "the picture fits";
}

TEST(ScriptedDialogsTest, AnswersInOrderAndRecordsEveryQuestion) {
    app();
    ScriptedDialogs d;
    // Answers are queued before the questions are asked, because each call on the double returns
    // at once and does not wait for a user.
    d.answer(mrNo);
    d.answerInput(QString("new name"));
    d.answerSave(SaveFileAnswer{"/tmp/x.bmp", 3});
    EXPECT_EQ(d.messageBox("真  要刪除選中  文件嗎？", "确认", MessageButtons::YesNo), mrNo);
    EXPECT_EQ(d.inputBox("询问", "请输入您要新建的目录名:", ""), QString("new name"));
    SaveFileRequest request;
    request.title = "另存為..";
    const auto file = d.saveFile(request);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->filterIndex, 3);
    // Out of answers: the box's own default, counted.
    EXPECT_EQ(d.messageBox("x", "y", MessageButtons::YesNoCancel), mrCancel);
    EXPECT_EQ(d.unanswered(), 1);
    // The question that found no answer is recorded like the three others, so the log holds four
    // calls.
    ASSERT_EQ(d.calls().size(), 4u);
    EXPECT_EQ(d.calls()[0].text, "真  要刪除選中  文件嗎？");
    EXPECT_EQ(d.calls()[0].caption, "确认");
    EXPECT_EQ(d.calls()[1].kind, ScriptedDialogs::Kind::Input);
    EXPECT_EQ(d.calls()[1].text, "请输入您要新建的目录名:");
    EXPECT_EQ(d.calls()[2].request.title, "另存為..");

    QDialog window;
    window.setObjectName("askdirformex");
    window.setWindowTitle("請選擇目標目錄");
    bool acted = false;
    // The callback runs during showModal() and receives the dialog being shown. Comparing
    // addresses proves it is the caller's own window.
    d.answerModal(mrOk, [&](QDialog& w) { acted = (&w == &window); });
    EXPECT_EQ(d.showModal(window), mrOk);
    EXPECT_TRUE(acted);
    // For a modal window the record takes windowName from the object name and caption from the
    // window title.
    EXPECT_EQ(d.calls().back().windowName, "askdirformex");
    EXPECT_EQ(d.calls().back().caption, "請選擇目標目錄");
}

// The real save dialog: Qt takes a filter's patterns space-separated from its last
// parentheses, so the ";"-separated captions must still filter while shown as they are.
TEST_F(FormTest, SaveDialogShowsTheCaptionsAndAddsTheDefaultExtension) {
    SaveFileRequest request = form->compressing().savepicture;
    request.folder = QString::fromStdString(pictures.path());
    QStringList shown, patterns;
    // saveFile() blocks in the dialog's own event loop, so the timer is set first and fires inside
    // that loop. The locals captured by reference outlive it, since saveFile() returns before they
    // go out of scope.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // "fileTypeCombo" and "fileNameEdit" are object names inside Qt's own widget dialog. A
        // native system dialog has no such children, so these lookups rely on the Qt one being
        // used.
        auto* types = box->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i) {
            shown << types->itemText(i);
        }
        patterns = box->nameFilters();
        // The name is typed without an extension, so the ".jpg" in the answer's path must come
        // from the dialog's default.
        box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("x"));
        // accept() is protected in QFileDialog; invoking it by name through the meta-object gets
        // round that.
        QMetaObject::invokeMethod(box, "accept");
    });
    QtDialogs real;
    const std::optional<SaveFileAnswer> answer = real.saveFile(request);
    EXPECT_EQ(shown, request.filters);
    ASSERT_EQ(patterns.size(), request.filters.size());
    // The captions above are compared exactly as the program wrote them, whereas here the patterns
    // Qt filters by must be separated by spaces.
    EXPECT_TRUE(patterns[0].endsWith(QStringLiteral("(*.jpg *.bmp *.gif)")))
        << patterns[0].toStdString();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, QString::fromStdString(pictures.file("x.jpg")));
    EXPECT_EQ(answer->filterIndex, 1);
}

// Qt's file dialog keeps a history in a settings file of Qt's own when it closes; the
// program's settings folder holds the program's file only.
TEST_F(FormTest, TheSaveDialogLeavesNoSettingsFileOfQts) {
    SaveFileRequest request = form->compressing().savepicture;
    request.folder = QString::fromStdString(pictures.path());
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("y"));
        QMetaObject::invokeMethod(box, "accept");
    });
    QtDialogs real;
    ASSERT_TRUE(real.saveFile(request).has_value());
    // Wherever Qt would keep it, nothing is there.
    const QString qts = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    // Asking QSettings for its file name only works out the path and creates no file, so the check
    // cannot cause what it looks for.
    EXPECT_FALSE(QFileInfo::exists(qts)) << qts.toStdString();
    for (const auto& e : std::filesystem::recursive_directory_iterator(config.path())) {
        const std::string name = std::filesystem::relative(e.path(), config.path()).string();
        // rfind() from position 0 tests only the start of the string, so this means "begins with
        // quobel". A folder of that name and whatever lies in it both pass, while an entry such as
        // "QtProject.conf" fails.
        EXPECT_EQ(name.rfind("quobel", 0), 0u) << name << " was left in the settings folder";
    }
}

// Title-bar buttons as the window manager reads them: a dialog of fixed size offers neither
// minimise nor maximise.
void expectFixedFrame(const QWidget& window, bool closeBox = true) {
    const Qt::WindowFlags flags = window.windowFlags();
    const std::string name = window.objectName().toStdString();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << name << ": the frame takes only its hints";
    EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), closeBox) << name;
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << name;
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << name;
}

// A caption at the size title bars use, with the window's icon and buttons beside it.
int captionRoom(const QString& caption) {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(18);
    return QFontMetrics(font).horizontalAdvance(caption) + 150;
}

TEST_F(FormTest, FixedDialogsHaveOnlyACloseBox) {
    Tpassform gate(nullptr, "");
    for (const QWidget* window : std::initializer_list<const QWidget*>{
             form->optionform, &gate, form->askdirformex, form->askformatform, form->about}) {
        expectFixedFrame(*window);
        // Equal minimum and maximum sizes are what setFixedSize() leaves behind, so this tells a
        // window that cannot be resized.
        EXPECT_EQ(window->minimumSize(), window->maximumSize())
            << window->objectName().toStdString();
    }
    // The overwrite prompt has no title-bar button at all.
    expectFixedFrame(*form->fileexist, false);
}

// Once the next modal box shows: checks its frame, keeps its width in `width` and closes it
// with `key`.
void closeNextBox(int& width, Qt::Key key) {
    // The timer must be set before the box is shown, because showing it blocks. `width` is written
    // through a reference while the box is open, so the caller's variable has to live until the
    // box has closed.
    QTimer::singleShot(0, [&width, key] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        expectFixedFrame(*box);
        width = box->width();
        QTest::keyClick(box, key);
    });
}

TEST(MessageBoxTest, HasOnlyACloseBoxAndRoomForItsWholeCaption) {
    app();
    for (const QString& caption :
         {QStringLiteral("錯誤"), QStringLiteral("警告！"), QStringLiteral("Lumaq")}) {
        // Starting from 0 makes the width check fail if no box was ever measured.
        int width = 0;
        closeNextBox(width, Qt::Key_Return);
        QtDialogs real;
        // The text is a single letter, so it cannot make the box wide by itself; the room has to
        // be made for the caption.
        EXPECT_EQ(real.messageBox(QStringLiteral("x"), caption, MessageButtons::Ok), mrOk);
        EXPECT_GE(width, captionRoom(caption)) << caption.toStdString();
    }
}

TEST(MessageBoxTest, InputBoxHasOnlyACloseBoxAndRoomForItsCaption) {
    app();
    int width = 0;
    closeNextBox(width, Qt::Key_Escape);
    QtDialogs real;
    // Escape gives no value at all, not the proposed "a.jpg", so callers can tell a cancelled box
    // from an unchanged name.
    EXPECT_EQ(real.inputBox(QStringLiteral("更改文件名"), QStringLiteral("新的文件名:"),
                            QStringLiteral("a.jpg")),
              std::nullopt);
    EXPECT_GE(width, captionRoom(QStringLiteral("更改文件名")));
}

// The save dialog's size column shows its figures whole: the widest a file's size can read,
// in the dialog's own words, fits with room for the cell's margins.
TEST_F(FormTest, SaveDialogsSizeColumnFitsItsFigures) {
    // resize_file() works only on a file that exists, so each is created first.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        std::ofstream(pictures.file(name)) << "x";
    }
    // 941.90 MiB and 1,023 KiB or so, without the disk space.
    std::filesystem::resize_file(pictures.file("a.jpg"), 987654321);
    // 1048000 bytes is 576 short of a mebibyte, so the size still reads in KiB, with as many
    // digits as that unit gets.
    std::filesystem::resize_file(pictures.file("b.jpg"), 1048000);
    SaveFileRequest request = form->compressing().savepicture;
    request.folder = QString::fromStdString(pictures.path());
    int column = 0;
    int needed = 0;
    QStringList figures;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* view = box->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* model = box->findChild<QFileSystemModel*>();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(model, nullptr);
        // QFileSystemModel reads folders on another thread, so the rows arrive some time after the
        // dialog opens. Without the wait there might be no figures to measure.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return model->rowCount(model->index(request.folder)) == 2; }));
        QApplication::processEvents();
        // Column 1 is the size column in QFileSystemModel. Its width is read after the pending
        // events, once the view has taken in the new rows.
        column = view->header()->sectionSize(1);
        // In view beside the names, not beyond the list's right edge.
        EXPECT_EQ(view->header()->visualIndex(1), 1);
        EXPECT_LE(view->header()->sectionViewportPosition(1) + column, view->viewport()->width());
        const QModelIndex folder = model->index(request.folder);
        for (int row = 0; row < model->rowCount(folder); ++row) {
            const QString figure = model->index(row, 1, folder).data().toString();
            figures << figure;
            // Keeps the widest figure in the view's own font, plus 16 pixels for the margins.
            needed = std::max(needed, view->fontMetrics().horizontalAdvance(figure) + 16);
        }
        box->reject();
    });
    QtDialogs real;
    EXPECT_FALSE(real.saveFile(request).has_value());
    // Without rows `needed` would stay 0 and the width check would pass without having compared
    // anything.
    ASSERT_EQ(figures.size(), 2) << figures.join(u' ').toStdString();
    EXPECT_GE(column, needed) << figures.join(u' ').toStdString();
}

// The dialog's preview reads by extension through the registry, so a GIF goes through the
// project's codec once it is registered, and anything unreadable shows nothing.
TEST_F(FormTest, PicturePreviewReadsThroughTheRegistry) {
    TBitmap wide = photo(40, 20);
    TGifFile gif;
    // The GIF takes ownership of a copy, because `wide` is still needed for the BMP below.
    gif.AddBitmap(std::make_unique<TBitmap>(wide));
    gif.SaveToFile(pictures.file("a.gif"));
    wide.SaveToFile(pictures.file("b.bmp"));
    std::ofstream(pictures.file("c.jpg")) << "not a picture";

    // The table of formats reads a GIF too; a registered reader goes first.
    EXPECT_EQ(picturePreview(QString::fromStdString(pictures.file("a.gif")), 160).size(),
              QSize(160, 80));
    // The codec is registered for this one read only, so the registry is left as it was for the
    // reads and tests that follow.
    registerGifFormat();
    const QPixmap fromGif = picturePreview(QString::fromStdString(pictures.file("a.gif")), 160);
    unregisterGifFormat();
    EXPECT_EQ(fromGif.size(), QSize(160, 80));
    // The picture is scaled to the given width with its proportions kept, upwards too: 40 by 20
    // becomes 100 by 50 here, and 160 by 80 above.
    EXPECT_EQ(picturePreview(QString::fromStdString(pictures.file("b.bmp")), 100).size(),
              QSize(100, 50));
    EXPECT_TRUE(picturePreview(QString::fromStdString(pictures.file("c.jpg")), 160).isNull());
    EXPECT_TRUE(picturePreview(QString::fromStdString(pictures.file("none.bmp")), 160).isNull());
}

TEST(ErrorDisplayTest, GuardShowsTheErrorTextAndGoesOn) {
    app();
    ScopedScriptedDialogs d;
    bool after = false;
    guarded([] { throw EFOpenError("無法打開文件"); });
    // An int carries no message, so only some non-empty text can be expected for it.
    guarded([] { throw 42; });
    // A body that succeeds shows nothing, which is why two calls are expected after three guards.
    guarded([&] { after = true; });
    EXPECT_TRUE(after);
    ASSERT_EQ(d->calls().size(), 2u);
    EXPECT_EQ(d->calls()[0].text, "無法打開文件");
    EXPECT_EQ(d->calls()[0].caption, "Lumaq");
    EXPECT_EQ(d->calls()[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(d->calls()[1].text.isEmpty());
}

// An object whose event handler fails, as a handler without its own guard would.
class Failing : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw Exception("handler failed");
        }
        return QObject::event(e);
    }
};

TEST(ErrorDisplayTest, NoExceptionLeavesTheEventLoop) {
    app();
    ScopedScriptedDialogs d;
    Failing failing;
    // The event queue takes ownership of the event, hence the plain new. Posting also delays the
    // failure until processEvents(), so the exception is thrown inside event delivery, where it
    // must be caught and shown.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(d->calls().size(), 1u);
    EXPECT_EQ(d->calls()[0].text, "handler failed");
}

TEST(GifHooksTest, WarningPumpAndCursor) {
    app();
    ScopedScriptedDialogs d;
    // The hooks tie the codec's calls to Qt. Each is checked by its effect there: a message box, a
    // timer that runs, and the override cursor.
    installGifHooks();
    ShowWarning("警告：圖像顏色深度超過每點8位，\r\n現在將轉換為8位元有可能會失真。");
    ASSERT_EQ(d->calls().size(), 1u);
    EXPECT_EQ(d->calls()[0].text,
              "警告：圖像顏色深度超過每點8位，\r\n現在將轉換為8位元有可能會失真。");
    EXPECT_EQ(d->calls()[0].caption, "Lumaq");

    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ProcessMessages();
    EXPECT_TRUE(ticked) << "timers run while the codec pumps";

    SetBusyCursor(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt keeps override cursors on a stack, so each one set must be restored. A null cursor here
    // shows that the pair balanced.
    SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace lumaq::uitest
