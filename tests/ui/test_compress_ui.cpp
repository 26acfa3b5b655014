// Loading and the compression preview as the main window shows them: hints, panes, the
// enabling rules, view only, grey mode, load errors and the right-button flows.

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <fstream>
#include <ostream>

#include <jerror.h>

#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "paramnames.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "support/hostilefiles.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

// Hints are matched character for character. The compressed pane's hint ends in different wording,
// so it can't share this tail.
const std::string kOriginalTail = "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽";

// The temporary stream is closed at the end of the statement, so the file is complete before
// anything reads it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The options are set before Compress() so that they take effect in the encoding that SaveToFile()
// then writes.
void writeJpeg(const std::string& path, const TBitmap& picture, bool grey, bool progressive) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(90);
    jpeg.SetGrayscale(grey);
    jpeg.SetProgressiveEncoding(progressive);
    jpeg.Compress();
    jpeg.SaveToFile(path);
}

class CompressTest : public FormTest {
  protected:
    // The shown path is separate from the file name because a click puts the full path in the
    // hint, while a recompression puts the bare name there; the byte count comes from the file
    // either way.
    std::string originalHint(const std::string& shownPath, const std::string& file, int w, int h,
                             const std::string& colours) {
        return "原圖像" + shownPath + ",大小為" + std::to_string(w) + "*" + std::to_string(h) +
               "," + colours + "色," + std::to_string(sizeOf(file)) + kOriginalTail;
    }
    // The compressed hint, with the encoded size the pipeline gives for the same file.
    std::string compressedHint(const std::string& file, int quality) {
        // Running the same pipeline avoids fixed byte counts, which would depend on the encoder.
        // The percentage is an integer division that rounds down: 250 bytes from 900 give 27. The
        // file must not be empty, as its size is the divisor.
        const auto expected = preview::run(pictures.path(), file, quality, false);
        const std::uint64_t size = sizeOf(file);
        const TBitmap& picture = expected.original;
        return "壓縮後的圖像大小為" + std::to_string(picture.Width()) + "*" +
               std::to_string(picture.Height()) + "," +
               std::to_string(expected.compressed.newSize) + "Byte,為原圖像的" +
               std::to_string(expected.compressed.newSize * 100 / size) +
               "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽";
    }
    std::string hint1() const { return form->Image1->hint().toStdString(); }
    std::string hint2() const { return form->Image2->hint().toStdString(); }
};

struct JpegCase {
    const char* name;
    bool grey;
    bool progressive;
    const char* colours;
};
// GoogleTest finds this function through the argument's namespace and uses it to describe the case
// in failure messages, in place of a dump of the struct's bytes.
void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name << " (" << c.colours << " colours" << (c.grey ? ", grey" : "")
        << (c.progressive ? ", progressive" : "") << ")";
}

class JpegHintTest : public CompressTest, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(JpegHintTest, ClickShowsBothPanesWithTheirHints) {
    const JpegCase& c = GetParam();
    writeJpeg(path(c.name), photo(40, 30), c.grey, c.progressive);
    // The files are written first and the list is read again afterwards, so that click() finds a
    // row for them.
    reread();
    click(c.name);

    EXPECT_EQ(hint1(), originalHint(path(c.name), c.name, 40, 30, c.colours));
    // No quality is set here, so 70 is what a fresh form compresses with.
    EXPECT_EQ(hint2(), compressedHint(c.name, 70));
    EXPECT_EQ(form->compressing().currentfile, path(c.name));
    EXPECT_EQ(form->Image1->bitmap().Width(), 40);
    EXPECT_EQ(form->Image2->bitmap().Height(), 30);
    EXPECT_EQ(form->ScrollBox1->range(), QSize(40, 30));
    EXPECT_EQ(form->ScrollBox2->range(), QSize(40, 30));
    EXPECT_EQ(form->viewindex, row(c.name));
    EXPECT_EQ(dialogs->calls().size(), 0u);
}

// The colour count follows the encoding: a grey JPEG has 256, a colour one 16M, progressive or
// not. UPPER.JPEG covers the longer extension in capitals.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegHintTest,
                         ::testing::Values(JpegCase{"colour.jpg", false, false, "16M"},
                                           JpegCase{"grey.jpg", true, false, "256"},
                                           JpegCase{"progressive.jpg", false, true, "16M"},
                                           JpegCase{"UPPER.JPEG", false, false, "16M"}),
                         paramnames::ByName{});

