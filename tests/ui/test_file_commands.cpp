// The file commands on the real main window over folders made by the test, their questions
// answered by the scripted dialogs service; after every command each file involved is
// checked byte for byte.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "files/askdir.h"
#include "files/filecommands.h"
#include "fixtures/files.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "support/readonlyfolder.h"
#include "support/recordingshell.h"
#include "uitest.h"
#include "viewing/fullscreen.h"

namespace lumaq::uitest {
namespace {

namespace fs = std::filesystem;
using fixtures::namesIn;
using Bytes = std::string;

// A file that cannot be opened reads as empty, so a lost file fails a comparison with non-empty
// bytes.
Bytes bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The list of the form does not learn of it until reread() or a
// command reads the folder again.
void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

class FileCommandsTest : public FormTest {
  protected:
    // Pictures (BMP, each its own width) or plain bytes, listed anew.
    void pictureFiles(std::initializer_list<const char*> names) {
        // The widths count up from 3 in the order of the names, so the width of a shown bitmap
        // tells which file it came from: a second name gets 4.
        int width = 3;
        for (const char* name : names) {
            fixtures::photo(width++, 2).SaveToFile(path(name));
        }
        reread();
    }
    void plainFiles(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // The bytes depend on the name, so a mixed-up copy is noticed: a.jpg holds "bytes of
            // a.jpg" and 300 times "a", 314 bytes.
            write(path(name), std::string("bytes of ") + name + std::string(300, name[0]));
        }
        reread();
    }
    // Replaces the selection. The names are looked up in the list, so the files must have been
    // listed before.
    void select(std::initializer_list<const char*> names) {
        form->files->clearSelection();
        for (const char* name : names) {
            form->files->setSelected(row(QString::fromLatin1(name)), true);
        }
    }
    // The chooser answers OK with `folder` in its folder list.
    void choose(const std::string& folder) {
        // The function runs later, when the command opens the chooser, so it holds its own copy of
        // `folder`. Answers are used in the order they are queued, which puts choose() ahead of
        // the answers to the questions.
        dialogs->answerModal(mrOk, [this, folder](QDialog& shown) {
            EXPECT_EQ(&shown, form->askdirformex);
            form->askdirformex->dir->setDirectory(q(folder));
        });
    }
    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < form->files->count(); ++i) {
            names.append(form->files->itemText(i));
        }
        return names;
    }
    QStringList selected() const {
        QStringList names;
        for (int i = 0; i < form->files->count(); ++i) {
            if (form->files->isSelected(i)) {
                names.append(form->files->itemText(i));
            }
        }
        return names;
    }
    // Windows are numbered from 0 in the order shown; in the copy and move tests 0 is the chooser.
    // An index past the end gives an empty call, so the expectation fails instead of reading
    // outside the list. It is static because a reference is returned.
    const ScriptedDialogs::Call& call(std::size_t i) {
        static const ScriptedDialogs::Call none{};
        return i < dialogs->calls().size() ? dialogs->calls()[i] : none;
    }
    QString exists(const std::string& target) const {
        return QStringLiteral("文件") + q(target) + QStringLiteral("已經存在！是否覆蓋？");
    }
    QString cannotWrite(const std::string& target) const {
        return QStringLiteral("無法寫文件") + q(target) + QStringLiteral("！");
    }

    // The target folder of most copies and moves, apart from the shown one.
    TempDir other;
};

// --- Delete ---

