// Writing pictures from the main window: Save and Save As, batch mode and the compression run
// with every answer of its prompt, format conversion, and what a failing write leaves behind.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "app/optionform.h"
#include "compress/askformat.h"
#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/smallest.h"
#include "compress/fileexist.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "gif/giffile.h"
#include "imaging/atomicfile.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"
#include "paramnames.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "support/readonlyfolder.h"
#include "support/writefault.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

using Bytes = std::vector<uint8_t>;

using fixtures::readBytes;
using fixtures::writeBytes;

// Sources are stored at quality 90, well above the quality of 70 at which the tests expect a
// default save, so a recompressed file has different bytes from its source. The two flags choose
// the kind of JPEG that the kind checks later read back.
void makeJpeg(const std::string& path, const TBitmap& picture, bool grey = false,
              bool progressive = false) {
    saving::writeJpeg(path, picture, 90, grey, progressive);
}

// A 24-bit picture reduced to 8 bits: a palette picture of the BMP and GIF kinds.
TBitmap eightBit(int width, int height) {
    TBitmap picture = photo(width, height);
    picture.SetPixelFormat(TPixelFormat::pf8bit);
    return picture;
}

// The bitmap is returned by value because the decoder that holds it ends with this function.
TBitmap decodeJpegFile(const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return jpeg.Bitmap();
}

// The flag is read from the file as written, not from what the encoder was asked for, so SaveTest
// can tell that a save kept the kind of the source.
bool isProgressive(const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return jpeg.ProgressiveEncoding();
}

// The result of ToBitmap is dereferenced and copied into the return value, so it does not depend
// on the local TGifFile once the function is left.
TBitmap decodeGifFile(const std::string& path) {
    TGifFile gif;
    gif.LoadFromFile(path);
    return *gif.ToBitmap();
}

// This is the program's own BMP reader. expectToolReads compares its result with that of an
// independent program, so a fault shared by the program's reader and writer would still be
// noticed.
TBitmap decodeBmpFile(const std::string& path) {
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    return bitmap;
}

// Red, green, blue bytes of every pixel, as ImageMagick's "rgb:-" prints them.
std::string rgbOf(const TBitmap& picture) {
    std::string out;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const TRGB c = picture.Pixel(x, y);
            // The order is row by row from the top, red before green before blue, with no padding
            // between rows: a 20 by 10 picture gives 600 bytes. Pixel yields a colour for palette
            // pictures too, so 8-bit and 24-bit pictures can be compared with each other.
            out += {char(c.r), char(c.g), char(c.b)};
        }
    }
    return out;
}

// Packing the three channels into one number lets the set drop duplicates, so size() is the number
// of distinct colours the picture uses. Unused palette entries do not count, which is what the 236
// and 256 limits below are checked against.
std::set<uint32_t> coloursOf(const TBitmap& picture) {
    std::set<uint32_t> colours;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const TRGB c = picture.Pixel(x, y);
            colours.insert(rgbColor(c.r, c.g, c.b));
        }
    }
    return colours;
}

// The standard output of a shell command (an independent tool reading a written file).
std::string output(const std::string& command) {
    std::string out;
    // If no pipe can be opened the result is an empty string. The callers compare it with a text
    // that is not empty, so such a failure still shows up as a failed check.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            // The length is passed along because pixel data may hold zero bytes, at which an
            // append of a plain C string would stop.
            out.append(buffer, n);
        }
        // The exit status is part of the check: a missing tool makes the shell return a value
        // other than zero, and the command is printed with the failure.
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    return out;
}

// ImageMagick's view of a GIF or BMP file: its format and size, and its pixels.
void expectToolReads(const std::string& path, const std::string& format, const TBitmap& ours) {
    // For a GIF of 24 by 16 the expected text is "GIF 24 16". The comparison is exact and output()
    // trims nothing, so the format string has to stay free of a line end.
    EXPECT_EQ(output("identify -format '%m %w %h' '" + path + "'"),
              format + " " + std::to_string(ours.Width()) + " " + std::to_string(ours.Height()));
    // A depth of 8 makes the tool print one byte per channel, the layout rgbOf builds. With 16
    // bits per channel the two strings would differ in length even for equal pictures.
    EXPECT_EQ(output("convert '" + path + "' -depth 8 rgb:-"), rgbOf(ours)) << path;
}

// The ending is the system's text for ENOSPC. Tests put "Lumaq|" in front of it to match the form
// that messages() returns.
std::string writeError(const std::string& path) {
    return "Cannot write file \"" + path + "\". No space left on device";
}

// Common ground of the tests below: it selects list entries, predicts the bytes of a save, and
// reads back what the scripted dialogs recorded. Answers have to be queued on dialogs before the
// command is triggered, since the dialogs open while that call is still running.
class WriteTest : public FormTest {
  protected:
    QString q(const std::string& text) const { return QString::fromStdString(text); }

    // Selects exactly these listed names, as a user's Ctrl-clicks leave them.
    void select(std::initializer_list<const char*> names) {
        // Clearing first makes the result independent of earlier selections, and an empty list of
        // names leaves nothing selected. The names must already be listed, so files made by a test
        // need reread() or setDirectory() before this call.
        form->files->clearSelection();
        for (const char* name : names) {
            form->files->setSelected(row(q(name)), true);
        }
    }
    // Names come back in list order, not in the order in which they were selected.
    std::vector<std::string> selectedNames() const {
        std::vector<std::string> out;
        for (int i = 0; i < form->files->count(); ++i) {
            if (form->files->isSelected(i)) {
                out.push_back(form->files->itemText(i).toStdString());
            }
        }
        return out;
    }

    // What Save writes for a file: the core's Save on a copy of it.
    Bytes savedBytes(const std::string& name, int quality, bool grey) {
        // The prediction is made in a folder of its own, so the file under test is not touched. It
        // starts from the bytes the file has at the time of the call: call it before the save, or
        // it predicts a second recompression of an already saved file.
        TempDir copy;
        // Any file Save writes over holds a JPEG, whatever its name.
        writeBytes(copy.file("copy.jpg"), readBytes(path(name)));
        saving::saveFile(copy.path(), "copy.jpg", quality, grey);
        return readBytes(copy.file("copy.jpg"));
    }

    // The matching calls are copied in the order they were made, so a result kept in a variable
    // stays valid after clearCalls().
    std::vector<ScriptedDialogs::Call> callsOf(ScriptedDialogs::Kind kind) {
        std::vector<ScriptedDialogs::Call> out;
        for (const auto& call : dialogs->calls()) {
            if (call.kind == kind) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Caption and text are joined by a bar, so one comparison checks the wording of both, the
    // number of messages and their order. An expected entry looks like "Lumaq|read-only: left as
    // it is".
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& call : callsOf(ScriptedDialogs::Kind::Message)) {
            out.push_back(call.caption.toStdString() + "|" + call.text.toStdString());
        }
        return out;
    }
};

// --- Save ---

struct SaveCase {
    const char* name;
    // How the source is encoded before the save. The saved file has to be of the same kind,
    // baseline or progressive.
    bool progressive;
    // Presses the grey button before the save, so the written JPEG must decode to an 8-bit picture
    // although its source was in colour.
    bool greyMode;
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name << (c.progressive ? " progressive" : " baseline")
        << (c.greyMode ? ", grey mode" : "");
}

class SaveTest : public WriteTest, public ::testing::WithParamInterface<SaveCase> {};

