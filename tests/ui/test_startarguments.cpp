// The program started with paths: a folder, one picture, several pictures, and paths that
// lead nowhere, on the real main window.

#include <QCheckBox>
#include <QFile>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/core/startargs.h"
#include "app/passform.h"
#include "app/settingsstore.h"
#include "app/startarguments.h"
#include "compress/compresscommands.h"
#include "imaging/jpeg.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "settings/keyfile.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

namespace fs = std::filesystem;

// The pictures get different sizes, so a test can tell from the width or height of the preview
// which file was loaded.
void writeJpeg(const std::string& path, int width, int height) {
    TJPEGImage jpeg;
    jpeg.Assign(fixtures::photo(width, height));
    jpeg.Compress();
    jpeg.SaveToFile(path);
}

class StartArgumentsTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        fs::create_directory(pictures.file("album"));
        writeJpeg(pictures.file("album/a.jpg"), 30, 20);
        writeJpeg(pictures.file("album/b.jpg"), 12, 34);
        writeJpeg(pictures.file("album/c.jpg"), 8, 8);
        // The two files fail in different ways: broken.jpg has a fitting name and is listed, but
        // does not load; notes.txt is left out by its name.
        std::ofstream(pictures.file("album/broken.jpg")) << "not a picture";
        std::ofstream(pictures.file("album/notes.txt")) << "text";
        fs::create_directory(pictures.file("usual"));
        // The start-up read runs as the window is first shown; then the stored start folder
        // is what it left.
        form->show();
        // The folder shown before each start differs from the album, so a test can tell a folder
        // that was kept from one that was opened. Dialogs recorded up to here are dropped and do
        // not count as load errors.
        form->dir->setDirectory(QString::fromStdString(pictures.file("usual")));
        dialogs->clearCalls();
    }

    // Relative paths are resolved against the temporary folder, which stands in for the working
    // directory, so the tests do not depend on where they run.
    void start(const std::vector<std::string>& paths) {
        applyStartArguments(*form, startargs::plan(paths, pictures.path()));
    }
    std::string shown() const { return form->dir->directory().toStdString(); }
    // The names come in the order of the list, not in the order of the arguments.
    std::vector<std::string> selected() const {
        std::vector<std::string> names;
        for (int i = 0; i < form->files->count(); ++i) {
            if (form->files->isSelected(i)) {
                names.push_back(form->files->itemText(i).toStdString());
            }
        }
        return names;
    }
    // Counts through loadErrorPaths(), so its checks run as well: any recorded dialog that is not
    // a load error makes the test fail instead of just raising the number.
    int loadErrors() { return static_cast<int>(loadErrorPaths().size()); }
    // The paths the load errors name, in order: the user clicked none of these files.
    std::vector<std::string> loadErrorPaths() {
        std::vector<std::string> paths;
        const std::string text = "文件格式不对哟！\n";
        for (const auto& call : dialogs->calls()) {
            const std::string shownText = call.text.toStdString();
            EXPECT_EQ(shownText.substr(0, text.size()), text);
            EXPECT_EQ(call.caption.toStdString(), "錯誤！");
            // A message without a path yields an empty string and still counts. The size test
            // matters because substr() throws when it starts beyond the end of a shorter text.
            paths.push_back(shownText.size() > text.size() ? shownText.substr(text.size()) : "");
        }
        return paths;
    }
};

TEST_F(StartArgumentsTest, AFolderIsShownWithNothingSelected) {
    start({"album"});
    EXPECT_EQ(shown(), pictures.file("album"));
    // The list goes by name only: broken.jpg is in it although it cannot be loaded, while
    // notes.txt is not.
    EXPECT_EQ(form->files->count(), 4) << "a.jpg b.jpg broken.jpg c.jpg";
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(form->compressing().currentfile, "");
    EXPECT_EQ(loadErrors(), 0);
}

