// The file list at scale: the mask compiled once, the order and selection rules, and the
// listing on a worker thread while the window paints and answers clicks.

#include <sys/stat.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>

#include "paramnames.h"
#include "support/threadfault.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

namespace fs = std::filesystem;

struct MaskCase {
    const char* name;
    const char* mask;
    bool matches;
};
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name << (c.matches ? " matches \"" : " does not match \"") << c.mask << "\"";
}

class CompiledMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Suffix patterns are compared directly and the others through one compiled expression;
// both must answer as a wildcard match without regard to case would.
TEST_P(CompiledMaskTest, AnswersAsAWildcardMatch) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(FileMask(QString::fromUtf8(c.mask)).matches(QString::fromUtf8(c.name)), c.matches);
    EXPECT_EQ(matchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompiledMaskTest,
    ::testing::Values(MaskCase{".jpg", "*.jpg", true}, MaskCase{"jpg", "*.jpg", false},
                      MaskCase{"x.JPG", "*.Jpg", true}, MaskCase{"Ä.JPG", "*.jpg", true},
                      MaskCase{"a.tar.gz", "*.gz", true}, MaskCase{"a.gz.tar", "*.gz", false},
                      MaskCase{"x.jpeg", "*.jp?g", true}, MaskCase{"x.jpg", "*.jp?g", false},
                      MaskCase{"img_1.png", "IMG*", true}, MaskCase{"a_img.png", "IMG*", false},
                      MaskCase{"a.gif", " *.gif ", true}, MaskCase{"a.gif", ";;*.gif;", true},
                      MaskCase{"a.bmp", "*.jpg;*", true}, MaskCase{"a.b.c", "*.b*", true},
                      MaskCase{"ab", "*.*", true}),
    [](const auto& p) {
        return paramnames::identifier(std::to_string(p.index) + "_" + p.param.name + "_in_" +
                                      p.param.mask);
    });

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

QStringList rows(const FileListBox& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) {
        out << list.itemText(i);
    }
    return out;
}

// Folded order first, then letter case decides; only regular files (also through a link).
TEST(FileListOrder, IsByFoldedNameThenCaseAndKeepsOnlyRegularFiles) {
    app();
    TempDir folder;
    for (const char* name : {"b.jpg", "B.jpg", "a.JPG", "A.jpg", "_x.gif", "Z.bmp", "é.jpg",
                             "É.jpg", "10.jpg", "9.jpg", "a b.jpg", ".hidden.jpg", "ä.bmp"}) {
        touch(folder.file(name));
    }
    fs::create_directory(folder.file("sub.jpg"));
    fs::create_symlink(folder.file("b.jpg"), folder.file("link.jpg"));
    fs::create_directory_symlink(folder.file("sub.jpg"), folder.file("dirlink.jpg"));
    fs::create_symlink(folder.file("missing"), folder.file("dead.jpg"));
    ASSERT_EQ(::mkfifo(folder.file("pipe.jpg").c_str(), 0600), 0);

    const QStringList expected{".hidden.jpg", "10.jpg", "9.jpg", "_x.gif", "a b.jpg",
                               "A.jpg",       "a.JPG",  "B.jpg", "b.jpg",  "link.jpg",
                               "Z.bmp",       "ä.bmp",  "É.jpg", "é.jpg"};
    const QString path = QString::fromStdString(folder.path());
    EXPECT_EQ(listFiles(path, "*.jpg;*.jpeg;*.gif;*.bmp"), expected);

    FileListBox list;
    list.setMask("*.jpg;*.jpeg;*.gif;*.bmp");
    list.setDirectory(path);
    EXPECT_EQ(rows(list), expected);
    list.setMask("*.bmp");
    EXPECT_EQ(rows(list), QStringList({"Z.bmp", "ä.bmp"}));
}

// The list as a user works it: extended selection by clicks with Shift and Ctrl, the right
// button selecting nothing, a key moving the current item, Ctrl+A selecting all.
TEST(FileListSelection, FollowsTheExtendedSelectionRules) {
    app();
    TempDir folder;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
        touch(folder.file(name));
    }
    FileListBox list;
    list.resize(200, 300);
    list.setDirectory(QString::fromStdString(folder.path()));
    list.settle();
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    int clicks = 0;
    QObject::connect(&list, &FileListBox::selectionClick, [&] { ++clicks; });
    auto at = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at(1));
    EXPECT_EQ(list.selCount(), 1);
    EXPECT_EQ(list.fileName().toStdString(), folder.file("b.jpg"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, at(3));
    EXPECT_EQ(list.selCount(), 3);
    EXPECT_EQ(list.itemIndex(), 3);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
    EXPECT_EQ(list.selCount(), 2);
    EXPECT_FALSE(list.isSelected(2));
    EXPECT_EQ(list.fileName(), "") << "the current item is not selected";
    EXPECT_EQ(clicks, 3);

    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, at(0));
    EXPECT_EQ(list.selCount(), 2);
    EXPECT_FALSE(list.isSelected(0));

    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.itemIndex(), 3);
    EXPECT_EQ(list.selCount(), 1);
    EXPECT_EQ(clicks, 4);
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list.selCount(), 5);
    EXPECT_EQ(clicks, 5);
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(clicks, 5) << "nothing changed";
}