// Changes the quality after the file is loaded, compresses again and saves. The written bytes are
// compared with the core's own Save, and their length with the size that the preview measured.
TEST_P(SaveTest, WritesTheMeasuredStreamOverTheFileAndRereadsTheList) {
    const SaveCase& c = GetParam();
    makeJpeg(path(c.name), photo(48, 32), false, c.progressive);
    form->files->setMask(QStringLiteral("*.*"));  // "All files" lists every name
    reread();
    click(c.name);
    if (c.greyMode) {
        form->graybutton->clickByProgram();
    }
    form->SpinEdit1->setValue(55);
    // The click on the name compressed the picture at the quality the box held then. This
    // compresses it again at 55, the value the saved file must show.
    form->Button1->click();
    const Bytes expected = savedBytes(c.name, 55, c.greyMode);
    // Both this and the expected bytes read the file, so they have to be taken before the save
    // replaces it. The grey flag is false here, which is why the size is compared for the colour
    // cases alone.
    const auto measured = preview::run(pictures.path(), c.name, 55, false);
    writeBytes(path("late.jpg"), readBytes(path(c.name)));  // listed only by a re-read

    form->savebutton->click();

    const Bytes written = readBytes(path(c.name));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(isProgressive(path(c.name)), c.progressive);
    const TBitmap decoded = decodeJpegFile(path(c.name));
    EXPECT_EQ(decoded.Width(), 48);
    EXPECT_EQ(decoded.PixelFormat(), c.greyMode ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (!c.greyMode) {
        EXPECT_EQ(written.size(), measured.compressed.newSize);
    }
    // late.jpg was written after the last reread(), so finding it proves that the save read the
    // folder again. The empty selection checked next is a result of the same re-read.
    EXPECT_GE(row(QStringLiteral("late.jpg")), 0);
    EXPECT_EQ(form->files->selCount(), 0);
    EXPECT_TRUE(dialogs->calls().empty());

    // The original pane still holds the picture decoded before the save.
    form->N5->trigger();
    EXPECT_EQ(readBytes(path(c.name)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SaveTest,
    ::testing::Values(SaveCase{"a.jpg", false, false}, SaveCase{"P.JPG", true, false},
                      SaveCase{"g.jpg", true, true}, SaveCase{"b.jpg", false, true},
                      SaveCase{"e.jpeg", false, false},
                      // Loaded as JPEG, so saved as JPEG under its name.
                      SaveCase{"f.jpe", false, false}, SaveCase{"photo", true, false},
                      SaveCase{"scan.dat", false, true}),
    paramnames::ByName{});

TEST_F(WriteTest, SaveOfAGifOrBmpOpensTheSaveDialogAndOverwritesNothing) {
    saving::writeGif(path("p.gif"), eightBit(20, 10));
    eightBit(20, 10).SaveToFile(path("q.bmp"));
    reread();
    for (const char* name : {"p.gif", "q.bmp"}) {
        const Bytes before = readBytes(path(name));
        click(name);
        // The record is emptied on each pass, so the single dialog counted below belongs to this
        // file and not to the one before it.
        dialogs->clearCalls();
        // No value stands for a cancelled dialog.
        dialogs->answerSave(std::nullopt);
        form->savebutton->click();

        const auto asked = callsOf(ScriptedDialogs::Kind::SaveFile);
        ASSERT_EQ(asked.size(), 1u) << name;
        const SaveFileRequest& r = asked[0].request;
        EXPECT_EQ(r.title, QStringLiteral("另存為.."));
        EXPECT_EQ(r.defaultSuffix, QStringLiteral("jpg"));
        // The four first choices as they always were; the table's later types follow.
        EXPECT_EQ(r.filters.mid(0, 4), QStringList({"All (*.jpg;*.bmp;*.gif)", "JPEG files(*.jpg)",
                                                    "Bitmaps (*.bmp)", "GIF files(*.gif)"}));
        // The one extra entry is the "All" filter at the head: three formats would give four
        // filters. Taking the size from the table lets a new format be added without changing this
        // test.
        EXPECT_EQ(r.filters.size(), static_cast<qsizetype>(formats::saveAsFormats().size()) + 1);
        EXPECT_TRUE(r.confirmOverwrite);
        // The name is still empty for the second file, so cancelling the dialog for the first one
        // did not leave a name behind.
        EXPECT_EQ(r.fileName, QString());
        EXPECT_EQ(readBytes(path(name)), before);
        // Cancelled: the list was not re-read, so the selection stays.
        EXPECT_EQ(selectedNames(), std::vector<std::string>{name});
    }
}

TEST_F(WriteTest, SaveWritesIntoTheFolderTheBareNameWasLoadedFrom) {
    TempDir other;
    // The two folders hold the same bare name with pictures of different sizes. A save that looked
    // the name up in the folder now shown would change the wrong file, and one of the two byte
    // comparisons would fail.
    makeJpeg(path("a.jpg"), photo(30, 20));
    makeJpeg(other.file("a.jpg"), photo(10, 10));
    const Bytes otherBefore = readBytes(other.file("a.jpg"));
    reread();
    click("a.jpg");
    form->Button1->click();
    ASSERT_EQ(form->compressing().currentfile, "a.jpg");
    const Bytes expected = savedBytes("a.jpg", 70, false);

    // The folder is switched between load and save. The save must go by the folder remembered with
    // the loaded picture, not by the one on display.
    form->dir->setDirectory(q(other.path()));
    form->savebutton->click();

    EXPECT_EQ(readBytes(path("a.jpg")), expected);
    EXPECT_EQ(readBytes(other.file("a.jpg")), otherBefore);
}

// A photo whose EXIF turns it a quarter clockwise: the panes show it upright, Save writes the
// stored pixels again with the tag, so other viewers see no change.
TEST_F(WriteTest, SaveOfATurnedPhotoKeepsItsStoredPixelsAndTag) {
    JpegMetadata keep;
    // 0xE1 is the APP1 marker, the segment in which a JPEG carries EXIF. Orientation 6 asks the
    // viewer to turn the picture a quarter clockwise, so the stored 40 by 20 pixels are shown as
    // 20 by 40.
    keep.markers.push_back({0xE1, fixtures::exifOrientation(6, true)});
    const Bytes stored = encodeJpegBitmap(photo(40, 20), 95, false, false, &keep);
    writeBytes(path("t.jpg"), stored);
    reread();
    click("t.jpg");
    form->Button1->click();
    EXPECT_EQ(form->Image1->bitmap().Width(), 20);
    EXPECT_EQ(form->Image1->bitmap().Height(), 40);
    EXPECT_EQ(form->Image2->bitmap().Width(), 20);
    form->savebutton->click();

    TJPEGImage saved;
    saved.LoadFromFile(path("t.jpg"));
    // The size is that of the stored pixels again, 40 by 20. Writing the upright pixels while
    // keeping the tag would make a viewer turn the picture a second time.
    EXPECT_EQ(saved.Width(), 40);
    EXPECT_EQ(saved.Height(), 20);
    EXPECT_LT(saved.Data().size(), stored.size());  // re-encoded at 70
    EXPECT_EQ(formats::exifOrientation(formats::fromJpeg(readJpegMetadata(saved.Data())).exif), 6);
}

TEST_F(WriteTest, SaveWithViewOnlyOnSwitchesItOffFirst) {
    makeJpeg(path("a.jpg"), photo(30, 20));
    reread();
    // View only is switched on before the click, so the save has to bring back the compressed pane
    // by itself before there is a result to write.
    form->onlyview->setChecked(true);
    click("a.jpg");
    const Bytes expected = savedBytes("a.jpg", 70, false);
    // The handler is called directly, so the test does not depend on whether the button is enabled
    // in this state.
    form->savebuttonClick();
    EXPECT_FALSE(form->onlyview->isChecked());
    EXPECT_FALSE(form->ScrollBox2->isHidden());
    EXPECT_EQ(readBytes(path("a.jpg")), expected);
}

TEST_F(WriteTest, SaveBeforeAnyLoadWritesNothing) {
    makeJpeg(path("a.jpg"), photo(30, 20));
    reread();
    form->savebuttonClick();
    form->files->setSelected(0, true);
    EXPECT_EQ(form->files->selCount(), 1);  // the list was not re-read
}

// A photo as a camera leaves it: EXIF with its orientation, a big ICC profile, a comment.
Bytes cameraJpeg(const TBitmap& picture) {
    Bytes plain = saving::encodeJpeg(picture, 90, false, false);
    std::vector<fixtures::Segment> segments = {{0xE1, fixtures::exifOrientation(6)}};
    // One JPEG segment holds at most 65533 bytes of data, of which the ICC header takes 14,
    // leaving 65519 for the profile. A profile of 150000 bytes therefore needs three segments,
    // which exercises splitting and order as well as plain copying.
    for (fixtures::Segment& chunk : fixtures::iccSegments(fixtures::iccProfile(150000))) {
        segments.push_back(std::move(chunk));
    }
    segments.push_back({0xFE, fixtures::bytesOf("from the window")});
    return fixtures::withSegments(plain, segments);
}

TEST_F(WriteTest, SaveKeepsTheMarkersAndWritesTheStreamTheHintMeasured) {
    const Bytes source = cameraJpeg(photo(48, 32));
    writeBytes(path("cam.jpg"), source);
    reread();
    click("cam.jpg");
    // Taken before the save, while cam.jpg still holds the camera's bytes. The hint is read early
    // as well, because it has to describe the stream that the save is about to write.
    const Bytes expected = savedBytes("cam.jpg", 70, false);
    const std::string hint = form->Image2->hint().toStdString();

    form->savebutton->click();

    const Bytes written = readBytes(path("cam.jpg"));
    EXPECT_EQ(written, expected);
    // The comma in front and the word behind enclose the whole number. Without the comma a size of
    // 1234 would also be found inside 11234.
    EXPECT_NE(hint.find("," + std::to_string(written.size()) + "Byte,"), std::string::npos) << hint;
    // The marker lists are compared as a whole, so a changed, lost, added or reordered segment
    // fails here.
    EXPECT_EQ(readJpegMetadata(written).markers, readJpegMetadata(source).markers);
    EXPECT_EQ(readJpegMetadata(written).markers.size(), 5u);  // EXIF, 3 ICC chunks, comment
    EXPECT_TRUE(dialogs->calls().empty());
}

// With the options dialog's "最小文件（較慢）" on, the compressed pane, its hint, Save and Save As
// as JPEG all come from the smallest encoder at the chosen quality.
TEST_F(WriteTest, TheSmallestFileOptionMakesThePreviewAndTheSaves) {
    const Bytes source = cameraJpeg(photo(48, 32));
    writeBytes(path("cam.jpg"), source);
    // The option has to be on before the click, because the click already makes the compressed
    // pane and its hint.
    form->optionform->smallestfile->setChecked(true);
    reread();
    click("cam.jpg");
    TJPEGImage original;
    original.LoadFromBytes(Bytes(source));
    const JpegMetadata keep = readJpegMetadata(source);
    const Bytes expected = preview::encodeSmallestJpeg(original.Bitmap(), 70, false, &keep);
    const std::string hint = form->Image2->hint().toStdString();
    EXPECT_NE(hint.find("," + std::to_string(expected.size()) + "Byte,"), std::string::npos)
        << hint;
    // This guards the test itself: if the ordinary encoder gave the same bytes, the comparisons
    // below could not tell which of the two had been used.
    EXPECT_NE(expected, savedBytes("cam.jpg", 70, false));

    // Save As comes first, while cam.jpg still has its original bytes. Its expected result is
    // worked out from the decoded source and not from the file on disk.
    dialogs->answerSave(SaveFileAnswer{q(path("copy.jpg")), 0});
    form->saveasbutton->click();
    // Save As writes the upright picture the pane shows, without the markers.
    EXPECT_EQ(
        readBytes(path("copy.jpg")),
        preview::encodeSmallestJpeg(formats::upright(original.Bitmap(), 6), 70, false, nullptr));
    form->savebutton->click();
    EXPECT_EQ(readBytes(path("cam.jpg")), expected);
    EXPECT_TRUE(messages().empty());
}

TEST_F(WriteTest, DamagedJpegPreviewsButIsNeverWrittenOverSaveAsStillWorks) {
    Bytes cut = saving::encodeJpeg(photo(160, 120), 95, false, false);
    // Keeping two thirds of the stream, for example 6000 of 9000 bytes, leaves the headers whole
    // and cuts the picture data short. The decoder still knows the full size of 160 by 120, so a
    // preview is possible.
    cut.resize(cut.size() * 2 / 3);
    writeBytes(path("cut.jpg"), cut);
    makeJpeg(path("whole.jpg"), photo(24, 16));
    // Worked out here because the batch run at the end writes over whole.jpg.
    const Bytes wholeSaved = savedBytes("whole.jpg", 70, false);
    reread();
    click("cut.jpg");
    EXPECT_EQ(form->Image2->bitmap().Width(), 160) << "still previewed";

    form->savebutton->click();
    EXPECT_EQ(readBytes(path("cut.jpg")), cut);
    EXPECT_EQ(messages(), std::vector<std::string>{"錯誤|此文件已損壞，沒有覆蓋原文件！"});

    dialogs->clearCalls();
    dialogs->answerSave(SaveFileAnswer{q(path("copy.jpg")), 0});
    form->saveasbutton->click();
    EXPECT_EQ(decodeJpegFile(path("copy.jpg")).Width(), 160);

    // The batch run says so for the damaged file and goes on with the next.
    dialogs->clearCalls();
    reread();
    // Setting the flag directly skips the warning that the menu item and the button ask before
    // they turn batch mode on, so no answer has to be queued for it.
    form->compressing().batchmode = true;
    select({"cut.jpg", "whole.jpg"});
    form->compressbutton->click();
    EXPECT_EQ(readBytes(path("cut.jpg")), cut);
    // The damaged file comes first in the list, so a correct whole.jpg shows that the run carried
    // on after the message.
    EXPECT_EQ(readBytes(path("whole.jpg")), wholeSaved);
    EXPECT_EQ(messages(), std::vector<std::string>{"錯誤|此文件已損壞，沒有覆蓋原文件！"});
}

TEST_F(WriteTest, AFileChangedSinceItWasLoadedIsLeftAsItIsButSaveTwiceWorks) {
    makeJpeg(path("a.jpg"), photo(30, 20));
    reread();
    click("a.jpg");
    const Bytes expected = savedBytes("a.jpg", 70, false);
    // The first save changes the file on disk. The second must treat that state as its own work
    // and not as a change by another program; it also gives the same bytes, because it starts from
    // the picture loaded at the click.
    form->savebutton->click();
    form->savebutton->click();  // compares with what its own first write left
    EXPECT_EQ(readBytes(path("a.jpg")), expected);
    EXPECT_TRUE(dialogs->calls().empty());

    // Another program writes the file while its picture is shown.
    makeJpeg(path("a.jpg"), photo(12, 12));
    const Bytes theirs = readBytes(path("a.jpg"));
    form->savebutton->click();
    EXPECT_EQ(readBytes(path("a.jpg")), theirs);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Lumaq|changed while being compressed: left as it is"});
}

// An edit that keeps the size and puts the modification time back is still another file.
TEST_F(WriteTest, AnEditThatRestoresSizeAndTimeIsLeftAsItIs) {
    makeJpeg(path("a.jpg"), photo(30, 20));
    reread();
    click("a.jpg");
    Bytes theirs = readBytes(path("a.jpg"));
    // Flipping bits with a mask that is not zero always changes the byte, and the length stays the
    // same.
    theirs[theirs.size() / 2] ^= 0x55;
    struct stat before {};
    // The times are noted before the edit, since writing to the file moves its modification time.
    ASSERT_EQ(::stat(path("a.jpg").c_str(), &before), 0);
    {
        // Opening for both input and output neither empties nor replaces the file, so it keeps its
        // identity on disk. The block closes the stream before the times are put back; a flush
        // after that would set a new modification time again.
        std::fstream edit(path("a.jpg"), std::ios::in | std::ios::out | std::ios::binary);
        edit.write(reinterpret_cast<const char*>(theirs.data()),
                   static_cast<std::streamsize>(theirs.size()));
    }
    // Access and modification time are restored to the nanosecond. What still differs is the
    // content and the time of the last status change, which utimensat does not put back but moves
    // forward.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("a.jpg").c_str(), times, 0), 0);
    form->savebutton->click();
    EXPECT_EQ(readBytes(path("a.jpg")), theirs);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Lumaq|changed while being compressed: left as it is"});
}

// Root passes every permission check; Save and the batch run still leave a file without
// write bits as it is, with the write failure's message.
TEST_F(WriteTest, AFileWithoutWriteBitsIsLeftAsItIsForRootToo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a plain user is refused by the system itself";
    }
    makeJpeg(path("a.jpg"), photo(30, 20));
    makeJpeg(path("b.jpg"), photo(20, 30));
    // The mode is changed after the file is written and before it is loaded, so the program meets
    // a read-only file from the start. The file's owner and content are not touched.
    ASSERT_EQ(::chmod(path("a.jpg").c_str(), 0444), 0);
    const Bytes a = readBytes(path("a.jpg"));
    reread();
    click("a.jpg");
    form->savebutton->click();
    EXPECT_EQ(readBytes(path("a.jpg")), a);
    form->compressing().batchmode = true;
    select({"a.jpg", "b.jpg"});
    // The run meets a.jpg again and reports it a second time, hence the two equal messages below:
    // one from Save and one from the run.
    form->compressbutton->click();
    EXPECT_EQ(readBytes(path("a.jpg")), a);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Lumaq|read-only: left as it is",
                                                    "Lumaq|read-only: left as it is"}));
}