TEST_F(StartArgumentsTest, APictureIsSelectedAndPreviewedAsAClickWould) {
    start({"album/b.jpg"});
    EXPECT_EQ(shown(), pictures.file("album"));
    EXPECT_EQ(selected(), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(form->files->itemText(form->files->itemIndex()).toStdString(), "b.jpg");
    EXPECT_EQ(form->compressing().currentfile, pictures.file("album/b.jpg"));
    // b.jpg is 12 wide and 34 high; each pane is checked on one of the two numbers, and no other
    // picture here shares them.
    EXPECT_EQ(form->Image1->bitmap().Width(), 12);
    EXPECT_EQ(form->Image2->bitmap().Height(), 34);
    EXPECT_TRUE(form->savebutton->isEnabled());
    EXPECT_TRUE(form->N5->isEnabled());
    EXPECT_EQ(form->viewindex, form->files->itemIndex());
    EXPECT_EQ(loadErrors(), 0);
}

TEST_F(StartArgumentsTest, SeveralPicturesAreAllSelectedAndTheFirstPreviewed) {
    // The order differs from the list on purpose. c.jpg, named first, is previewed, which the
    // width of 8 confirms, while the selection reads a.jpg, c.jpg as the list does. Relative and
    // absolute paths may be mixed.
    start({"album/c.jpg", pictures.file("album/a.jpg"), "album/notes.txt"});
    EXPECT_EQ(shown(), pictures.file("album"));
    EXPECT_EQ(selected(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(form->compressing().currentfile, pictures.file("album/c.jpg"));
    EXPECT_EQ(form->Image1->bitmap().Width(), 8);
    // The list's rule for a multiple selection: Save waits for one file.
    EXPECT_FALSE(form->savebutton->isEnabled());
    EXPECT_FALSE(form->saveasbutton->isEnabled());
    EXPECT_FALSE(form->N5->isEnabled());
    EXPECT_FALSE(form->N6->isEnabled());
    // The mask does not list notes.txt: the program does not read it.
    EXPECT_EQ(loadErrors(), 1);
}

TEST_F(StartArgumentsTest, BadPathsGetTheLoadErrorStepAndTheUsualFolderStays) {
    // The folder album exists, but it is not opened for the sake of a file that is not there.
    start({"album/missing.jpg"});
    EXPECT_EQ(loadErrors(), 1);
    EXPECT_EQ(shown(), pictures.file("usual"));

    dialogs->clearCalls();
    // This file exists and is tried, but a failed load must leave no trace: neither its folder nor
    // a selection nor a current file.
    start({"album/broken.jpg"});
    EXPECT_EQ(loadErrors(), 1);
    EXPECT_EQ(shown(), pictures.file("usual"));
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(form->compressing().currentfile, "");
}

TEST_F(StartArgumentsTest, EachLoadErrorNamesItsPath) {
    // broken.jpg is not reported here, because a.jpg before it has already loaded and files are
    // tried only until one does. notes.txt is reported wherever it stands.
    start({"/missing.jpg", "album/a.jpg", "album/notes.txt", "album/broken.jpg"});
    EXPECT_EQ(loadErrorPaths(),
              (std::vector<std::string>{"/missing.jpg", pictures.file("album/notes.txt")}));
    dialogs->clearCalls();
    // With broken.jpg ahead of a.jpg it is tried and reported. A path that leads nowhere is named
    // as it was given, a file that was found by its full path.
    start({"nowhere/x.jpg", "album/broken.jpg", "album/a.jpg"});
    EXPECT_EQ(loadErrorPaths(),
              (std::vector<std::string>{"nowhere/x.jpg", pictures.file("album/broken.jpg")}));
    EXPECT_EQ(form->compressing().currentfile, pictures.file("album/a.jpg"));
    // A file the user clicks is the one the error is about.
    dialogs->clearCalls();
    // The click gives the bare message, without the line break and path that the start adds.
    click(QStringLiteral("broken.jpg"));
    ASSERT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(dialogs->calls()[0].text.toStdString(), "文件格式不对哟！");
}

TEST_F(StartArgumentsTest, AFileThatDoesNotLoadGivesWayToTheNext) {
    start({"nowhere/x.jpg", "album/broken.jpg", "album/a.jpg"});
    EXPECT_EQ(loadErrors(), 2);
    EXPECT_EQ(shown(), pictures.file("album"));
    // broken.jpg lies in the same folder and was named too, but a file that failed is not left
    // selected beside the one that loaded. With one file selected, Save is available.
    EXPECT_EQ(selected(), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(form->compressing().currentfile, pictures.file("album/a.jpg"));
    EXPECT_TRUE(form->savebutton->isEnabled());
}

// Whole runs against a settings file: the arguments win for one run, and the exit write
// stores the folder shown at the end as always.
class StartArgumentsRun : public ::testing::Test {
  protected:
    // The variable has to be set before a window is built, so that the settings are looked for in
    // the temporary folder and not in the user's own.
    void SetUp() override {
        app();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        fs::create_directories(config.file("quobel"));
        fs::create_directory(pictures.file("album"));
        fs::create_directory(pictures.file("stored"));
        writeJpeg(pictures.file("album/a.jpg"), 30, 20);
    }
    // Destroys the window while the temporary folders and the scripted dialogs still exist.
    void TearDown() override { form.reset(); }
    // Replaces the whole file. The caller passes complete key=value lines with their line ends;
    // the section is the one that storedFolder() reads back.
    void writeSettings(const std::string& values) {
        std::ofstream(config.file("quobel/lumaq2.0.conf"), std::ios::binary)
            << "[software\\quobel\\lumaq2.0]\n"
            << values;
    }
    // Reads the file from the disk again, so the result is what the exit write left there and not
    // what the window remembers.
    std::optional<std::string> storedFolder() const {
        std::ifstream in(config.file("quobel/lumaq2.0.conf"), std::ios::binary);
        keyfile::KeyFile file("software\\quobel\\lumaq2.0");
        file.parse(std::string(std::istreambuf_iterator<char>(in), {}));
        return file.value("initdirectory");
    }
    // The program's start as main runs it.
    void start(const std::vector<std::string>& paths) {
        // The arguments are applied after show(), because the first show reads the settings and
        // would otherwise put the stored folder over them. On a second start the new window is
        // built before the old one is destroyed.
        form = std::make_unique<TForm1>();
        form->createSecondaryWindows();
        form->show();
        applyStartArguments(*form, startargs::plan(paths, pictures.path()));
    }

    TempDir config;
    TempDir pictures;
    ScopedScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

TEST_F(StartArgumentsRun, ArgumentsWinForOneRunAndTheExitStoresTheFolderShownThen) {
    // The settings ask for the stored folder, so the album can appear only if the argument wins
    // over them.
    writeSettings("iflastdirectory=yes\ninitdirectory=" + pictures.file("stored") + "\n");
    start({"album/a.jpg"});
    EXPECT_EQ(form->dir->directory().toStdString(), pictures.file("album"));
    EXPECT_EQ(form->compressing().currentfile, pictures.file("album/a.jpg"));
    form->close();
    EXPECT_EQ(storedFolder(), pictures.file("album"));

    // The next plain start goes where the last run ended, as after any run.
    start({});
    EXPECT_EQ(form->dir->directory().toStdString(), pictures.file("album"));
    // The folder is changed by hand before closing, which shows that the exit write takes the
    // folder shown at that moment, not the one the run began with.
    form->dir->setDirectory(QString::fromStdString(pictures.file("stored")));
    form->close();
    EXPECT_EQ(storedFolder(), pictures.file("stored"));
}

TEST_F(StartArgumentsRun, WithoutThePasswordNothingIsShownOrAsked) {
    writeSettings("passneeded=yes\npassword=pw\n");
    // The answer is prepared before the start, since the password window opens as a modal dialog
    // during it and would wait for input. Rejecting it acts as the close box.
    dialogs->answerModal(mrCancel, [](QDialog& gate) { gate.reject(); });
    start({"album/a.jpg", "missing.jpg"});
    // An ASSERT, because the checks below mean something only if the program has really ended.
    ASSERT_TRUE(form->settingsreg->ended());
    EXPECT_NE(form->dir->directory().toStdString(), pictures.file("album"));
    EXPECT_EQ(form->compressing().currentfile, "");
    // missing.jpg would bring up a load error if the arguments were still applied, so the absence
    // of any message shows that they were dropped altogether.
    for (const auto& call : dialogs->calls()) {
        EXPECT_NE(call.kind, ScriptedDialogs::Kind::Message) << call.text.toStdString();
    }
}

}  // namespace
}  // namespace lumaq::uitest