struct BmpCase {
    TPixelFormat format;
    const char* colours;
    QImage::Format shown;
};
void PrintTo(const BmpCase& c, std::ostream* os) {
    *os << c.format << " (" << c.colours << " colours, shown as QImage format " << int{c.shown}
        << ")";
}

class BmpHintTest : public CompressTest, public ::testing::WithParamInterface<BmpCase> {};

// Every pixel format: the hint's colour count, and the pane's view of the rows shows the
// bitmap's own colours.
TEST_P(BmpHintTest, ColourCountAndPaneView) {
    const BmpCase& c = GetParam();
    // An odd width brings row padding into play: in a BMP file, 13 pixels of 24 bits take 39 bytes
    // and are stored as 40. A wrong row stride would show up as wrong colours in the loop below.
    TBitmap picture = photo(13, 7);
    picture.SetPixelFormat(c.format);
    picture.SaveToFile(path("pic.Bmp"));
    reread();
    click("pic.Bmp");

    EXPECT_EQ(hint1(), originalHint(path("pic.Bmp"), "pic.Bmp", 13, 7, c.colours));
    EXPECT_EQ(hint2(), compressedHint("pic.Bmp", 70));
    const TBitmap& shown = form->Image1->bitmap();
    ASSERT_EQ(shown.PixelFormat(), c.format);
    const QImage& view = form->Image1->image();
    EXPECT_EQ(view.format(), c.shown);
    // QImage has no 4-bit format, so pf4bit is shown through a converted Indexed8 copy. The other
    // formats must share the bitmap's rows, which the equal addresses prove; such a view is valid
    // only while the bitmap's memory is.
    if (c.format != TPixelFormat::pf4bit) {
        EXPECT_EQ(view.constBits(), shown.ScanLine(0)) << "the view copies the rows";
    }
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
            // Both sides are resolved to RGB, so indexed and direct formats compare alike. ASSERT
            // stops at the first wrong pixel instead of reporting up to 91 of them.
            const TRGB want = shown.Pixel(x, y);
            const QRgb got = view.pixel(x, y);
            ASSERT_EQ(qRed(got), want.r) << x << "," << y;
            ASSERT_EQ(qGreen(got), want.g) << x << "," << y;
            ASSERT_EQ(qBlue(got), want.b) << x << "," << y;
        }
    }
}

// The shown formats must match the byte layout of the shared rows: 24-bit rows hold blue first,
// hence BGR888. pf32bit counts as 4G colours although Format_RGB32 ignores the fourth byte.
INSTANTIATE_TEST_SUITE_P(
    Formats, BmpHintTest,
    ::testing::Values(BmpCase{TPixelFormat::pf1bit, "2", QImage::Format_Mono},
                      BmpCase{TPixelFormat::pf4bit, "16", QImage::Format_Indexed8},
                      BmpCase{TPixelFormat::pf8bit, "256", QImage::Format_Indexed8},
                      BmpCase{TPixelFormat::pf15bit, "32K", QImage::Format_RGB555},
                      BmpCase{TPixelFormat::pf16bit, "64K", QImage::Format_RGB16},
                      BmpCase{TPixelFormat::pf24bit, "16M", QImage::Format_BGR888},
                      BmpCase{TPixelFormat::pf32bit, "4G", QImage::Format_RGB32}),
    [](const auto& p) { return std::string(pixelFormatName(p.param.format)); });

TEST_F(CompressTest, AnimatedGifShowsItsFirstPicture) {
    // Two frames of the same size, red and then blue, so a red pixel is enough to identify the
    // first one.
    shell("convert -size 20x10 xc:red -size 20x10 xc:blue -delay 10 " + path("anim.gif"));
    reread();
    click("anim.gif");
    EXPECT_EQ(hint1(), originalHint(path("anim.gif"), "anim.gif", 20, 10, "256"));
    EXPECT_EQ(hint2(), compressedHint("anim.gif", 70));
    const TRGB first = form->Image1->bitmap().Pixel(5, 5);
    EXPECT_EQ(first, (TRGB{255, 0, 0}));
}