// --- Save As ---

struct SaveAsCase {
    // The name entered in the dialog, placed in the pictures folder. Its extension alone decides
    // the format.
    const char* typed;
    bool greyMode;
    const char* format;  // what the written file is; empty: nothing written
};
void PrintTo(const SaveAsCase& c, std::ostream* os) {
    *os << "typed " << c.typed << (c.greyMode ? " in grey mode" : "") << " writes "
        << (*c.format ? c.format : "nothing");
}

class SaveAsTest : public WriteTest, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(SaveAsTest, WritesTheCompressedPaneByTheChosenExtension) {
    const SaveAsCase& c = GetParam();
    makeJpeg(path("a.jpg"), photo(40, 30));
    reread();
    click("a.jpg");
    if (c.greyMode) {
        form->graybutton->clickByProgram();
    }
    // The picture is copied before the command, because it is what each written file gets compared
    // with. In grey mode it is an 8-bit picture, otherwise a 24-bit one.
    const TBitmap pane = form->Image2->bitmap();
    const Bytes original = readBytes(path("a.jpg"));
    const std::string target = path(c.typed);
    dialogs->answerSave(SaveFileAnswer{q(target), 1});

    form->saveasbutton->click();

    EXPECT_EQ(readBytes(path("a.jpg")), original);
    EXPECT_EQ(row(QStringLiteral("a.jpg")), 0);  // re-read in every case, also for no write
    EXPECT_EQ(form->files->selCount(), 0);
    const std::string format = c.format;
    if (format.empty()) {
        // Nothing written, and the user is told so and why.
        EXPECT_FALSE(std::filesystem::exists(target));
        // The extensions Save As writes, from the table of formats: ".jpg、.bmp或.gif".
        std::string written;
        // The message is built from the same table that the program offers in its dialog, so a
        // format added there changes the expected text too. The check of the first two extensions
        // keeps an empty or reordered table from passing unnoticed.
        const auto offered = formats::saveAsFormats();
        for (std::size_t i = 0; i < offered.size(); ++i) {
            written += (i == 0                    ? ""
                        : i + 1 == offered.size() ? "或"
                                                  : "、") +
                       offered[i]->extensions.front();
        }
        ASSERT_EQ(written.rfind(".jpg、.bmp", 0), 0u);
        EXPECT_EQ(messages(), std::vector<std::string>{"錯誤|沒有保存文件" + target +
                                                       "：只能保存為" + written + "文件！"});
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(target));
    if (format == "JPEG") {
        // A second encoding, at quality 90 and in colour, whatever the quality box says.
        EXPECT_EQ(readBytes(target), saving::encodeJpeg(pane, 90, false, false));
    } else if (format == "BMP") {
        const TBitmap written = decodeBmpFile(target);
        // The BMP keeps the depth of the pane: 8 bits in grey mode and 24 bits in colour. No pixel
        // may change on the way.
        EXPECT_EQ(written.PixelFormat(), pane.PixelFormat());
        EXPECT_EQ(rgbOf(written), rgbOf(pane));
        expectToolReads(target, "BMP3", written);
    } else {
        const TBitmap written = decodeGifFile(target);
        if (c.greyMode) {
            EXPECT_EQ(rgbOf(written), rgbOf(pane));  // the grey pane goes in as it is
        } else {
            // A 24-bit pane has to be reduced for GIF. The number of colours is limited, and the
            // pixels must equal those of the core's own reduction, so the window adds no second
            // conversion of its own.
            EXPECT_LE(coloursOf(written).size(), 236u);
            EXPECT_EQ(rgbOf(written), rgbOf(saving::paletteForGif(pane)));
        }
        expectToolReads(target, "GIF", written);
    }
    // The dialog starts from the name chosen last time.
    dialogs->answerSave(std::nullopt);
    // The second dialog is cancelled at once; it is opened just to read which name it proposes.
    // The proposal is the full path of the last target.
    form->saveasbutton->click();
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::SaveFile).back().request.fileName, q(target));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SaveAsTest,
    ::testing::Values(SaveAsCase{"x.jpg", false, "JPEG"}, SaveAsCase{"x.JPEG", false, "JPEG"},
                      SaveAsCase{"x.bmp", false, "BMP"}, SaveAsCase{"x.bmp", true, "BMP"},
                      SaveAsCase{"x.gif", false, "GIF"}, SaveAsCase{"x.gif", true, "GIF"},
                      SaveAsCase{"x.tga", false, ""}, SaveAsCase{"x.jpe", false, ""},
                      SaveAsCase{"noextension.", false, ""}),
    [](const auto& p) {
        // x.bmp and x.gif occur both with and without grey mode. The suffix keeps their test names
        // apart, since names within one suite must be unique.
        return paramnames::identifier(std::string(p.param.typed) +
                                      (p.param.greyMode ? "_grey" : ""));
    });

