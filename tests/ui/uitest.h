#pragma once
// Shared set-up of the window tests: one application on the offscreen platform, a fresh
// settings folder, a scripted dialogs service, and the real main window over a folder of
// pictures made by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "app/form1.h"
#include "compress/compresscommands.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "platform/application.h"
#include "platform/filelist.h"
#include "platform/folderlist.h"
#include "platform/spinedit.h"
#include "platform/splitter.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"

// Failures show texts as they read, not as the bytes of their characters.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace lumaq::uitest {

inline std::unique_ptr<Application>& appInstance() {
    static std::unique_ptr<Application> instance;
    return instance;
}

inline QApplication& app() {
    static TempDir config;
    auto& instance = appInstance();
    if (!instance) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        instance = std::make_unique<Application>(argc, argv);
    }
    return *instance;
}

// Ends the application before the program's own exit, while Qt's globals still exist.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { appInstance().reset(); }
};

inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A small 24-bit picture with a different colour in every pixel.
using fixtures::photo;

// What the five link entries hand to the shell, in the order of the menu.
inline const QStringList kLinkTargets = {
    "https://www.example.com/html/download.html",  "https://www.example.com/html/index.htm",
    "https://www.example.com/html/guestbook.html", "mailto:quobel@example.com",
    "https://www.example.com/postcard/index.html",
};

// Runs a shell command of the test (ImageMagick, say); fails the test when it fails.
inline void shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // Each test starts from its own settings, which bring the first show back to the
        // test's folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        std::filesystem::create_directory(config.file("quobel"));
        std::ofstream(config.file("quobel/lumaq2.0.conf"))
            << "[software\\quobel\\lumaq2.0]\niflastdirectory=yes\ninitdirectory="
            << pictures.path() << "\n";
        form = std::make_unique<TForm1>();
        form->createSecondaryWindows();
        form->dir->setDirectory(QString::fromStdString(pictures.path()));
    }
    void TearDown() override {
        form->PopupMenu1->hide();
        form.reset();
    }

    // Re-reads the list after the test wrote files into the folder, as the user sees it once
    // the listing has finished.
    void reread() {
        form->files->refresh();
        form->files->settle();
    }

    int row(const QString& name) const {
        for (int i = 0; i < form->files->count(); ++i) {
            if (form->files->itemText(i) == name) {
                return i;
            }
        }
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return -1;
    }
    QPoint pointOf(const QString& name) const {
        return form->files->visualRect(form->files->model()->index(row(name), 0)).center();
    }

    // A user's left click on a listed file.
    void click(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (!form->isVisible()) {
            form->show();
        }
        QTest::mouseClick(form->files->viewport(), Qt::LeftButton, modifiers, pointOf(name));
    }

    std::string path(const std::string& name) const { return pictures.file(name); }
    std::uint64_t sizeOf(const std::string& name) const {
        return std::filesystem::file_size(pictures.file(name));
    }

    TempDir config;
    TempDir pictures;
    ScopedScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

}  // namespace lumaq::uitest