TEST_F(CompressTest, OkButtonRecompressesAtTheNewQualityUnderTheBareName) {
    writeJpeg(path("a.jpg"), photo(64, 48), false, false);
    reread();
    click("a.jpg");
    const std::string atStart = hint2();
    form->SpinEdit1->setValue(10);
    EXPECT_EQ(hint2(), atStart) << "changing the quality alone changes nothing";
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The click stored the full path; the button stores the bare name, and the original's hint is
    // built with it too.
    EXPECT_EQ(form->compressing().currentfile, "a.jpg");
    EXPECT_EQ(hint1(), originalHint("a.jpg", "a.jpg", 64, 48, "16M"));
    EXPECT_EQ(hint2(), compressedHint("a.jpg", 10));
    // Had the quality been ignored both by the form and in the expected hint, the check above
    // would still pass; this one would not.
    EXPECT_NE(hint2(), atStart);
}

TEST_F(CompressTest, GreyModeDecodesTheCompressedPaneInGreyWithTheColourSize) {
    writeJpeg(path("a.jpg"), photo(32, 16), false, false);
    reread();
    click("a.jpg");
    const std::string colourHint = hint2();
    form->grayitem->trigger();
    const TBitmap& grey = form->Image2->bitmap();
    ASSERT_EQ(grey.PixelFormat(), TPixelFormat::pf8bit);
    // Samples seven points of the middle row, x = 0, 5 and so on up to 30. Equal channels mean
    // grey.
    for (int x = 0; x < 32; x += 5) {
        const TRGB p = grey.Pixel(x, 8);
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << x;
    }
    // Grey mode affects how the compressed picture is decoded for display, not how it is encoded,
    // so the size and percentage stay the same.
    EXPECT_EQ(hint2(), colourHint);
    EXPECT_EQ(form->Image1->bitmap().PixelFormat(), TPixelFormat::pf24bit);
    // The menu item switched grey on and the button switches it off, so the two must share one
    // state; the item's check mark has to follow.
    form->graybutton->clickByProgram();
    EXPECT_EQ(form->Image2->bitmap().PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_FALSE(form->grayitem->isChecked());
}

TEST_F(CompressTest, ViewOnlyUpdatesTheOriginalPaneOnly) {
    writeJpeg(path("a.jpg"), photo(30, 20), false, false);
    // The two pictures differ in size, so a pane's width tells which file it shows.
    photo(10, 5).SaveToFile(path("b.bmp"));
    reread();
    click("a.jpg");
    const std::string compressedBefore = hint2();
    form->onlyview->setChecked(true);
    EXPECT_TRUE(form->ScrollBox2->isHidden());
    EXPECT_TRUE(form->Splitter6->isHidden());
    // The list needs one element type, so both buttons go in as QObject pointers and are cast back
    // to reach isEnabled(). Anything added here must be a QWidget.
    for (QObject* save : std::initializer_list<QObject*>{form->savebutton, form->saveasbutton}) {
        EXPECT_FALSE(static_cast<QWidget*>(save)->isEnabled());
    }
    EXPECT_FALSE(form->N5->isEnabled());
    EXPECT_FALSE(form->N6->isEnabled());

    click("b.bmp");
    EXPECT_EQ(hint1(), originalHint(path("b.bmp"), "b.bmp", 10, 5, "16M"));
    // The hidden pane isn't cleared: it still holds a.jpg, 30 pixels wide, together with its hint.
    EXPECT_EQ(hint2(), compressedBefore);
    EXPECT_EQ(form->Image2->bitmap().Width(), 30);
    EXPECT_FALSE(form->savebutton->isEnabled());
    EXPECT_FALSE(form->N5->isEnabled());

    // Unticking re-compresses the selected file (under its bare name) and shows the pane.
    form->onlyview->setChecked(false);
    EXPECT_FALSE(form->ScrollBox2->isHidden());
    EXPECT_FALSE(form->Splitter6->isHidden());
    EXPECT_EQ(form->compressing().currentfile, "b.bmp");
    EXPECT_EQ(hint2(), compressedHint("b.bmp", 70));
    EXPECT_TRUE(form->savebutton->isEnabled());
    EXPECT_TRUE(form->N6->isEnabled());
}

TEST_F(CompressTest, GreyToggleInViewOnlyTurnsViewOnlyOff) {
    writeJpeg(path("a.jpg"), photo(30, 20), false, false);
    reread();
    form->onlyview->setChecked(true);
    click("a.jpg");
    // View only was on before the first click, so nothing has been compressed yet. The grey toggle
    // therefore has to produce the first compressed picture as well as bring the pane back.
    EXPECT_TRUE(form->Image2->bitmap().Empty());
    form->graybutton->clickByProgram();
    EXPECT_FALSE(form->onlyview->isChecked());
    EXPECT_FALSE(form->ScrollBox2->isHidden());
    EXPECT_EQ(form->Image2->bitmap().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(hint2(), compressedHint("a.jpg", 70));
}

// The enabling rules, step by step.
TEST_F(CompressTest, EnablingRules) {
    writeJpeg(path("a.jpg"), photo(8, 8), false, false);
    writeJpeg(path("b.jpg"), photo(9, 9), false, false);
    writeBytes(path("bad.jpg"), "not a picture");
    reread();
    // The lists below follow this order. The last two entries stay true in every step; the first
    // four change together.
    auto states = [this] {
        return std::vector<bool>{form->savebutton->isEnabled(), form->saveasbutton->isEnabled(),
                                 form->N5->isEnabled(),         form->N6->isEnabled(),
                                 form->fullbutton->isEnabled(), form->fullcompress->isEnabled()};
    };
    using S = std::vector<bool>;
    EXPECT_EQ(states(), (S{false, false, false, false, true, true}));
    click("a.jpg");
    EXPECT_EQ(states(), (S{true, true, true, true, true, true}));
    click("b.jpg", Qt::ControlModifier);
    EXPECT_EQ(form->files->selCount(), 2);
    EXPECT_EQ(states(), (S{false, false, false, false, true, true}));
    EXPECT_EQ(form->Image1->bitmap().Width(), 8) << "several selected: nothing loads";

    // A load error keeps the panes and currentfile, yet the save commands are set around it.
    dialogs->answer(mrOk);
    // A plain click reduces the selection to one file, which is what turns the commands on.
    // currentfile is still a.jpg and not b.jpg, because selecting two files loaded nothing.
    click("bad.jpg");
    EXPECT_EQ(states(), (S{true, true, true, true, true, true}));
    EXPECT_EQ(form->compressing().currentfile, path("a.jpg"));

    form->onlyview->setChecked(true);
    EXPECT_EQ(states(), (S{false, false, false, false, true, true}));
    // A fresh single selection must not turn the commands back on while view only is ticked.
    click("b.jpg");
    EXPECT_EQ(states(), (S{false, false, false, false, true, true}));
}

struct BadFile {
    const char* name;
    const char* bytes;
};
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name << " holding \"" << c.bytes << "\"";
}

class LoadErrorTest : public CompressTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LoadErrorTest, ShowsTheFormatMessageAndChangesNothing) {
    writeJpeg(path("good.jpg"), photo(12, 6), false, false);
    writeBytes(path(GetParam().name), GetParam().bytes);
    // The last filter entry lists pic.txt as well. Switching to it also brings the files just
    // written into the list, so no reread() is needed.
    form->fcb->setCurrentIndex(form->fcb->count() - 1);  // all files
    click("good.jpg");
    // A good file is loaded first so that "unchanged" means something: the hints, currentfile and
    // picture are compared with its values, not with those of an empty window.
    const std::string before1 = hint1();
    const std::string before2 = hint2();