TEST_F(WriteTest, SaveAsWithoutAnyPreviewReplacesNothing) {
    makeJpeg(path("a.jpg"), photo(30, 20));
    const Bytes before = readBytes(path("a.jpg"));
    reread();
    // The target is an existing file on purpose: the refusal has to come before the target is
    // replaced, or the picture there would be lost.
    dialogs->answerSave(SaveFileAnswer{q(path("a.jpg")), 1});
    form->saveasbutton->clickByProgram();  // runs even while the button is disabled
    EXPECT_EQ(readBytes(path("a.jpg")), before);
    EXPECT_EQ(messages(), std::vector<std::string>{"Lumaq|Cannot save an empty picture"});
}

// --- Failing writes ---

enum class Command { Save, SaveAsJpg, SaveAsBmp, SaveAsGif };
void PrintTo(Command c, std::ostream* os) {
    *os << (c == Command::Save        ? "Save"
            : c == Command::SaveAsJpg ? "SaveAsJpg"
            : c == Command::SaveAsBmp ? "SaveAsBmp"
                                      : "SaveAsGif");
}

class FullDiskTest : public WriteTest, public ::testing::WithParamInterface<Command> {};

TEST_P(FullDiskTest, KeepsTheOldFileShowsTheErrorAndDoesNotRereadTheList) {
    makeJpeg(path("a.jpg"), photo(40, 30));
    makeJpeg(path("old.jpg"), photo(8, 8));
    // The old .bmp and .gif hold JPEG bytes. They are never decoded here and serve just as known
    // content that a failed write must leave alone.
    writeBytes(path("old.bmp"), readBytes(path("old.jpg")));
    writeBytes(path("old.gif"), readBytes(path("old.jpg")));
    reread();
    click("a.jpg");
    std::string target = path("a.jpg");
    switch (GetParam()) {
        case Command::Save:
            break;
        case Command::SaveAsJpg:
            target = path("old.jpg");
            break;
        case Command::SaveAsBmp:
            target = path("old.bmp");
            break;
        case Command::SaveAsGif:
            target = path("old.gif");
            break;
    }
    // For Save the target is the loaded file itself, for the other commands a file that exists
    // beside it. Either way there is old content to lose.
    const Bytes before = readBytes(target);
    // Counted after the test files are made and before the failing write, so a leftover temporary
    // file would raise the later count by one.
    const auto entries = std::distance(std::filesystem::directory_iterator(pictures.path()),
                                       std::filesystem::directory_iterator());
    {
        // The simulated full disk lasts as long as this object. The block ends it before the
        // checks, which then read files under normal conditions.
        const FullDisk full;
        if (GetParam() == Command::Save) {
            form->savebutton->click();
        } else {
            dialogs->answerSave(SaveFileAnswer{q(target), 1});
            form->saveasbutton->click();
        }
    }
    EXPECT_EQ(readBytes(target), before);
    EXPECT_EQ(messages(), std::vector<std::string>{"Lumaq|" + writeError(target)});
    // A re-read would have cleared the selection, so the name still being selected shows that the
    // list was left alone after the failure.
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"a.jpg"});
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures.path()),
                            std::filesystem::directory_iterator()),
              entries);
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDiskTest,
                         ::testing::Values(Command::Save, Command::SaveAsJpg, Command::SaveAsBmp,
                                           Command::SaveAsGif),
                         paramnames::ByValue{});