TEST_F(FileCommandsTest, DeleteOfTheFinalEntriesSelectsTheNewFinalOneAndShowsIt) {
    pictureFiles({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
    select({"c.bmp", "d.bmp", "e.bmp"});
    dialogs->answer(mrYes);
    form->delbutton->click();
    ASSERT_EQ(dialogs->calls().size(), 1u);
    // The whole text is compared, doubled spaces included.
    EXPECT_EQ(call(0).text, QStringLiteral("真  要刪除選中  文件嗎？"));
    EXPECT_EQ(call(0).caption, QStringLiteral("确认"));
    EXPECT_EQ(call(0).buttons, MessageButtons::YesNo);
    EXPECT_EQ(namesIn(pictures.path()), (std::set<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(selected(), QStringList{"b.bmp"});
    // Three of five entries are gone, so the old positions 2 to 4 no longer exist and the
    // selection falls back to the last one, 1.
    EXPECT_EQ(form->files->itemIndex(), 1);
    EXPECT_EQ(form->Image1->bitmap().Width(), 4);  // b.bmp is the one shown
}

TEST_F(FileCommandsTest, DeleteOfEveryEntryLeavesAnEmptyList) {
    pictureFiles({"a.bmp", "b.bmp"});
    select({"a.bmp", "b.bmp"});
    dialogs->answer(mrYes);
    form->N22->trigger();
    EXPECT_TRUE(namesIn(pictures.path()).empty());
    EXPECT_EQ(form->files->count(), 0);
    EXPECT_EQ(dialogs->unanswered(), 0);
}

TEST_F(FileCommandsTest, DeleteThatFailsNamesTheFilesLeftAndListsThemAgain) {
    const std::string shown = pictures.file("sealed");
    fs::create_directory(shown);
    ReadOnlyFolder sealed(shown);
    // The pictures are made before seal(), since a read-only folder takes no new files.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        fixtures::photo(4, 3).SaveToFile(shown + "/" + name);
    }
    // Removing a file needs write permission on its folder, not on the file, so the sealed folder
    // is what makes both deletions fail.
    if (!sealed.seal()) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    form->dir->setDirectory(q(shown));
    select({"a.bmp", "c.bmp"});
    dialogs->answer(mrYes);
    dialogs->answer(mrOk);
    form->popdelitemClick();
    EXPECT_EQ(dialogs->unanswered(), 0);
    ASSERT_EQ(dialogs->calls().size(), 2u);
    // One message joins the names of all files that stayed; b.bmp was not selected and is not
    // named.
    EXPECT_EQ(call(1).text, QStringLiteral("無法刪除文件a.bmp、c.bmp！"));
    EXPECT_EQ(call(1).caption, QStringLiteral("錯誤"));
    EXPECT_EQ(call(1).buttons, MessageButtons::Ok);
    EXPECT_EQ(namesIn(shown), (std::set<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    EXPECT_EQ(listed(), (QStringList{"a.bmp", "b.bmp", "c.bmp"}));
}

TEST_F(FileCommandsTest, DeleteAnsweredNoOrWithNothingSelectedDeletesNothing) {
    pictureFiles({"a.bmp", "b.bmp"});
    // With nothing selected the command ends before its question, so no answer is queued for it.
    form->popdelitem->trigger();
    EXPECT_TRUE(dialogs->calls().empty());
    select({"a.bmp"});
    dialogs->answer(mrNo);
    form->popdelitem->trigger();
    EXPECT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(namesIn(pictures.path()), (std::set<std::string>{"a.bmp", "b.bmp"}));
}

TEST_F(FileCommandsTest, DeleteWhileTheViewerShowsPointsTheViewerAtTheSelectedEntry) {
    pictureFiles({"a.bmp", "b.bmp", "c.bmp"});
    form->fullscreen->show();
    select({"b.bmp"});
    dialogs->answer(mrYes);
    form->popdelitemClick();
    form->fullscreen->hide();
    EXPECT_EQ(listed(), (QStringList{"a.bmp", "c.bmp"}));
    EXPECT_EQ(selected(), QStringList{"c.bmp"});
    // c.bmp has moved up to the position of the deleted b.bmp, and the viewer's index points
    // there.
    EXPECT_EQ(form->viewindex, 1);
    EXPECT_TRUE(form->Image1->bitmap().Empty());  // the panes were not reloaded
}

// --- Copy to ---

TEST_F(FileCommandsTest, CopyAnsweredCancelCopiesNothingAndNoCopiesOnlyTheRest) {
    plainFiles({"a.jpg", "b.jpg"});
    // Kept from before the commands, to show later that the copies are exact and the sources
    // unchanged.
    const Bytes a = bytesOf(path("a.jpg"));
    const Bytes b = bytesOf(path("b.jpg"));
    write(other.file("a.jpg"), "old a");
    select({"a.jpg", "b.jpg"});

    choose(other.path());
    // Cancel ends the whole command: b.jpg is not copied either, although nothing in the target
    // stands in its way.
    dialogs->answer(mrCancel);
    form->copytobutton->click();
    EXPECT_EQ(call(1).text, exists(other.file("a.jpg")));
    EXPECT_EQ(call(1).caption, QStringLiteral("确认"));
    EXPECT_EQ(call(1).buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(namesIn(other.path()), std::set<std::string>{"a.jpg"});
    EXPECT_EQ(bytesOf(other.file("a.jpg")), "old a");

    choose(other.path());
    // No skips only the entry asked about, so b.jpg is copied without a question.
    dialogs->answer(mrNo);
    form->popcopytoitem->trigger();
    EXPECT_EQ(bytesOf(other.file("a.jpg")), "old a");
    EXPECT_EQ(bytesOf(other.file("b.jpg")), b);

    choose(other.path());
    // Two answers this time, because the round before put b.jpg into the target as well.
    dialogs->answer(mrYes);
    dialogs->answer(mrYes);
    form->copytoitem->trigger();
    EXPECT_EQ(bytesOf(other.file("a.jpg")), a);
    EXPECT_EQ(bytesOf(other.file("b.jpg")), b);
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(namesIn(other.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(dialogs->unanswered(), 0);
    // The list was not read again: the selection is as it was.
    EXPECT_EQ(selected(), (QStringList{"a.jpg", "b.jpg"}));
}

TEST_F(FileCommandsTest, CopyIntoTheShownFolderAsksAndThenCannotWriteTheFileItself) {
    plainFiles({"a.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    select({"a.jpg"});
    choose(pictures.path());
    // The target is the source itself. It exists, so the question comes first, and after Yes the
    // write is refused, which keeps the only copy of the bytes from being emptied.
    dialogs->answer(mrYes);
    dialogs->answer(mrOk);
    form->popcopytoitemClick();
    ASSERT_EQ(dialogs->calls().size(), 3u);
    EXPECT_EQ(call(1).text, exists(path("a.jpg")));
    EXPECT_EQ(call(2).text, cannotWrite(path("a.jpg")));
    EXPECT_EQ(call(2).caption, QStringLiteral("信息"));
    EXPECT_EQ(call(2).buttons, MessageButtons::Ok);
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(namesIn(pictures.path()), std::set<std::string>{"a.jpg"});
}

TEST_F(FileCommandsTest, CopyFailuresAreReportedAndTheOtherEntriesGoOn) {
    plainFiles({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    const Bytes d = bytesOf(path("d.jpg"));
    fs::create_directory(other.file("a.jpg"));  // a folder where the copy would go
    write(other.file("b.jpg"), "read-only b");
    ::chmod(other.file("b.jpg").c_str(), 0444);
    fs::remove(path("c.jpg"));  // listed, then removed before the copy
    select({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    choose(other.path());
    dialogs->answer(mrOk);   // a: cannot write
    dialogs->answer(mrYes);  // b exists: replace
    dialogs->answer(mrOk);   // b: cannot write
    dialogs->answer(mrOk);   // c: cannot write
    form->popcopytoitemClick();
    EXPECT_EQ(dialogs->unanswered(), 0);
    // The windows are 0 the chooser, 1 the error for a, 2 the question for b, 3 the error for b
    // and 4 the error for c. A folder in the way brings no question about replacing, and d is
    // copied without any window.
    EXPECT_EQ(call(1).text, cannotWrite(other.file("a.jpg")));
    EXPECT_EQ(call(3).text, cannotWrite(other.file("b.jpg")));
    EXPECT_EQ(call(4).text, cannotWrite(other.file("c.jpg")));
    EXPECT_TRUE(fs::is_empty(other.file("a.jpg")));
    EXPECT_EQ(bytesOf(other.file("b.jpg")), "read-only b");
    EXPECT_EQ(bytesOf(other.file("d.jpg")), d);
    // c.jpg is absent: a copy whose source cannot be read leaves no empty target behind.
    EXPECT_EQ(namesIn(other.path()), (std::set<std::string>{"a.jpg", "b.jpg", "d.jpg"}));
}

TEST_F(FileCommandsTest, CopyOrMoveEndsWhenTheChooserIsCancelled) {
    plainFiles({"a.jpg"});
    select({"a.jpg"});
    dialogs->answerModal(mrCancel, {});
    form->popcopytoitemClick();
    dialogs->answerModal(mrCancel, {});
    form->popmovetoitemClick();
    // One chooser for each command and nothing after it.
    EXPECT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(namesIn(pictures.path()), std::set<std::string>{"a.jpg"});
}

// --- Move to ---

TEST_F(FileCommandsTest, MoveOntoAnExistingFileAnsweredYesReplacesItAndTheSourceIsGone) {
    plainFiles({"a.jpg", "b.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    write(other.file("a.jpg"), "old a");
    select({"a.jpg"});
    choose(other.path());
    dialogs->answer(mrYes);
    form->movetobutton->click();
    EXPECT_EQ(call(1).text, exists(other.file("a.jpg")));
    EXPECT_EQ(call(1).buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(bytesOf(other.file("a.jpg")), a);
    EXPECT_EQ(namesIn(pictures.path()), std::set<std::string>{"b.jpg"});
    // Read again; the remembered position now holds the next file.
    EXPECT_EQ(listed(), QStringList{"b.jpg"});
    EXPECT_EQ(selected(), QStringList{"b.jpg"});
}

TEST_F(FileCommandsTest, MoveAnsweredCancelKeepsWhatMovedAndWhatDidNot) {
    plainFiles({"a.jpg", "b.jpg", "c.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    const Bytes b = bytesOf(path("b.jpg"));
    const Bytes c = bytesOf(path("c.jpg"));
    write(other.file("b.jpg"), "old b");
    select({"a.jpg", "b.jpg", "c.jpg"});
    choose(other.path());
    // The question is about b.jpg, when a.jpg has already moved. Cancel does not undo that move,
    // and c.jpg is no longer tried.
    dialogs->answer(mrCancel);
    form->popmovetoitemClick();
    EXPECT_EQ(bytesOf(other.file("a.jpg")), a);
    EXPECT_EQ(bytesOf(other.file("b.jpg")), "old b");
    EXPECT_EQ(bytesOf(path("b.jpg")), b);
    EXPECT_EQ(bytesOf(path("c.jpg")), c);
    EXPECT_EQ(namesIn(pictures.path()), (std::set<std::string>{"b.jpg", "c.jpg"}));
    // Not read again: the moved file is still listed until the next refresh.
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(FileCommandsTest, MoveIntoTheShownFolderLeavesEveryFileWithoutAQuestion) {
    plainFiles({"a.jpg", "b.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    select({"a.jpg", "b.jpg"});
    choose(pictures.path());
    form->popmovetoitemClick();
    // Only the chooser. Unlike a copy into the shown folder, a move there asks nothing and reports
    // nothing.
    EXPECT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "b.jpg"}));
    // Both were selected before. The list was read again and selects one entry by the remembered
    // position, here 1.
    EXPECT_EQ(selected(), QStringList{"b.jpg"});
}

TEST_F(FileCommandsTest, MoveOntoAReadOnlyFileOrAFolderFailsAndKeepsBoth) {
    plainFiles({"a.jpg", "b.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    const Bytes b = bytesOf(path("b.jpg"));
    write(other.file("a.jpg"), "read-only a");
    ::chmod(other.file("a.jpg").c_str(), 0444);
    fs::create_directory(other.file("b.jpg"));
    select({"a.jpg", "b.jpg"});
    choose(other.path());
    // Yes answers the question for a.jpg and the first OK its error. The folder b.jpg brings its
    // error at once, without a question, and takes the second OK.
    dialogs->answer(mrYes);
    dialogs->answer(mrOk);
    dialogs->answer(mrOk);
    form->popmovetoitemClick();
    EXPECT_EQ(dialogs->unanswered(), 0);
    EXPECT_EQ(call(2).text, cannotWrite(other.file("a.jpg")));
    EXPECT_EQ(call(3).text, cannotWrite(other.file("b.jpg")));
    // A plain rename would go through, since it needs rights on the folder and not on the file it
    // replaces. The command itself has to respect the read-only mode.
    EXPECT_EQ(bytesOf(other.file("a.jpg")), "read-only a");
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(bytesOf(path("b.jpg")), b);
    EXPECT_TRUE(fs::is_empty(other.file("b.jpg")));
}

// The file commands run as a user without the rights of root (who may remove any file), for
// as long as it lives; a test already run by such a user keeps its own.
class OrdinaryUser {
  public:
    OrdinaryUser() {
        if (::geteuid() == 0) {
            // Only the effective user id changes. The real id stays 0, and that is what lets the
            // destructor switch back.
            switched_ = ::seteuid(65534) == 0;
        }
    }
    ~OrdinaryUser() {
        // Switches back only if the constructor switched; a user who was ordinary from the start
        // has no rights to regain.
        if (switched_) {
            [[maybe_unused]] const int back = ::seteuid(0);
        }
    }
    // A copy would give the rights back at the end of its own life, while the first object still
    // counts on their absence.
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;
    // Asks the system instead of `switched_`, so it is true as well for a test started by an
    // ordinary user, and false when the switch failed.
    bool ordinary() const { return ::geteuid() != 0; }

  private:
    bool switched_ = false;
};

// On one file system a file whose folder does not let it go is copied instead; the user is
// told the source stayed.
TEST_F(FileCommandsTest, MoveThatHadToLeaveTheSourceSaysSo) {
    const std::string from = pictures.file("kept");
    const std::string to = pictures.file("to");
    // Both folders lie below `pictures`, hence on one file system. The modes set below let the
    // other user pass through `pictures`, read but not remove in `from`, and write in `to`.
    fs::create_directories(from);
    fs::create_directories(to);
    write(from + "/a.jpg", "bytes of a");
    write(from + "/b.jpg", "bytes of b");
    ::chmod(pictures.path().c_str(), 0755);
    ::chmod(from.c_str(), 0555);
    // The user's own files, in a folder that is not the user's.
    for (const char* name : {"/a.jpg", "/b.jpg"}) {
        // Works only for root. An ordinary user already owns the files just written, so the result
        // is not checked.
        [[maybe_unused]] const int owned = ::chown((from + name).c_str(), 65534, 65534);
        ::chmod((from + name).c_str(), 0644);
    }
    ::chmod(to.c_str(), 0777);
    form->dir->setDirectory(q(from));
    select({"a.jpg", "b.jpg"});
    choose(to);
    // One message for each file, two in all.
    dialogs->answer(mrOk);
    dialogs->answer(mrOk);
    {
        // The inner block limits the lost rights to the one command; the chmod after it and the
        // reading of the files run with the test's own rights again.
        OrdinaryUser user;
        if (!user.ordinary()) {
            GTEST_SKIP() << "cannot drop the rights of root here";
        }
        form->popmovetoitemClick();
    }
    ::chmod(from.c_str(), 0755);
    EXPECT_EQ(dialogs->unanswered(), 0);
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "a.jpg" : "b.jpg";
        EXPECT_EQ(call(1 + i).text, QStringLiteral("文件") + q(from + "/" + name) +
                                        QStringLiteral("已複製到") + q(to + "/" + name) +
                                        QStringLiteral("，但原目錄不允許刪除它，原文件仍保留！"));
        EXPECT_EQ(call(1 + i).caption, QStringLiteral("信息"));
        // The first letter of the name rebuilds the text written above: "a.jpg" gives "bytes of
        // a".
        EXPECT_EQ(bytesOf(to + "/" + name), "bytes of " + name.substr(0, 1));
        EXPECT_EQ(bytesOf(from + "/" + name), "bytes of " + name.substr(0, 1));
    }
}

// A small file system mounted as the target, where the machine allows it.
class TinyTarget {
  public:
    explicit TinyTarget(const std::string& point) : point_(point) {
        // Mounting needs special rights. Where it is refused `mounted_` stays false and the test
        // is skipped.
        mounted_ = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~TinyTarget() {
        // Without this check a failed mount would lead to unmounting something this object did not
        // mount. MNT_DETACH takes the mount away even if something still uses it.
        if (mounted_) {
            ::umount2(point_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    std::string point_;
    bool mounted_ = false;
};

TEST_F(FileCommandsTest, MoveToAFullDiskElsewhereKeepsTheSourceAndTheOldTarget) {
    // Local to the test, so it is unmounted before the fixture's `other` is destroyed. The mount
    // hides what the folder held, so the old target has to be written after it.
    TinyTarget tiny(other.path());
    if (!tiny.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // 100 KiB cannot fit into the 64 KiB of the target, even with the old file gone. The old 20
    // KiB and the 1000 bytes of small.jpg fit together.
    write(path("big.jpg"), std::string(100 * 1024, 'b'));
    write(path("small.jpg"), std::string(1000, 's'));
    write(other.file("big.jpg"), std::string(20 * 1024, 'o'));
    reread();
    select({"big.jpg", "small.jpg"});
    choose(other.path());
    dialogs->answer(mrYes);  // replace big.jpg
    dialogs->answer(mrOk);   // cannot write it
    form->popmovetoitemClick();
    EXPECT_EQ(call(2).text, cannotWrite(other.file("big.jpg")));
    EXPECT_EQ(bytesOf(path("big.jpg")), std::string(100 * 1024, 'b'));
    // The old target survives whole, so the command must not empty it before the new bytes are
    // known to fit.
    EXPECT_EQ(bytesOf(other.file("big.jpg")), std::string(20 * 1024, 'o'));
    // A failed entry does not stop the command: small.jpg is still moved. The exact names below
    // show that no part of the failed attempt is left.
    EXPECT_EQ(bytesOf(other.file("small.jpg")), std::string(1000, 's'));
    EXPECT_EQ(namesIn(other.path()), (std::set<std::string>{"big.jpg", "small.jpg"}));
    EXPECT_EQ(namesIn(pictures.path()), std::set<std::string>{"big.jpg"});
}

// --- Rename ---

TEST_F(FileCommandsTest, RenameCancelledForOneEntryStillAsksForTheNext) {
    plainFiles({"a.jpg", "b.jpg", "c.jpg"});
    const Bytes b = bytesOf(path("b.jpg"));
    select({"a.jpg", "b.jpg"});
    // No value stands for a cancelled input. It skips a.jpg only, unlike Cancel in a copy or move,
    // which ends the command.
    dialogs->answerInput(std::nullopt);
    dialogs->answerInput(QStringLiteral("z.jpg"));
    form->renamebutton->click();
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(call(0).caption, QStringLiteral("确认"));
    EXPECT_EQ(call(0).text, QStringLiteral("請輸入文件a.jpg的新名字:"));
    // The input starts with the present name.
    EXPECT_EQ(call(0).value, QStringLiteral("a.jpg"));
    EXPECT_EQ(call(1).text, QStringLiteral("請輸入文件b.jpg的新名字:"));
    EXPECT_EQ(bytesOf(path("z.jpg")), b);
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "c.jpg", "z.jpg"}));
    EXPECT_EQ(selected(), QStringList{"c.jpg"});  // the remembered position, 1
}

TEST_F(FileCommandsTest, RenameOntoAnExistingFileAsksAndReplacesItOnlyOnYes) {
    plainFiles({"a.jpg", "b.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    const Bytes b = bytesOf(path("b.jpg"));
    select({"a.jpg"});
    dialogs->answerInput(QStringLiteral("b.jpg"));
    dialogs->answer(mrNo);
    form->poprenameitem->trigger();
    EXPECT_EQ(call(1).text, exists(path("b.jpg")));
    // There is no Cancel here; No alone leaves both files as they are.
    EXPECT_EQ(call(1).buttons, MessageButtons::YesNo);
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(bytesOf(path("b.jpg")), b);

    // Selected anew, so the second round does not depend on what the first one left selected.
    select({"a.jpg"});
    dialogs->answerInput(QStringLiteral("b.jpg"));
    dialogs->answer(mrYes);
    form->renameitem->trigger();
    EXPECT_EQ(namesIn(pictures.path()), std::set<std::string>{"b.jpg"});
    EXPECT_EQ(bytesOf(path("b.jpg")), a);
    EXPECT_EQ(dialogs->unanswered(), 0);
}

TEST_F(FileCommandsTest, RenameToItsOwnNameOrOntoAReadOnlyFileKeepsEveryFile) {
    plainFiles({"a.jpg", "ro.jpg"});
    const Bytes a = bytesOf(path("a.jpg"));
    const Bytes ro = bytesOf(path("ro.jpg"));
    ::chmod(path("ro.jpg").c_str(), 0444);
    select({"a.jpg"});
    dialogs->answerInput(QStringLiteral("a.jpg"));
    form->poprenameitemClick();
    // The one call is the input itself.
    EXPECT_EQ(dialogs->calls().size(), 1u);  // no question about the file itself
    select({"a.jpg"});
    // Starts the numbering again: 0 is the input, 1 the question about replacing, 2 the error.
    dialogs->clearCalls();
    dialogs->answerInput(QStringLiteral("ro.jpg"));
    dialogs->answer(mrYes);
    dialogs->answer(mrOk);
    form->poprenameitemClick();
    EXPECT_EQ(dialogs->unanswered(), 0);
    EXPECT_EQ(call(2).text, QStringLiteral("無法將文件a.jpg更名為ro.jpg！"));
    EXPECT_EQ(call(2).caption, QStringLiteral("錯誤"));
    EXPECT_EQ(bytesOf(path("a.jpg")), a);
    EXPECT_EQ(bytesOf(path("ro.jpg")), ro);
}

struct RenameCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores. The test also compares it with "Nul" and "TooLong", so those two must be
    // changed in both places.
    const char* name;
    // Not used for the cases Nul and TooLong, whose text the test builds itself.
    const char* typed;
    const char* lands;  // where a.jpg is afterwards, relative to the shown folder
};

// GoogleTest finds this by its name and parameter type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

// FileCommandsTest is already a test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class RenameTargetTest : public FileCommandsTest,
                         public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTargetTest, TheFileGoesWhereTheNameSaysOrStays) {
    // One level below `pictures`, so that a name climbing out with "../" still lands inside the
    // test's folder.
    const std::string shown = pictures.file("shown");
    fs::create_directories(shown + "/sub");
    form->dir->setDirectory(q(shown));
    write(shown + "/a.jpg", "the bytes of a");
    reread();
    select({"a.jpg"});
    QString typed = QString::fromUtf8(GetParam().typed);
    if (std::string(GetParam().name) == "Nul") {
        // Built from parts, because a C string ends at its first NUL and could not carry one in
        // the middle.
        typed = QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y.jpg");
    } else if (std::string(GetParam().name) == "TooLong") {
        // 300 characters are more than the 255 bytes that the usual Linux file systems allow for a
        // name.
        typed = QString(300, u'n');
    }
    dialogs->answerInput(typed);
    form->poprenameitemClick();
    EXPECT_EQ(bytesOf(shown + "/" + GetParam().lands), "the bytes of a");
    // `lands` decides what is expected: "sub/a.jpg" is not "a.jpg", so the file has left and the
    // input is the only call. For "none/a.jpg" it is "a.jpg": the file stayed and an error
    // follows.
    const bool stayed = std::string(GetParam().lands) == "a.jpg";
    EXPECT_EQ(fs::exists(shown + "/a.jpg"), stayed);
    // A rename that fails says so, naming the file.
    ASSERT_EQ(dialogs->calls().size(), stayed ? 2u : 1u);
    if (stayed) {
        // The text typed is repeated whole, including the NUL or all 300 characters.
        EXPECT_EQ(call(1).text,
                  QStringLiteral("無法將文件a.jpg更名為") + typed + QStringLiteral("！"));
        EXPECT_EQ(call(1).caption, QStringLiteral("錯誤"));
        EXPECT_EQ(call(1).buttons, MessageButtons::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RenameTargetTest,
                         ::testing::Values(RenameCase{"IntoASubFolder", "sub/a.jpg", "sub/a.jpg"},
                                           RenameCase{"ClimbingOut", "../up.jpg", "../up.jpg"},
                                           RenameCase{"IntoAMissingFolder", "none/a.jpg", "a.jpg"},
                                           RenameCase{"Nul", "", "a.jpg"},
                                           RenameCase{"TooLong", "", "a.jpg"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- New folder ---

TEST_F(FileCommandsTest, NewFolderIsCreatedInTheShownFolderAndListed) {
    dialogs->answerInput(QStringLiteral("fresh"));
    form->newdir->trigger();
    ASSERT_EQ(dialogs->calls().size(), 1u);
    EXPECT_EQ(call(0).caption, QStringLiteral("询问"));
    EXPECT_EQ(call(0).text, QStringLiteral("请输入您要新建的目录名:"));
    EXPECT_TRUE(call(0).value.isEmpty());
    EXPECT_TRUE(fs::is_directory(path("fresh")));
    EXPECT_EQ(form->dir->directory(), q(pictures.path()));
    // Matches the end of the entry, so whatever the list puts before the name does not matter.
    EXPECT_FALSE(form->dir->findItems(QStringLiteral("fresh"), Qt::MatchEndsWith).isEmpty());

    dialogs->answerInput(q(other.file("full")));  // a full path is used as it is
    form->N20->trigger();
    EXPECT_TRUE(fs::is_directory(other.file("full")));
    dialogs->answerInput(QStringLiteral("../climbed"));
    form->newdirClick();
    EXPECT_TRUE(fs::is_directory(pictures.file("../climbed")));
    // This folder lies beside `pictures`, not in it, so the test removes it itself.
    fs::remove(pictures.file("../climbed"));
    dialogs->answerInput(std::nullopt);
    form->newdirClick();
    // Four inputs and nothing else: neither a folder that was created nor a cancelled input brings
    // a message.
    EXPECT_EQ(dialogs->calls().size(), 4u);
}

class NewFolderFailureTest : public FileCommandsTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(NewFolderFailureTest, GivesTheErrorAndCreatesNothing) {
    fs::create_directory(path("taken"));
    QString typed = QString::fromUtf8(GetParam());
    // The two bracketed words are markers for names that the parameter cannot hold or that would
    // be unwieldy there; they are replaced before anything is typed.
    if (typed == QStringLiteral("<nul>")) {
        typed = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    } else if (typed == QStringLiteral("<long>")) {
        typed = QString(300, u'n');
    }
    // Taken after the folder "taken" was made, so that it belongs to the expected names.
    const auto before = namesIn(pictures.path());
    dialogs->answerInput(typed);
    dialogs->answer(mrOk);
    form->newdirClick();
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(call(1).text, QStringLiteral("对不起，无法建立目录") + typed + QStringLiteral("！"));
    EXPECT_EQ(call(1).caption, QStringLiteral("錯誤"));
    EXPECT_EQ(call(1).buttons, MessageButtons::Ok);
    // For "missing/child" this also shows that the missing parent was not created on the way.
    EXPECT_EQ(namesIn(pictures.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Names, NewFolderFailureTest,
                         ::testing::Values("", "taken", "missing/child", "<nul>", "<long>"),
                         [](const auto& tc) { return "case" + std::to_string(tc.index); });

// --- Refresh ---

TEST_F(FileCommandsTest, RefreshReadsTheFolderAndSelectsByPosition) {
    plainFiles({"b.jpg", "c.jpg"});
    form->poprefreshitem->trigger();
    EXPECT_EQ(selected(), QStringList{"b.jpg"});  // nothing selected: the first entry
    // b.jpg and c.jpg are still there, so the list is now a, b, c and c.jpg has position 2.
    plainFiles({"a.jpg"});
    select({"c.jpg"});
    // Written without reread(), so only the refresh command can bring it into the list.
    write(path("d.jpg"), "d");
    form->refreshitem->trigger();
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(selected(), QStringList{"c.jpg"});
    EXPECT_EQ(form->files->itemIndex(), 2);
    fs::remove(path("c.jpg"));
    fs::remove(path("d.jpg"));
    form->poprefreshitemClick();
    // Two entries are left, positions 0 and 1. A refresh does not fall back to the last entry as a
    // delete does.
    EXPECT_TRUE(selected().isEmpty());  // position 2 is no longer there
    EXPECT_TRUE(dialogs->calls().empty());
}

// --- The about box and the links from the main window ---

TEST_F(FileCommandsTest, F1TheHelpButtonAndTheMenuEntryOpenTheAboutBox) {
    form->show();
    QApplication::setActiveWindow(form.get());
    // Qt fires the shortcuts of a window only while it is active, so the test stops here if it
    // does not become so.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (int i = 0; i < 3; ++i) {
        // Queued up front, one for each of the three ways to open the box.
        dialogs->answerModal(mrOk, {});
    }
    QTest::keyClick(form.get(), Qt::Key_F1);
    form->helpbutton->click();
    form->aboutitem->trigger();
    ASSERT_EQ(dialogs->calls().size(), 3u);
    for (const auto& c : dialogs->calls()) {
        EXPECT_EQ(c.windowName, QStringLiteral("about"));
        EXPECT_EQ(c.caption, QStringLiteral("關於此軟體"));
    }
}

TEST_F(FileCommandsTest, TheLinkEntriesHandTheirTargetsToTheShell) {
    // Stands in for the shell while it lives and collects the targets, so that no link is really
    // opened.
    ScopedRecordingShell recorded;
    // The order matters, since the targets are compared as a sequence; it is not the order of the
    // numbers in the names: N27 comes before N26.
    for (QAction* entry : {form->N24, form->N25, form->N27, form->N26, form->N28}) {
        entry->trigger();
    }
    EXPECT_EQ(recorded->targets, kLinkTargets);
}

}  // namespace
}  // namespace lumaq::uitest