    dialogs->answer(mrOk);
    click(GetParam().name);
    ASSERT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(dialogs->calls()[0].text, "文件格式不对哟！");
    EXPECT_EQ(dialogs->calls()[0].caption, "錯誤！");
    EXPECT_EQ(dialogs->calls()[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(hint1(), before1);
    EXPECT_EQ(hint2(), before2);
    EXPECT_EQ(form->compressing().currentfile, path("good.jpg"));
    EXPECT_EQ(form->Image1->bitmap().Width(), 12);
    // No override cursor may remain: one set for the load has to be restored on the failing path
    // too.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An empty .jpg is absent on purpose of the message checked above: it is reported with a JPEG
// error under another caption, which EmptyJpegReachesTheErrorDisplay covers.
INSTANTIATE_TEST_SUITE_P(Files, LoadErrorTest,
                         ::testing::Values(BadFile{"empty.gif", ""}, BadFile{"empty.bmp", ""},
                                           BadFile{"PIC.GIF", "GIF89a"},
                                           BadFile{"text.jpg", "plain text, not a JPEG"},
                                           BadFile{"pic.jpe", "plain text"},
                                           BadFile{"pic.txt", "plain text"}),
                         paramnames::ByName{});

// Pictures whose decoding would take more than the memory budget are refused by their reader
// in the load step, so the window shows the load error and keeps what it showed.
TEST_F(CompressTest, PicturesAboveTheMemoryBudgetAreLoadErrors) {
    writeJpeg(path("good.jpg"), photo(12, 6), false, false);
    // 8192 x 8192 is 67,108,864 pixels, so even one byte per pixel takes twice the budget of 32
    // megabytes set below. The refusal rests on the declared size.
    hostile::Bytes gif = hostile::gifStart(8192, 8192);
    hostile::appendTinyImage(gif, 8192, 8192);
    const std::vector<std::pair<std::string, hostile::Bytes>> files = {
        {"big.jpg", hostile::progressiveJpegHeader(8192, 8192)},
        {"big.gif", gif},
        {"big.bmp", hostile::bmpHeader(8192, 8192, 8, true)}};
    for (const auto& [name, bytes] : files) {
        writeBytes(path(name), std::string(bytes.begin(), bytes.end()));
    }
    reread();
    click("good.jpg");
    const std::string before = hint1();
    // Set only after good.jpg has loaded, so that the limit applies to the large pictures alone.
    setMemoryBudget(32 * kMegabyte);
    for (const auto& [name, bytes] : files) {
        dialogs->answer(mrOk);
        click(QString::fromStdString(name));
    }
    // Lifted before the first ASSERT, which would leave the test early on failure and keep the
    // limit in force for the tests that follow.
    setMemoryBudget(0);
    ASSERT_EQ(dialogs->calls().size(), files.size());
    for (const auto& call : dialogs->calls()) {
        EXPECT_EQ(call.text, "文件格式不对哟！");
        EXPECT_EQ(call.caption, "錯誤！");
    }
    EXPECT_EQ(hint1(), before);
    EXPECT_EQ(form->compressing().currentfile, path("good.jpg"));
}

TEST_F(CompressTest, EmptyJpegReachesTheErrorDisplay) {
    writeBytes(path("empty.jpg"), "");
    reread();
    dialogs->answer(mrOk);
    click("empty.jpg");
    ASSERT_EQ(dialogs->calls().size(), 1u);
    // The caption and the "JPEG error #" prefix tell this route from the load step's own format
    // message.
    EXPECT_EQ(dialogs->calls()[0].caption, "Lumaq");
    EXPECT_TRUE(dialogs->calls()[0].text.startsWith("JPEG error #"))
        << dialogs->calls()[0].text.toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Nothing was loaded before, so a failed first load leaves the name empty.
    EXPECT_TRUE(form->compressing().currentfile.empty());
}

// The encoder refuses a picture wider than a JPEG may be: the original pane and its hint
// already show the new file, the compressed pane keeps the earlier one, and the encoder's
// error reaches the error display, as when the steps ran one after another.
TEST_F(CompressTest, EncoderErrorShowsTheOriginalAndKeepsTheCompressedPane) {
    writeJpeg(path("small.jpg"), photo(40, 30), false, false);
    // GIF widths go up to 65535, but libjpeg refuses to encode more than 65500, so a width of
    // 65520 loads and then fails in the encoder. Two rows keep the picture small.
    fixtures::writeBytes(path("wide.gif"), fixtures::gifBytes(65520, 2, {{1, 2, 3}, {200, 100, 50}},
                                                              {fixtures::solidFrame(65520, 2, 1)}));
    reread();
    click("small.jpg");
    const std::string compressedBefore = hint2();
    ASSERT_EQ(dialogs->calls().size(), 0u);
    dialogs->answer(mrOk);
    click("wide.gif");
    ASSERT_EQ(dialogs->calls().size(), 1u);
    // The expected text is built from libjpeg's own error code, so a failure of any other kind
    // doesn't pass.
    EXPECT_EQ(dialogs->calls()[0].text.toStdString(), EJPEG(JERR_IMAGE_TOO_BIG).what());
    EXPECT_EQ(form->Image1->bitmap().Width(), 65520);
    EXPECT_EQ(hint1(), originalHint(path("wide.gif"), "wide.gif", 65520, 2, "256"));
    EXPECT_EQ(form->Image2->bitmap().Width(), 40);
    EXPECT_EQ(hint2(), compressedBefore);
    // The load itself succeeded, so currentfile already names the new file even though the
    // compressed pane shows the earlier one.
    EXPECT_EQ(form->compressing().currentfile, path("wide.gif"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CompressTest, RightClickWithSeveralSelectedOpensTheMenuAtOnce) {
    writeJpeg(path("a.jpg"), photo(8, 8), false, false);
    writeJpeg(path("b.jpg"), photo(8, 8), false, false);
    reread();
    form->show();
    form->files->setSelected(0, true);
    form->files->setSelected(1, true);
    const QPoint at = pointOf("b.jpg");
    QTest::mousePress(form->files->viewport(), Qt::RightButton, {}, at);
    // Checked before any events are processed: with several files selected, the menu doesn't wait
    // for a queued click. It opens ten pixels to the right of the press, in screen coordinates.
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    EXPECT_EQ(form->PopupMenu1->pos(), form->files->viewport()->mapToGlobal(at + QPoint(10, 0)));
    // Serving the queue afterwards shows that no late click reduces the selection or loads a file.
    QApplication::processEvents();
    EXPECT_EQ(form->files->selCount(), 2);
    EXPECT_TRUE(form->Image1->bitmap().Empty());
    EXPECT_FALSE(form->popuppending);
}

TEST_F(CompressTest, RightClickOnOneFileLoadsItThenOpensTheMenu) {
    writeJpeg(path("a.jpg"), photo(8, 8), false, false);
    writeJpeg(path("b.jpg"), photo(9, 5), false, false);
    reread();
    form->show();
    click("a.jpg");
    const QPoint at = pointOf("b.jpg");
    QTest::mousePress(form->files->viewport(), Qt::RightButton, {}, at);
    // Nothing happens before the queued click is served.
    EXPECT_TRUE(form->popuppending);
    // The point is kept in the viewport's coordinates, as the press gave it, and is mapped to the
    // screen for the menu's position.
    EXPECT_EQ(form->popuppoint, at);
    EXPECT_FALSE(form->PopupMenu1->isVisible());
    EXPECT_EQ(form->Image1->bitmap().Width(), 8);
    // Serving the queue selects and loads b.jpg and then opens the menu, so the menu's commands
    // apply to the file under the pointer. The width changing from 8 to 9 shows that the load took
    // place.
    QApplication::processEvents();
    EXPECT_EQ(form->Image1->bitmap().Width(), 9);
    EXPECT_EQ(form->compressing().currentfile, path("b.jpg"));
    EXPECT_TRUE(form->files->isSelected(row("b.jpg")));
    EXPECT_EQ(form->files->selCount(), 1);
    EXPECT_FALSE(form->popuppending);
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    EXPECT_EQ(form->PopupMenu1->pos(), form->files->viewport()->mapToGlobal(at + QPoint(10, 0)));
}

TEST_F(CompressTest, FailedLoadDropsAWaitingMenuRequest) {
    writeBytes(path("empty.jpg"), "");
    reread();
    form->show();
    dialogs->answer(mrOk);
    QTest::mousePress(form->files->viewport(), Qt::RightButton, {}, pointOf("empty.jpg"));
    QApplication::processEvents();
    EXPECT_EQ(dialogs->calls().size(), 1u);
    // A request that outlived the failure could open the menu on a later, unrelated load.
    EXPECT_FALSE(form->popuppending);
    EXPECT_FALSE(form->PopupMenu1->isVisible());
}

TEST_F(CompressTest, KeyboardSelectionLoadsAndEnterDoesNotLoad) {
    writeJpeg(path("a.jpg"), photo(8, 8), false, false);
    writeJpeg(path("b.jpg"), photo(9, 9), false, false);
    reread();
    click("a.jpg");
    // The arrow key moves the selection along with the current row, and that change of selection
    // loads the file.
    QTest::keyClick(form->files, Qt::Key_Down);
    EXPECT_EQ(form->compressing().currentfile, path("b.jpg"));
    EXPECT_EQ(form->viewindex, 1);
    // NoUpdate moves the current row to a.jpg but leaves b.jpg selected. Enter then acts on a row
    // that isn't the loaded one, so an unwanted load would show in currentfile.
    form->files->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(form->files, Qt::Key_Return);
    EXPECT_EQ(form->compressing().currentfile, path("b.jpg"));
}

}  // namespace
}  // namespace lumaq::uitest
