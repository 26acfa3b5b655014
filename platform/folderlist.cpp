/*
 * Provides the navigation controls of a folder browser: a tree-like folder list, a box of starting
 * places and a box of file masks. In the folder list, keys and double clicks lead through
 * openEntry() to setDirectory(), which checks the folder, rebuilds the rows and announces the
 * change. The two combo boxes keep a path or a mask as item data and report it by signal. The
 * three do not call one another, so their owner has to connect them.
 */
#include "platform/folderlist.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QStorageInfo>
#include <QStyle>

#include "imaging/errors.h"
#include "platform/errorguard.h"
#include "platform/ownmenus.h"

namespace lumaq {

namespace {

// Holds each row's full path, since the text shown is only an indented name.
constexpr int kFolderRole = Qt::UserRole;

QKeySequence sequenceOf(const QKeyEvent& key) {
    return QKeySequence(key.keyCombination());
}

}  // namespace

FolderListBox::FolderListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    ownsContextMenu(*this);
}

QString FolderListBox::entryFolder(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr ? it->data(kFolderRole).toString() : QString();
}

// Throws before any state changes, so a folder that cannot be entered leaves the list as it was.
// For a directory, the executable check asks for permission to enter it. The path is made absolute
// before the working folder moves, as a relative one would then mean something else.
void FolderListBox::setDirectory(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isExecutable()) {
        throw EFOpenError("無法進入目錄 " + folder.toStdString());
    }
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (followsWorkingFolder_) {
        QDir::setCurrent(path);
    }
    directory_ = path;
    fill();
    emit directoryChanged(path);
}

void FolderListBox::refresh() {
    if (!directory_.isEmpty()) {
        fill();
    }
}

// For "/srv/pics" the rows are "/", "srv" indented by 2 spaces, "pics" by 4 and the subfolders of
// "pics" by 6.
void FolderListBox::fill() {
    const QString path = directory_;
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The path from the root down, each level indented one step further.
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString walked = QStringLiteral("/");
    int level = 0;
    auto addEntry = [&](const QString& name, const QString& target, const QIcon& icon) {
        auto* entry = new QListWidgetItem(icon, QString(level * 2, u' ') + name, this);
        entry->setData(kFolderRole, target);
        return entry;
    };
    QListWidgetItem* here = addEntry(QStringLiteral("/"), walked, open);
    for (const QString& part : parts) {
        ++level;
        walked = QDir::cleanPath(walked + u'/' + part);
        here = addEntry(part, walked, open);
    }
    ++level;
    const QDir current(path);
    for (const QString& sub :
         current.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        addEntry(sub, current.filePath(sub), closed);
    }
    // The last row of the path, or "/" itself at the root, becomes current, so the open folder is
    // marked and not its first subfolder.
    setCurrentItem(here);
}

// The target is a copy, which matters because setDirectory() deletes the rows it came from.
// Choosing the open folder again does nothing.
void FolderListBox::openEntry(int index) {
    const QString target = entryFolder(index);
    if (!target.isEmpty() && target != directory_) {
        setDirectory(target);
    }
}

QAction* FolderListBox::popupActionFor(const QKeyEvent& key) const {
    if (popupMenu_ == nullptr) {
        return nullptr;
    }
    const QKeySequence pressed = sequenceOf(key);
    for (QAction* action : popupMenu_->actions()) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
            return action;
        }
    }
    return nullptr;
}

bool FolderListBox::event(QEvent* event) {
    // The menu's keys belong to this list while it has the focus: claim them before the
    // window's own shortcuts see them.
    if (event->type() == QEvent::ShortcutOverride &&
        popupActionFor(*static_cast<QKeyEvent*>(event)) != nullptr) {
        // Accepting the override makes Qt deliver the key as an ordinary press, and
        // keyPressEvent() then triggers the action.
        event->accept();
        return true;
    }
    return QListWidget::event(event);
}

void FolderListBox::keyPressEvent(QKeyEvent* event) {
    // The menu comes first, so an enabled action with Return as its shortcut wins over opening the
    // row.
    if (QAction* action = popupActionFor(*event)) {
        action->trigger();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        guarded([&] { openEntry(currentRow()); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FolderListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class goes first, so that the row under the pointer is current when it is opened.
    QListWidget::mouseDoubleClickEvent(event);
    guarded([&] { openEntry(currentRow()); });
}

void FolderListBox::contextMenuEvent(QContextMenuEvent* event) {
    if (popupMenu_ != nullptr) {
        popupMenu_->popup(event->globalPos());
    }
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    refresh();
    // activated() comes from the user's choice only, so refresh() and showFolder() do not emit
    // driveChosen().
    connect(this, &QComboBox::activated, this,
            [this](int index) { emit driveChosen(itemData(index).toString()); });
}

void DriveComboBox::refresh() {
    clear();
    QStringList roots{QStringLiteral("/"), QDir::homePath()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (volume.isValid() && volume.isReady() &&
            (root.startsWith(QStringLiteral("/media/")) ||
             root.startsWith(QStringLiteral("/run/media/")) ||
             root.startsWith(QStringLiteral("/mnt/")))) {
            roots.push_back(root);
        }
    }
    // The home folder may itself be one of the mounted volumes; the first mention is kept.
    roots.removeDuplicates();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const QString& root : roots) {
        addItem(icon, root, root);
    }
}

// Picks the longest root that holds the folder: for "/media/usb/pics", "/media/usb" (10) beats "/"
// (1). The added slash keeps "/media/usb" from claiming "/media/usb2", and "/" needs its own test
// because "//" would match no clean path.
void DriveComboBox::showFolder(const QString& folder) {
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QString root = itemData(i).toString();
        const bool holds =
            root == QStringLiteral("/") || folder == root || folder.startsWith(root + u'/');
        if (holds && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    setCurrentIndex(best);
}

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
    // Unlike activated(), this also fires on changes made by code: the first addFilter() makes its
    // entry current and so emits maskChanged().
    connect(this, &QComboBox::currentIndexChanged, this, [this] { emit maskChanged(mask()); });
}

void FilterComboBox::addFilter(const QString& caption, const QString& mask) {
    addItem(caption, mask);
}

QString FilterComboBox::mask() const {
    return currentData().toString();
}

}  // namespace lumaq
