/*
 * Runs the file list's commands on the user's selection. The loops walk the rows by index, build
 * paths from the shown folder, ask through dialogs and then change the disk. The list is not read
 * again until a loop has ended, so the indexes keep matching the rows. A file that fails is
 * reported and the loop goes on with the next. Text is QString in the list and dialogs but bytes
 * in paths, with `toPath` and `fromPath` converting between them.
 */
#include "files/filecommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <exception>

#include "files/askdir.h"
#include "files/core/fileprims.h"
#include "files/filehost.h"
#include "platform/dialogs.h"
#include "platform/filelist.h"
#include "platform/folderlist.h"

namespace lumaq {

namespace {

using fileprims::MoveMode;

std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString fromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// "/a/b.jpg" gives "b.jpg"; a path without a slash comes back whole.
std::string namePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file, as a question about replacing it means one: a folder is none.
bool fileExists(const std::string& path) {
    // `stat` follows symbolic links: a link to a folder counts as a folder, and a link that leads
    // nowhere counts as absent.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares device and inode rather than text, so hard links, symbolic links and other spellings of
// one file all match. If either path cannot be examined the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// The root already ends in the separator: "/" and "a" give "/a", not "//a".
std::string FileCommands::join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

void FileCommands::rereadAndSelect(int position) {
    FileListBox& list = host_.fileList();
    // Refresh comes first because the range test needs the new count: position 4 is valid among 5
    // rows but selects nothing once 4 are left.
    list.refresh();
    if (position >= 0 && position < list.count()) {
        list.setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
    }
    list.setFocus();
}

// `folder` is written only on OK, so callers must test the result before using it.
bool FileCommands::chooseFolder(std::string& folder) {
    Taskdirformex& chooser = host_.folderChooser();
    if (dialogs().showModal(chooser) != mrOk) {
        return false;
    }
    folder = toPath(chooser.selectedFolder());
    return true;
}

// Callers go ahead on mrYes alone. `withCancel` adds the answer that ends a whole batch, while No
// skips one file.
int FileCommands::askOverwrite(const std::string& target, bool withCancel) {
    return dialogs().messageBox(
        QStringLiteral("文件") + fromPath(target) + QStringLiteral("已經存在！是否覆蓋？"),
        QStringLiteral("确认"), withCancel ? MessageButtons::YesNoCancel : MessageButtons::YesNo);
}

void FileCommands::cannotWrite(const std::string& target) {
    dialogs().messageBox(QStringLiteral("無法寫文件") + fromPath(target) + QStringLiteral("！"),
                         QStringLiteral("信息"), MessageButtons::Ok);
}

void FileCommands::cannotRename(const QString& name, const QString& typed) {
    dialogs().messageBox(QStringLiteral("無法將文件") + name + QStringLiteral("更名為") + typed +
                             QStringLiteral("！"),
                         QStringLiteral("錯誤"), MessageButtons::Ok);
}

// One question covers the whole selection. Files that could not be removed are collected and named
// in a single message after the loop.
void FileCommands::popdelitemClick() {
    FileListBox& list = host_.fileList();
    if (list.selCount() == 0) {
        return;
    }
    if (dialogs().messageBox(QStringLiteral("真  要刪除選中  文件嗎？"), QStringLiteral("确认"),
                             MessageButtons::YesNo) != mrYes) {
        return;
    }
    const std::string folder = host_.shownFolder();
    int remembered = 0;
    QStringList stayed;
    for (int i = 0; i < list.count(); ++i) {
        if (list.isSelected(i)) {
            // For good, not to a bin; a file that cannot go stays, and shows again below.
            if (::unlink(join(folder, toPath(list.itemText(i))).c_str()) != 0) {
                stayed.append(list.itemText(i));
            }
            // Ends as the last selected row, whether or not its file could be removed.
            remembered = i;
        }
    }
    if (!stayed.isEmpty()) {
        dialogs().messageBox(QStringLiteral("無法刪除文件") + stayed.join(QStringLiteral("、")) +
                                 QStringLiteral("！"),
                             QStringLiteral("錯誤"), MessageButtons::Ok);
    }
    try {
        list.refresh();
        // Stays on the same row, or the last one if the list became shorter: with rows 1 and 4 of
        // 5 deleted, `remembered` is 4, the count is 3, and row 2 is chosen. An empty list gives
        // -1.
        const int selected = remembered < list.count() ? remembered : list.count() - 1;
        if (selected >= 0) {
            list.setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
        }
        // The viewer is told even when `selected` is -1, its sign for an empty list; the preview
        // must not get -1. While the viewer is in front the list does not take the focus.
        if (host_.viewerShowing()) {
            host_.reloadViewer(selected);
        } else {
            if (selected >= 0) {
                host_.previewEntry(selected);
            }
            list.setFocus();
        }
    } catch (const std::exception&) {
        // The files are gone as asked; what follows them is shown as it can be.
    }
}

void FileCommands::popcopytoitemClick() {
    FileListBox& list = host_.fileList();
    std::string chosen;
    // The selection is tested first, so the chooser does not open when there is nothing to copy.
    if (list.selCount() == 0 || !chooseFolder(chosen)) {
        return;
    }
    const std::string folder = host_.shownFolder();
    for (int i = 0; i < list.count(); ++i) {
        if (!list.isSelected(i)) {
            continue;
        }
        const std::string source = join(folder, toPath(list.itemText(i)));
        const std::string target = join(chosen, namePart(source));
        if (fileExists(target)) {
            const int answer = askOverwrite(target, true);
            if (answer == mrCancel) {
                // Cancel ends the whole batch; copies already made stay.
                return;
            }
            if (answer != mrYes) {
                continue;
            }
        }
        // A folder of that name is no place for the copy (nor one to copy into).
        if (isFolder(target)) {
            // `filecopy` accepts an existing folder as its target and would put the copy inside:
            // for "a" with a folder "/x/a" the result would be "/x/a/a".
            cannotWrite(target);
            continue;
        }
        try {
            fileprims::filecopy(source, target);
        } catch (const std::exception&) {
            cannotWrite(target);
        }
    }
}

// Works like the copy, but tells the file primitive whether an existing target may be replaced,
// and reads the list again at the end.
void FileCommands::popmovetoitemClick() {
    FileListBox& list = host_.fileList();
    std::string chosen;
    if (list.selCount() == 0 || !chooseFolder(chosen)) {
        return;
    }
    const std::string folder = host_.shownFolder();
    int remembered = 0;
    for (int i = 0; i < list.count(); ++i) {
        if (!list.isSelected(i)) {
            continue;
        }
        remembered = i;
        const std::string source = join(folder, toPath(list.itemText(i)));
        const std::string target = join(chosen, namePart(source));
        // Moving a file onto itself leaves it where it is, without a question.
        if (sameFile(source, target)) {
            continue;
        }
        MoveMode mode = MoveMode::KeepTarget;
        if (fileExists(target)) {
            const int answer = askOverwrite(target, true);
            if (answer == mrCancel) {
                // What moved stays moved; the list shows it until it is read again.
                return;
            }
            if (answer != mrYes) {
                continue;
            }
            // The old target goes only once the moved file is complete in its place.
            mode = MoveMode::ReplaceTarget;
        }
        try {
            fileprims::filemove(source, target, mode);
        } catch (const std::exception&) {
            cannotWrite(target);
            continue;
        }
        // The source's folder would not let it go: the move became a copy.
        if (fileExists(source) && !sameFile(source, target)) {
            // `filemove` returns nothing, so a source still on disk after it succeeded is how this
            // case is recognised.
            dialogs().messageBox(QStringLiteral("文件") + fromPath(source) +
                                     QStringLiteral("已複製到") + fromPath(target) +
                                     QStringLiteral("，但原目錄不允許刪除它，原文件仍保留！"),
                                 QStringLiteral("信息"), MessageButtons::Ok);
        }
    }
    rereadAndSelect(remembered);
}

// Asks for a new name for each selected file in turn. Dismissing one input box skips only that
// file.
void FileCommands::poprenameitemClick() {
    FileListBox& list = host_.fileList();
    if (list.selCount() == 0) {
        return;
    }
    const std::string folder = host_.shownFolder();
    int remembered = 0;
    for (int i = 0; i < list.count(); ++i) {
        if (!list.isSelected(i)) {
            continue;
        }
        remembered = i;
        const QString name = list.itemText(i);
        const std::string source = join(folder, toPath(name));
        const std::optional<QString> typed = dialogs().inputBox(
            QStringLiteral("确认"),
            QStringLiteral("請輸入文件") + name + QStringLiteral("的新名字:"), name);
        if (!typed) {
            continue;
        }
        // A name the file system cannot hold fails like any rename: the file keeps its name.
        if (typed->contains(QChar(u'\0'))) {
            // The path goes to the system as a C string, which would end at the null: a name typed
            // as "a", null, "b" would silently become "a".
            cannotRename(name, *typed);
            continue;
        }
        const std::string target = join(folder, toPath(*typed));
        // Another name of the file itself asks nothing (a change of letter case, say).
        MoveMode mode = MoveMode::KeepTarget;
        // Where the file system ignores case, "a.jpg" typed as "A.jpg" finds the file itself, so
        // `sameFile` must come first or the user would be asked to overwrite it.
        if (!sameFile(source, target) && fileExists(target)) {
            if (askOverwrite(target, false) != mrYes) {
                continue;
            }
            // Set only after a Yes. Otherwise KeepTarget stands, and `renamefile` refuses a target
            // that appeared after the test above.
            mode = MoveMode::ReplaceTarget;
        }
        try {
            fileprims::renamefile(source, target, mode);
        } catch (const fileprims::EFCantMove&) {
            // Both files stay as they were.
            cannotRename(name, *typed);
        }
    }
    rereadAndSelect(remembered);
}

void FileCommands::newdirClick() {
    const std::optional<QString> typed = dialogs().inputBox(
        QStringLiteral("询问"), QStringLiteral("请输入您要新建的目录名:"), QString());
    if (!typed) {
        return;
    }
    const std::string name = toPath(*typed);
    // A typed absolute path is used as it is; anything else goes under the shown folder: "x" in
    // "/home" gives "/home/x".
    const std::string path =
        !name.empty() && name.front() == '/' ? name : join(host_.shownFolder(), name);
    // One level only; an empty name, a taken one or a missing parent all fail here.
    if (typed->isEmpty() || typed->contains(QChar(u'\0')) || ::mkdir(path.c_str(), 0777) != 0) {
        // The tests stop at the first that holds, so an empty name or one with a null never
        // reaches `mkdir`. The process's umask narrows the mode 0777.
        dialogs().messageBox(QStringLiteral("对不起，无法建立目录") + *typed + QStringLiteral("！"),
                             QStringLiteral("錯誤"), MessageButtons::Ok);
        return;
    }
    host_.folderList().refresh();
}

// Keeps the last selected row by position, not by name; with nothing selected the first row
// becomes selected.
void FileCommands::poprefreshitemClick() {
    FileListBox& list = host_.fileList();
    int remembered = 0;
    for (int i = 0; i < list.count(); ++i) {
        if (list.isSelected(i)) {
            remembered = i;
        }
    }
    rereadAndSelect(remembered);
}

}  // namespace lumaq