TEST_F(WriteTest, ReadOnlyFolderKeepsTheFilesAndAbandonsTheBatchRun) {
    const std::string folder = path("ro");
    std::filesystem::create_directory(folder);
    ReadOnlyFolder readOnly(folder);
    makeJpeg(folder + "/a.jpg", photo(30, 20));
    makeJpeg(folder + "/b.jpg", photo(20, 30));
    const Bytes a = readBytes(folder + "/a.jpg"), b = readBytes(folder + "/b.jpg");
    // The folder is sealed after the two pictures are written into it, since creating them needs
    // write access. Where sealing is impossible the test is skipped, because the write would
    // simply succeed.
    if (!readOnly.seal()) {
        GTEST_SKIP() << "no way to make a folder read-only here";
    }
    form->dir->setDirectory(q(folder));
    form->compressing().batchmode = true;
    select({"a.jpg", "b.jpg"});
    form->compressbutton->click();

    EXPECT_EQ(readBytes(folder + "/a.jpg"), a);
    EXPECT_EQ(readBytes(folder + "/b.jpg"), b);
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix. The reason the system gives after it is not compared.
    EXPECT_EQ(shown[0].rfind("Lumaq|Cannot create file \"" + folder + "/a.jpg\". ", 0), 0u)
        << shown[0];
    EXPECT_EQ(form->compressing().currentfile, "a.jpg");  // b.jpg was never loaded
}

// --- Batch mode controls ---

struct BatchControlCase {
    bool fromMenu;
    // The button pressed in the warning, mrYes or mrNo.
    int answer;
};
void PrintTo(const BatchControlCase& c, std::ostream* os) {
    *os << (c.fromMenu ? "menu" : "button") << ", answer " << c.answer;
}

class BatchControlTest : public WriteTest,
                         public ::testing::WithParamInterface<BatchControlCase> {};

TEST_P(BatchControlTest, TurningOnAsksAndBothControlsAgree) {
    const BatchControlCase& c = GetParam();
    // Queued before the control is used, because the question is asked and answered inside
    // trigger() or click().
    dialogs->answer(c.answer);
    if (c.fromMenu) {
        form->batchitem->trigger();
    } else {
        form->batchbutton->click();
    }
    const std::string question =
        std::string(
            "選中此選項後,如果選擇了多個文件,再執行壓縮操作的話產生的壓縮文件將自動覆蓋原"
            "文件而保存,") +
        (c.fromMenu ? "真的要進行批次處理?" : "真的要进行批处理吗?");
    EXPECT_EQ(messages(), std::vector<std::string>{"警告！|" + question});
    EXPECT_EQ(dialogs->calls()[0].buttons, MessageButtons::YesNo);
    const bool on = c.answer == mrYes;
    // The flag, the menu item and the button must agree whichever control was used. After No all
    // three are off, even though one of them has just been pressed.
    EXPECT_EQ(form->compressing().batchmode, on);
    EXPECT_EQ(form->batchitem->isChecked(), on);
    EXPECT_EQ(form->batchbutton->isDown(), on);

    // Turning it off asks nothing.
    dialogs->clearCalls();
    // After No there is nothing to switch off, and using the control again would ask the question
    // once more.
    if (on) {
        if (c.fromMenu) {
            form->batchitem->trigger();
        } else {
            form->batchbutton->click();
        }
        EXPECT_TRUE(dialogs->calls().empty());
        EXPECT_FALSE(form->compressing().batchmode);
        EXPECT_FALSE(form->batchitem->isChecked());
        EXPECT_FALSE(form->batchbutton->isDown());
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, BatchControlTest,
                         ::testing::Values(BatchControlCase{true, mrYes},
                                           BatchControlCase{true, mrNo},
                                           BatchControlCase{false, mrYes},
                                           BatchControlCase{false, mrNo}),
                         [](const auto& p) {
                             return std::string(p.param.fromMenu ? "Menu" : "Button") +
                                    (p.param.answer == mrYes ? "Yes" : "No");
                         });

// --- The compression run ---

struct Reply {
    // The result with which the prompt about an existing file is closed.
    int prompt;
    const char* saveAs = nullptr;  // for "另存為": the name chosen, nullptr cancels the dialog
};

struct RunCase {
    const char* label;
    std::vector<Reply> replies;
    const char* overwritten;  // per file a, b, c: 'o' overwritten, '-' untouched
    // Files that must exist afterwards as 24-bit BMPs, written through the Save As dialog that
    // follows the answer No.
    std::vector<const char*> savedAs;
    // Whether batch mode is on after the run. Of the cases below, this is so just for the one
    // answered with mrAll.
    bool batchAfter;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.label << " (" << c.replies.size() << " replies, files " << c.overwritten << ")";
}

class RunTest : public WriteTest, public ::testing::WithParamInterface<RunCase> {};

// Queues the replies of one case, runs the compression over three files, and then checks the
// prompts, the files and the batch controls. Before and after are compared by bytes, so a file
// that was rewritten with other content is noticed.
TEST_P(RunTest, EachAnswerOfThePrompt) {
    const RunCase& c = GetParam();
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
    std::vector<Bytes> before, expected;
    for (int i = 0; i < 3; ++i) {
        // The widths are 20, 30 and 40, so the three files differ and a result written under the
        // wrong name fails the comparison.
        makeJpeg(path(names[i]), photo(20 + 10 * i, 20));
        before.push_back(readBytes(path(names[i])));
        expected.push_back(savedBytes(names[i], 70, false));
    }
    reread();
    std::vector<QString> asked;
    for (const Reply& r : c.replies) {
        dialogs->answerModal(r.prompt, [&](QDialog& window) {
            // The callback runs later, while the prompt is open, and adds its text to the list
            // here. The list is captured by reference and therefore has to outlive the triggered
            // run.
            asked.push_back(static_cast<Tfileexist&>(window).Label1->text());
        });
        if (r.prompt == mrNo) {
            // Answering No opens a Save As dialog, which needs an answer of its own. A missing
            // name becomes a cancelled dialog.
            dialogs->answerSave(r.saveAs ? std::optional(SaveFileAnswer{q(path(r.saveAs)), 1})
                                         : std::nullopt);
        }
    }
    select({"a.jpg", "b.jpg", "c.jpg"});

    form->M1->trigger();

    // No reply may be left over and no dialog may have come up without one. Together the two
    // checks fix the exact number of prompts: one too few fails here, one too many in the next
    // line.
    EXPECT_EQ(dialogs->pending(), 0u);
    EXPECT_EQ(dialogs->unanswered(), 0);
    ASSERT_EQ(asked.size(), c.replies.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // The prompts follow the list order, so prompt number i belongs to file number i. With the
        // replies Yes and All there are two texts, for a.jpg and b.jpg, and c.jpg is written
        // without a question.
        EXPECT_EQ(asked[i], q(std::string("文件") + names[i] + "已經存在！是否覆蓋？"));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(path(names[i])), c.overwritten[i] == 'o' ? expected[i] : before[i])
            << names[i];
    }
    for (const char* name : c.savedAs) {
        EXPECT_EQ(decodeBmpFile(path(name)).PixelFormat(), TPixelFormat::pf24bit) << name;
    }
    EXPECT_EQ(form->compressing().batchmode, c.batchAfter);
    EXPECT_EQ(form->batchitem->isChecked(), c.batchAfter);
    EXPECT_EQ(form->batchbutton->isDown(), c.batchAfter);
    EXPECT_TRUE(callsOf(ScriptedDialogs::Kind::Message).empty());
}

