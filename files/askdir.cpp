/*
 * Lets the user pick a folder by typing, by drive or from the list, and keeps the folder list as
 * the one holder of the choice. A change there is copied to the path box and the drive box, and
 * selectedFolder reads it back. Typed text counts only once it is confirmed: Button1Click resolves
 * it, offers to create a missing folder, moves the list there, records it in the history and
 * closes the dialog.
 */
#include "files/askdir.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/dialogs.h"
#include "platform/errorguard.h"
#include "platform/folderlist.h"

namespace lumaq {

namespace {

constexpr int kEnterKey = 13;

// Returns the widget in its own type, so that creating, naming, placing and storing it fit in one
// expression.
template <class W>
W* placed(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

}  // namespace

Taskdirformex::Taskdirformex(QWidget* parent) : Prompt(parent, kFixedDialogFrame) {
    setObjectName(QStringLiteral("askdirformex"));
    setWindowTitle(QStringLiteral("請選擇目標目錄"));
    setFixedSize(308, 288);

    ComboBox1 = placed(new QComboBox(this), "ComboBox1", 16, 16, 145, 22);
    ComboBox1->setEditable(true);
    // The history is kept here, not by what the box would insert on Enter.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // Typing a prefix of a remembered folder must not turn into that folder on Enter.
    ComboBox1->setCompleter(nullptr);
    // Both are watched, since the key press may be delivered to the box or to the line edit inside
    // it.
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);
    Bevel1 = placed(new QFrame(this), "Bevel1", 8, 40, 161, 241);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    drive = placed(new DriveComboBox(this), "drive", 16, 48, 145, 22);
    dir = placed(new FolderListBox(this), "dir", 16, 72, 145, 201);
    dir->setFollowsWorkingFolder(false);
    Button1 = placed(new QPushButton(QStringLiteral("OK"), this), "Button1", 200, 232, 75, 25);
    // Never shown, yet its handler is the one path of confirmation: Button2 and Enter in the path
    // box both call it.
    Button1->hide();
    Button1->setAutoDefault(false);
    Button2 = placed(new QPushButton(QStringLiteral("確定"), this), "Button2", 200, 88, 75, 25);
    Button2->setDefault(true);
    Button3 = placed(new QPushButton(QStringLiteral("取消"), this), "Button3", 200, 160, 75, 25);
    Button3->setAutoDefault(false);

    // Exceptions must not pass through Qt's event loop, so the handlers run inside guarded.
    connect(dir, &FolderListBox::directoryChanged, this,
            [this] { guarded([this] { dirChange(); }); });
    // Only the list is told of the new root; the path text follows through directoryChanged.
    connect(drive, &DriveComboBox::driveChosen, this,
            [this](const QString& root) { guarded([this, &root] { dir->setDirectory(root); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(); }); });
    // Comes after the connections, so that a change signalled by the first setDirectory already
    // reaches dirChange.
    FormCreate();
}

void Taskdirformex::FormCreate() {
    dir->setDirectory(QDir::currentPath());
    ComboBox1->setEditText(dir->directory());
}

void Taskdirformex::FormShow() {
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    ComboBox1->setFocus();
    // The whole path is selected, so that typing replaces it.
    selectPathText();
}

void Taskdirformex::dirChange() {
    ComboBox1->setEditText(dir->directory());
    drive->showFolder(dir->directory());
}

void Taskdirformex::combobox1KeyDown(int key) {
    if (key == kEnterKey) {
        Button1Click();
    }
}

void Taskdirformex::Button1Click() {
    // With the list at /home/a, a typed "../b/" becomes /home/b. Empty text is kept apart because
    // resolving it would give the shown folder itself.
    const QString typed = ComboBox1->currentText();
    // A relative path is read from the folder the list shows; an empty one names no folder.
    const QString target =
        typed.isEmpty() ? typed : QDir::cleanPath(QDir(dir->directory()).absoluteFilePath(typed));
    if (target.isEmpty() || !QFileInfo(target).isDir()) {
        if (dialogs().messageBox(QStringLiteral("无法进入您指定的目录,新建该目录吗?"),
                                 QStringLiteral("确认"), MessageButtons::YesNo) != mrYes) {
            // A refusal puts the shown folder's path back and leaves the dialog open.
            ComboBox1->setEditText(dir->directory());
            return;
        }
        // mkdir makes the last level only, so a missing parent fails, as does a file already
        // bearing that name. The typed text then stays, selected, to be corrected.
        if (target.isEmpty() || !QDir().mkdir(target)) {
            dialogs().messageBox(QStringLiteral("对不起！无法建立该目录！"),
                                 QStringLiteral("錯誤！"), MessageButtons::Ok);
            ComboBox1->setFocus();
            selectPathText();
            return;
        }
    }
    // Must happen before done, because the caller reads the choice from the list through
    // selectedFolder.
    if (target != dir->directory()) {
        dir->setDirectory(target);
    }
    if (history_.add(target.toStdString())) {
        fillHistoryList();
    }
    done(mrOk);
}

void Taskdirformex::Button2Click() {
    Button1Click();
}

void Taskdirformex::Button3Click() {
    done(mrCancel);
}

QString Taskdirformex::selectedFolder() const {
    return dir->directory();
}

QStringList Taskdirformex::pathHistory() const {
    QStringList paths;
    for (const std::string& path : history_.entries()) {
        paths.append(QString::fromStdString(path));
    }
    return paths;
}

void Taskdirformex::setPathHistory(const QStringList& paths) {
    std::vector<std::string> entries;
    for (const QString& path : paths) {
        entries.push_back(path.toStdString());
    }
    // The box is filled from history_ rather than from the argument, so it shows the entries as
    // the history keeps them.
    history_.assign(entries);
    fillHistoryList();
}

void Taskdirformex::fillHistoryList() {
    // Clearing an editable box wipes its text, and adding items to an empty one shows the first of
    // them, so the text is saved and put back.
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    ComboBox1->addItems(pathHistory());
    ComboBox1->setEditText(text);
}

void Taskdirformex::selectPathText() {
    ComboBox1->lineEdit()->selectAll();
}

bool Taskdirformex::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == ComboBox1 || watched == ComboBox1->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and the keypad's Enter are separate keys in Qt; both are passed on as the one
        // code that combobox1KeyDown knows.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The path box confirms by itself; the default button must not confirm again.
            guarded([this] { combobox1KeyDown(kEnterKey); });
            return true;
        }
    }
    return Prompt::eventFilter(watched, event);
}

void Taskdirformex::showEvent(QShowEvent* event) {
    Prompt::showEvent(event);
    // Runs at each showing, not once, so the reused dialog is centred and focused again every
    // time.
    guarded([this] { FormShow(); });
}

}  // namespace lumaq