// Holds the first `holds` listings on the worker thread until released or called off; later
// ones pass. It must outlive the listings it saw.
class Gate {
  public:
    explicit Gate(int holds = 1000) {
        setListingHook([this, holds](const std::atomic<bool>& cancelled) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (held_ >= holds) {
                return;
            }
            ++held_;
            changed_.notify_all();
            // The flag is polled: calling a listing off notifies nobody.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!open_ && !cancelled && std::chrono::steady_clock::now() < deadline) {
                changed_.wait_for(lock, std::chrono::milliseconds(5));
            }
        });
    }
    ~Gate() {
        open();
        setListingHook({});
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `n` listings have reached the gate.
    bool waitHeld(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// While a folder is still being listed the window paints, its other controls answer clicks,
// and a click into the empty list asks nothing that would wait for the listing.
TEST(FileListListing, TheWindowPaintsAndAnswersClicksWhileAFolderIsListed) {
    app();
    TempDir folder;
    for (const char* name : {"b.jpg", "a.jpg", "c.gif"}) {
        touch(folder.file(name));
    }
    Gate gate;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("other", &window);
    auto* list = new FileListBox(&window);
    layout->addWidget(button);
    layout->addWidget(list);
    window.resize(300, 400);
    PaintCounter painted;
    list->viewport()->installEventFilter(&painted);
    int buttonClicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++buttonClicks; });
    std::vector<int> seenByClick;
    QObject::connect(list, &FileListBox::selectionClick, [&] {
        seenByClick = {list->selCount(), list->itemIndex(), list->listing() ? 1 : 0};
    });
    QSignalSpy listed(list, &FileListBox::listed);

    list->setDirectory(QString::fromStdString(folder.path()));
    ASSERT_TRUE(gate.waitHeld(1));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(painted.paints > 0, 5000);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(list->listing());
    EXPECT_EQ(buttonClicks, 1);
    EXPECT_EQ(seenByClick, (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(listed.count(), 0);

    gate.open();
    QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 5000);
    EXPECT_FALSE(list->listing());
    EXPECT_EQ(rows(*list), QStringList({"a.jpg", "b.jpg", "c.gif"}));
    EXPECT_EQ(list->selCount(), 0);
    EXPECT_EQ(list->itemIndex(), -1);
}

// A new folder calls off the listing still running; what asks for the entries waits for
// the new one; a box going away in the middle of a listing ends it.
TEST(FileListListing, ANewFolderCallsOffTheRunningListing) {
    app();
    TempDir first, second;
    touch(first.file("old.jpg"));
    touch(second.file("new.jpg"));
    touch(second.file("New2.jpg"));
    {
        Gate gate(1);
        FileListBox list;
        QSignalSpy listed(&list, &FileListBox::listed);
        list.setDirectory(QString::fromStdString(first.path()));
        ASSERT_TRUE(gate.waitHeld(1));
        list.setDirectory(QString::fromStdString(second.path()));
        EXPECT_EQ(rows(list), QStringList({"new.jpg", "New2.jpg"}));
        EXPECT_EQ(listed.count(), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(listed.count(), 1) << "the finish posted by the worker comes to nothing";
        EXPECT_EQ(rows(list), QStringList({"new.jpg", "New2.jpg"}));
    }

    Gate held(1);
    {
        FileListBox doomed;
        doomed.setDirectory(QString::fromStdString(first.path()));
        ASSERT_TRUE(held.waitHeld(1));
    }
    QCoreApplication::processEvents();
}

// A listing that cannot have a thread of its own (a process limit) reads the folder on the
// caller's: the list fills all the same.
TEST(FileListListing, WithoutAThreadTheFolderIsListedAllTheSame) {
    app();
    TempDir folder;
    for (const char* name : {"b.jpg", "a.jpg", "c.gif"}) {
        touch(folder.file(name));
    }
    const ThreadStartsAllowed none(0);
    FileListBox list;
    QSignalSpy listed(&list, &FileListBox::listed);
    list.setMask("*.jpg");
    list.setDirectory(QString::fromStdString(folder.path()));
    EXPECT_EQ(ThreadStartsAllowed::refused(), 1);
    EXPECT_EQ(rows(list), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_GE(listed.count(), 1);
}

}  // namespace
}  // namespace lumaq::uitest