// In "NoSavesAs" a.jpg is answered No and saved as a2.bmp, b.jpg is overwritten, and c.jpg is
// answered No with its dialog cancelled, which gives "-o-". In "CancelEndsTheRun" a.jpg is already
// written when b.jpg is cancelled: it stays written and c.jpg is not asked about, hence "o--".
INSTANTIATE_TEST_SUITE_P(
    Answers, RunTest,
    ::testing::Values(
        RunCase{"YesToEach", {{mrYes}, {mrYes}, {mrYes}}, "ooo", {}, false},
        RunCase{"IgnoreSkips", {{mrIgnore}, {mrYes}, {mrIgnore}}, "-o-", {}, false},
        RunCase{
            "NoSavesAs", {{mrNo, "a2.bmp"}, {mrYes}, {mrNo, nullptr}}, "-o-", {"a2.bmp"}, false},
        RunCase{"AllAsksNoMore", {{mrYes}, {mrAll}}, "ooo", {}, true},
        RunCase{"CancelEndsTheRun", {{mrYes}, {mrCancel}}, "o--", {}, false},
        RunCase{"CancelFirst", {{mrCancel}}, "---", {}, false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(WriteTest, IgnoredFileIsNeitherLoadedNorWritten) {
    makeJpeg(path("a.jpg"), photo(20, 20));
    makeJpeg(path("b.jpg"), photo(30, 20));
    reread();
    dialogs->answerModal(mrYes, nullptr);
    dialogs->answerModal(mrIgnore, nullptr);
    select({"a.jpg", "b.jpg"});
    form->compressbutton->click();
    EXPECT_EQ(form->compressing().currentfile, "a.jpg");
    // The width tells the two pictures apart: 20 is a.jpg, while b.jpg would show 30.
    EXPECT_EQ(form->Image1->bitmap().Width(), 20);
}

TEST_F(WriteTest, BatchModeOverwritesJpegsOnceAndStillAsksWhereAGifGoes) {
    const char* jpegs[] = {"a.jpg", "b.jpg", "c.jpeg"};
    std::vector<Bytes> expected;
    for (const char* name : jpegs) {
        makeJpeg(path(name), photo(24, 16));
        // The prediction is one compression of the original. A run that saved a file twice, the
        // second time from its own result, would leave other bytes.
        expected.push_back(savedBytes(name, 70, false));
    }
    saving::writeGif(path("d.gif"), eightBit(16, 16));
    const Bytes gif = readBytes(path("d.gif"));
    reread();
    form->compressing().batchmode = true;
    dialogs->answerSave(std::nullopt);
    select({"a.jpg", "b.jpg", "c.jpeg", "d.gif"});

    form->compressbutton->click();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(path(jpegs[i])), expected[i]) << jpegs[i];
    }
    EXPECT_EQ(readBytes(path("d.gif")), gif);
    // The prompts about existing files are the modal calls, and batch mode has to suppress them.
    // The Save As dialog for the GIF is counted separately, as one.
    EXPECT_TRUE(callsOf(ScriptedDialogs::Kind::Modal).empty());
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::SaveFile).size(), 1u);
    EXPECT_EQ(form->compressing().currentfile, "d.gif");
}

// A batch run saves a JPEG under any name as JPEG over itself, and the Save As dialog it opens
// for a GIF or a BMP (or for a file answered No) starts at that file, not at the last name.
TEST_F(WriteTest, BatchRunSavesJpegsUnderAnyNameAndAsksForEachOtherFileAtThatFile) {
    const char* jpegs[] = {"a.jpe", "b.jpg", "c"};
    std::vector<Bytes> expected;
    for (const char* name : jpegs) {
        makeJpeg(path(name), photo(24, 16));
        expected.push_back(savedBytes(name, 70, false));
    }
    saving::writeGif(path("d.gif"), eightBit(16, 16));
    eightBit(12, 12).SaveToFile(path("e.bmp"));
    const Bytes gif = readBytes(path("d.gif"));
    const Bytes bmp = readBytes(path("e.bmp"));
    form->files->setMask(QStringLiteral("*.*"));
    reread();
    // Stands in for a name chosen earlier. The run must not propose it for d.gif or e.bmp, and it
    // has to be there again for the Save As after the run.
    form->compressing().savepicture.fileName = q(path("typed last.jpg"));
    form->compressing().batchmode = true;
    dialogs->answerSave(std::nullopt);
    dialogs->answerSave(std::nullopt);
    select({"a.jpe", "b.jpg", "c", "d.gif", "e.bmp"});

    form->compressbutton->click();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readBytes(path(jpegs[i])), expected[i]) << jpegs[i];
    }
    EXPECT_EQ(readBytes(path("d.gif")), gif);
    EXPECT_EQ(readBytes(path("e.bmp")), bmp);
    const auto asked = callsOf(ScriptedDialogs::Kind::SaveFile);
    ASSERT_EQ(asked.size(), 2u);
    // The folder is expected with a slash at its end, apart from the bare file name.
    const QString folder = q(pictures.path() + "/");
    EXPECT_EQ(asked[0].request.folder, folder);
    EXPECT_EQ(asked[0].request.fileName, QStringLiteral("d.gif"));
    EXPECT_EQ(asked[1].request.folder, folder);
    EXPECT_EQ(asked[1].request.fileName, QStringLiteral("e.bmp"));
    EXPECT_TRUE(callsOf(ScriptedDialogs::Kind::Message).empty());

    // Outside a run the dialog starts from the last name, as before.
    click("b.jpg");
    dialogs->answerSave(std::nullopt);
    form->saveasbutton->click();
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::SaveFile).back().request.fileName,
              q(path("typed last.jpg")));
}

TEST_F(WriteTest, FilesRemovedBeforeTheRunAreSkippedSilently) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        makeJpeg(path(name), photo(16, 16));
    }
    reread();
    select({"a.jpg", "b.jpg", "c.jpg"});
    // The file disappears after it was selected, so the list still names it when the run starts.
    // Two answers are queued for three selected files because the missing one must not raise a
    // prompt.
    std::filesystem::remove(path("b.jpg"));
    std::vector<QString> asked;
    for (int i = 0; i < 2; ++i) {
        dialogs->answerModal(mrIgnore, [&](QDialog& window) {
            asked.push_back(static_cast<Tfileexist&>(window).Label1->text());
        });
    }
    form->compressbutton->click();
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("文件a.jpg已經存在！是否覆蓋？"),
                                           QStringLiteral("文件c.jpg已經存在！是否覆蓋？")}));
    EXPECT_TRUE(callsOf(ScriptedDialogs::Kind::Message).empty());
    EXPECT_FALSE(std::filesystem::exists(path("b.jpg")));
}

TEST_F(WriteTest, FullDiskAbandonsTheBatchRun) {
    makeJpeg(path("a.jpg"), photo(16, 16));
    makeJpeg(path("b.jpg"), photo(20, 16));
    const Bytes a = readBytes(path("a.jpg")), b = readBytes(path("b.jpg"));
    reread();
    form->compressing().batchmode = true;
    select({"a.jpg", "b.jpg"});
    {
        const FullDisk full;
        form->compressbutton->click();
    }
    EXPECT_EQ(readBytes(path("a.jpg")), a);
    EXPECT_EQ(readBytes(path("b.jpg")), b);
    // A single message for two selected files: the run stops at the first failed write instead of
    // repeating the error for b.jpg.
    EXPECT_EQ(messages(), std::vector<std::string>{"Lumaq|" + writeError(path("a.jpg"))});
    EXPECT_EQ(form->compressing().currentfile, "a.jpg");
}

TEST_F(WriteTest, OneSelectedFileIsOnlyRecompressed) {
    makeJpeg(path("a.jpg"), photo(16, 16));
    const Bytes before = readBytes(path("a.jpg"));
    reread();
    click("a.jpg");
    form->SpinEdit1->setValue(20);
    form->R1->trigger();
    EXPECT_EQ(readBytes(path("a.jpg")), before);
    // The hint is compared with the core's own result at quality 20, which shows that the new
    // value was used although nothing was written.
    EXPECT_EQ(form->Image2->hint().toStdString(),
              preview::run(pictures.path(), "a.jpg", 20, false).compressed.hint);
    EXPECT_TRUE(dialogs->calls().empty());
}

TEST_F(WriteTest, ViewOnlySwitchedOffByTheRunStartsNoSecondRun) {
    makeJpeg(path("a.jpg"), photo(16, 16));
    makeJpeg(path("b.jpg"), photo(16, 16));
    reread();
    form->onlyview->setChecked(true);
    // With nothing selected, switching view only off has no files to work on, so any dialog here
    // would come from a run that should not have started.
    select({});
    form->compressbutton->click();  // nothing selected: view only goes off, nothing else
    EXPECT_FALSE(form->onlyview->isChecked());
    EXPECT_TRUE(dialogs->calls().empty());

    // View only can go off through the compress button or through its own box. Both ways must lead
    // to one run, which for two files means two prompts; a second run would ask for more answers
    // than are queued. Ignoring both files leaves them unchanged for the second pass.
    for (bool byTheBox : {false, true}) {
        form->onlyview->setChecked(true);
        dialogs->clearCalls();
        dialogs->answerModal(mrIgnore, nullptr);
        dialogs->answerModal(mrIgnore, nullptr);
        select({"a.jpg", "b.jpg"});
        if (byTheBox) {
            form->onlyview->setChecked(false);
        } else {
            form->compressbutton->click();
        }
        EXPECT_EQ(callsOf(ScriptedDialogs::Kind::Modal).size(), 2u) << byTheBox;
        EXPECT_EQ(dialogs->unanswered(), 0);
    }
}

TEST_F(WriteTest, CompressAndSave) {
    makeJpeg(path("a.jpg"), photo(20, 20));
    makeJpeg(path("b.jpg"), photo(24, 20));
    const Bytes b = readBytes(path("b.jpg"));
    reread();

    form->popcompressitem->trigger();  // nothing selected: nothing at all
    EXPECT_TRUE(dialogs->calls().empty());

    click("a.jpg");
    form->SpinEdit1->setValue(35);
    // Predicted from the file before the command writes over it, at the quality just set.
    const Bytes expected = savedBytes("a.jpg", 35, false);
    form->popcompressitem->trigger();
    EXPECT_EQ(readBytes(path("a.jpg")), expected);

    // Two selected: the run itself saves; nothing was written here, and no Save follows.
    const Bytes a = readBytes(path("a.jpg"));
    dialogs->answerModal(mrIgnore, nullptr);
    dialogs->answerModal(mrIgnore, nullptr);
    select({"a.jpg", "b.jpg"});
    form->popcompressitem->trigger();
    EXPECT_EQ(readBytes(path("a.jpg")), a);
    EXPECT_EQ(readBytes(path("b.jpg")), b);
    EXPECT_EQ(dialogs->unanswered(), 0);
}

// --- Conversion ---

const std::string kNotice = "信息|将要把图象转为256色GIF，这将要花费较长时间.";
// The same text is expected for a damaged source, an unknown type, a failed write and a link at
// the target, so the message alone does not tell these cases apart.
const std::string kConvertError = "錯誤|对不起，文件格式不正确哟！";
// A question with Yes and No, asked when the target of a conversion already exists.
const std::string kExists = "提示|对不起，该文件已经存在，是否覆盖？";

class ConvertTest : public WriteTest {
  protected:
    // Answers the format question with the choice of `ext`.
    void chooseFormat(const std::string& ext, int code = mrOk) {
        // The extension is captured by value because the callback runs after this function has
        // returned, when the reference it was given may no longer be valid.
        dialogs->answerModal(code, [ext](QDialog& window) {
            // The cast holds just for the format dialog, so this answer must be the next modal one
            // used. Any extension other than .jpg and .gif selects BMP.
            auto& ask = static_cast<Taskformatform&>(window);
            QRadioButton* choice = ext == ".jpg"   ? ask.jpgradio
                                   : ext == ".gif" ? ask.gifradio
                                                   : ask.bmpradio;
            choice->setChecked(true);
        });
    }
    // Six pictures of 24 by 16: a colour and a grey JPEG, one JPEG with the long extension, a
    // palette GIF, and a BMP each of 24 and 8 bits. Their base names differ, so no source is in
    // the way of another's target.
    void makeSources() {
        makeJpeg(path("c.jpg"), photo(24, 16));
        makeJpeg(path("g.jpg"), photo(24, 16), true);
        makeJpeg(path("j.jpeg"), photo(24, 16));
        saving::writeGif(path("p.gif"), eightBit(24, 16));
        photo(24, 16).SaveToFile(path("t.bmp"));
        eightBit(24, 16).SaveToFile(path("e.bmp"));
    }
};

struct MatrixCase {
    const char* source;
    const char* ext;
    const char* target;  // empty: nothing written
    // Expected when a 24-bit picture goes to GIF. Sources of 8 bits, the grey JPEG included, are
    // converted without it.
    bool notice;
    // Read just for targets of type .bmp; the other cases leave it at its default.
    TPixelFormat format;  // of the written BMP
};
void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.source << " to " << c.ext << " writes " << (*c.target ? c.target : "nothing")
        << (c.notice ? ", with the notice" : "");
}

class ConvertMatrixTest : public ConvertTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(ConvertMatrixTest, WritesTheTargetBesideTheUnchangedSource) {
    const MatrixCase& c = GetParam();
    makeSources();
    reread();
    const Bytes source = readBytes(path(c.source));
    const std::string sourceType = std::filesystem::path(c.source).extension().string();
    // The source is decoded here by its extension, with .jpg and .jpeg both ending in the last
    // branch. The result is the reference for the pixels of the written file.
    const TBitmap picture = sourceType == ".gif"   ? decodeGifFile(path(c.source))
                            : sourceType == ".bmp" ? decodeBmpFile(path(c.source))
                                                   : decodeJpegFile(path(c.source));
    const auto entries = std::distance(std::filesystem::directory_iterator(pictures.path()),
                                       std::filesystem::directory_iterator());
    chooseFormat(c.ext);
    select({c.source});

    form->convertbutton->click();

    EXPECT_EQ(readBytes(path(c.source)), source);
    EXPECT_EQ(messages(),
              c.notice ? std::vector<std::string>{kNotice} : std::vector<std::string>{});
    const std::string target = c.target;
    // Exactly one new file, or none where source and target are of the same type. The count would
    // also reveal a temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures.path()),
                            std::filesystem::directory_iterator()),
              entries + (target.empty() ? 0 : 1));
    if (target.empty()) {
        return;
    }
    const std::string file = path(target);
    if (std::string(c.ext) == ".jpg") {
        // The converted JPEG is a plain encoding at quality 90 in colour, whatever the quality box
        // holds.
        EXPECT_EQ(readBytes(file), saving::encodeJpeg(picture, 90, false, false));
    } else if (std::string(c.ext) == ".bmp") {
        const TBitmap written = decodeBmpFile(file);
        EXPECT_EQ(written.PixelFormat(), c.format);
        EXPECT_EQ(rgbOf(written), rgbOf(picture));
        expectToolReads(file, "BMP3", written);
    } else {
        const TBitmap written = decodeGifFile(file);
        // With the notice the picture was reduced to at most 236 colours. Without it the source
        // already had a palette or grey values, so up to 256 may remain and no pixel may change.
        EXPECT_LE(coloursOf(written).size(), c.notice ? 236u : 256u);
        EXPECT_EQ(rgbOf(written), rgbOf(saving::paletteForGif(picture)));
        if (!c.notice) {
            EXPECT_EQ(rgbOf(written), rgbOf(picture));
        }
        expectToolReads(file, "GIF", written);
    }
}

// j.jpeg to .jpg writes nothing although the extensions differ, because both name the same format.
// g.jpg and e.bmp go to GIF without the notice, as they have 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ConvertMatrixTest,
    ::testing::Values(
        MatrixCase{"c.jpg", ".jpg", "", false, {}}, MatrixCase{"c.jpg", ".gif", "c.gif", true, {}},
        MatrixCase{"c.jpg", ".bmp", "c.bmp", false, TPixelFormat::pf24bit},
        MatrixCase{"g.jpg", ".gif", "g.gif", false, {}},
        MatrixCase{"g.jpg", ".bmp", "g.bmp", false, TPixelFormat::pf8bit},
        MatrixCase{"p.gif", ".jpg", "p.jpg", false, {}}, MatrixCase{"p.gif", ".gif", "", false, {}},
        MatrixCase{"p.gif", ".bmp", "p.bmp", false, TPixelFormat::pf8bit},
        MatrixCase{"t.bmp", ".jpg", "t.jpg", false, {}},
        MatrixCase{"t.bmp", ".gif", "t.gif", true, {}}, MatrixCase{"t.bmp", ".bmp", "", false, {}},
        MatrixCase{"e.bmp", ".gif", "e.gif", false, {}},
        MatrixCase{"e.bmp", ".jpg", "e.jpg", false, {}},
        MatrixCase{"j.jpeg", ".gif", "j.gif", true, {}},
        MatrixCase{"j.jpeg", ".bmp", "j.bmp", false, TPixelFormat::pf24bit},
        MatrixCase{"j.jpeg", ".jpg", "", false, {}}),
    [](const auto& p) {
        std::string name = std::string(p.param.source) + p.param.ext;
        // Test names may not hold a dot, so "c.jpg.gif" becomes "c_jpg_gif".
        for (char& ch : name) {
            ch = ch == '.' ? '_' : ch;
        }
        return name;
    });

TEST_F(ConvertTest, ExistingTargetIsAskedAfterTheReadAndBeforeTheNotice) {
    makeSources();
    photo(24, 16).SaveToFile(path("c.bmp"));  // exists, kept on No
    saving::writeGif(path("t.gif"), eightBit(8, 8));
    const Bytes keptBmp = readBytes(path("c.bmp"));
    reread();
    chooseFormat(".gif");
    dialogs->answer(mrYes);  // t.gif
    select({"t.bmp"});
    form->convertitem->trigger();
    // The question comes before the notice about the long conversion, so a user who answers No is
    // not told about work that will not be done.
    EXPECT_EQ(messages(), (std::vector<std::string>{kExists, kNotice}));
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::Message)[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(decodeGifFile(path("t.gif")).Width(), 24);

    dialogs->clearCalls();
    chooseFormat(".bmp");
    dialogs->answer(mrNo);  // c.bmp
    // The No given for c.bmp concerns that file alone: p.gif is still converted in the same run,
    // and without a question, because p.bmp does not exist yet.
    select({"c.jpg", "p.gif"});
    form->convertitem->trigger();
    EXPECT_EQ(messages(), std::vector<std::string>{kExists});
    EXPECT_EQ(readBytes(path("c.bmp")), keptBmp);
    EXPECT_EQ(decodeBmpFile(path("p.bmp")).PixelFormat(), TPixelFormat::pf8bit);
}

TEST_F(ConvertTest, DamagedSourcesEachGiveOneMessageAndTheRunGoesOn) {
    makeJpeg(path("a.jpg"), photo(16, 16));
    // This file and d.bmp begin as their formats do and stop after a few bytes, so their type is
    // recognised but reading them fails.
    writeBytes(path("b.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'});
    writeBytes(path("d.bmp"), {'B', 'M', 0x10, 0x00});
    saving::writeGif(path("z.gif"), eightBit(16, 16));
    makeJpeg(path("d.jpg"), photo(10, 10));  // exists: a failed read must not touch it
    const Bytes kept = readBytes(path("d.jpg"));
    reread();
    chooseFormat(".bmp");
    // The damaged file stands between two good ones. The result for z.gif shows that the run went
    // on after the error.
    select({"a.jpg", "b.jpg", "z.gif"});
    form->convertitem->trigger();
    EXPECT_EQ(messages(), std::vector<std::string>{kConvertError});
    EXPECT_TRUE(std::filesystem::exists(path("a.bmp")));
    EXPECT_FALSE(std::filesystem::exists(path("b.bmp")));
    EXPECT_TRUE(std::filesystem::exists(path("z.bmp")));

    dialogs->clearCalls();
    chooseFormat(".jpg");
    select({"d.bmp"});
    form->convertitem->trigger();
    // d.jpg exists, yet no question about it appears: the source is read first, and its failure
    // ends this conversion before the target is looked at.
    EXPECT_EQ(messages(), std::vector<std::string>{kConvertError});
    EXPECT_EQ(readBytes(path("d.jpg")), kept);
}

TEST_F(ConvertTest, SourceOfNoKnownTypeWritesNothing) {
    // The filter has to be widened before reread(), or x.tga would not be listed and could not be
    // selected.
    form->fcb->setCurrentIndex(form->fcb->count() - 1);  // all files
    // The content is a good JPEG, so it is the name that makes the conversion refuse it. Save, by
    // contrast, accepts a JPEG under any name.
    makeJpeg(path("x.tga"), photo(16, 16));
    makeJpeg(path("x.jpg"), photo(8, 8));
    const Bytes kept = readBytes(path("x.jpg"));
    reread();
    chooseFormat(".jpg");
    select({"x.tga"});
    form->convertitem->trigger();
    EXPECT_EQ(messages(), std::vector<std::string>{kConvertError});
    EXPECT_EQ(readBytes(path("x.jpg")), kept);
}

TEST_F(ConvertTest, NoticeOncePerDeepFile) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        photo(12, 12).SaveToFile(path(name));
    }
    reread();
    chooseFormat(".gif");
    select({"a.bmp", "b.bmp", "c.bmp"});
    form->convertitem->trigger();
    // One notice for each of the three 24-bit files, not one for the whole run.
    EXPECT_EQ(messages(), (std::vector<std::string>{kNotice, kNotice, kNotice}));
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
        EXPECT_EQ(decodeGifFile(path(name)).Width(), 12);
    }
}

TEST_F(ConvertTest, ReselectsByTheRememberedPosition) {
    // The form must be visible for the focus check below to work.
    form->show();
    photo(8, 8).SaveToFile(path("a.bmp"));
    makeJpeg(path("b.jpg"), photo(8, 8));
    makeJpeg(path("c.jpg"), photo(8, 8));
    reread();
    chooseFormat(".bmp");
    select({"b.jpg"});
    // The focus is put on another control first, so finding it on the list afterwards proves that
    // the conversion moved it there.
    form->SpinEdit1->setFocus();
    form->convertbutton->click();
    // b.bmp is now listed at the remembered position 1.
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"b.bmp"});
    EXPECT_EQ(form->files->itemIndex(), 1);
    EXPECT_EQ(form->focusWidget(), form->files);
    EXPECT_EQ(form->compressing().currentfile, "");  // the panes were not reloaded

    // Nothing selected: the dialog still opens, nothing is converted, the first entry ends
    // selected.
    dialogs->clearCalls();
    chooseFormat(".gif");
    select({});
    form->convertbutton->click();
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::Modal).size(), 1u);
    EXPECT_EQ(callsOf(ScriptedDialogs::Kind::Modal)[0].caption, QStringLiteral("詢問"));
    // Three sources and the b.bmp made in the first half; the second run added nothing.
    EXPECT_EQ(form->files->count(), 4);
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"a.bmp"});
}

TEST_F(ConvertTest, CancelledQuestionConvertsNothing) {
    makeSources();
    reread();
    select({"t.bmp"});
    // A format is chosen as well, so it is the cancelled dialog and not a missing choice that
    // stops the conversion.
    chooseFormat(".gif", mrCancel);
    form->convertbutton->click();
    EXPECT_FALSE(std::filesystem::exists(path("t.gif")));
    EXPECT_TRUE(callsOf(ScriptedDialogs::Kind::Message).empty());
    EXPECT_EQ(selectedNames(), std::vector<std::string>{"t.bmp"});
}

TEST_F(ConvertTest, FailedWriteKeepsTheOldTargetAndGoesOn) {
    makeSources();
    makeJpeg(path("t.jpg"), photo(8, 8));
    const Bytes kept = readBytes(path("t.jpg"));
    reread();
    chooseFormat(".jpg");
    dialogs->answer(mrYes);
    select({"t.bmp"});
    {
        const FullDisk full;
        form->convertitem->trigger();
    }
    // The overwrite question comes first, then the failure. Unlike Save, a conversion reports a
    // full disk with its general error text and not with the system's reason.
    EXPECT_EQ(messages(), (std::vector<std::string>{kExists, kConvertError}));
    EXPECT_EQ(readBytes(path("t.jpg")), kept);
}

// A conversion's target is a name the program made: a link there, to a file or dangling, is
// neither asked about nor followed.
TEST_F(ConvertTest, ALinkAtTheTargetIsLeftAsItIsAndNothingOutsideChanges) {
    makeSources();
    const TempDir outside;
    writeBytes(outside.file("victim"), Bytes{'v'});
    std::filesystem::create_symlink(outside.file("victim"), path("t.jpg"));
    // This link points to a file that does not exist. Writing through it would create planted.gif
    // outside the pictures folder, which is checked below.
    std::filesystem::create_symlink(outside.file("planted.gif"), path("t.gif"));
    reread();
    for (const char* ext : {".jpg", ".gif"}) {
        chooseFormat(ext);
        select({"t.bmp"});
        form->convertitem->trigger();
    }
    // Two errors and nothing else: neither the overwrite question nor, for the 24-bit source going
    // to GIF, the notice. The links are therefore refused before either of them is reached.
    EXPECT_EQ(messages(), (std::vector<std::string>{kConvertError, kConvertError}));
    EXPECT_EQ(readBytes(outside.file("victim")), Bytes{'v'});
    EXPECT_FALSE(std::filesystem::exists(outside.file("planted.gif")));
    // The links themselves must survive too, since replacing one with a new file would also change
    // what is there.
    EXPECT_TRUE(std::filesystem::is_symlink(path("t.jpg")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("t.gif")));
}

}  // namespace
}  // namespace lumaq::uitest
