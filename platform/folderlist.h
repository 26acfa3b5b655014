#pragma once
// The folder browser's folder list, drive box and filter box.

#include <QComboBox>
#include <QListWidget>
#include <QString>

class QMenu;

namespace lumaq {

// The folder list: the path from the root down to the folder, then its sub-folders (hidden
// ones left out). Opening an entry (double click, Enter) makes it the folder. Its right-button
// menu's keys act while the list has the focus.
class FolderListBox : public QListWidget {
    Q_OBJECT

  public:
    explicit FolderListBox(QWidget* parent = nullptr);

    QString directory() const { return directory_; }
    // Changes the folder, and with it the process's working folder unless told not to.
    // Throws EFOpenError when `folder` is not a folder that can be entered.
    void setDirectory(const QString& folder);
    // Reads the sub-folders again; the folder stays and no change is announced.
    void refresh();
    // A second folder list (the folder chooser's) leaves the working folder to the first.
    void setFollowsWorkingFolder(bool follows) { followsWorkingFolder_ = follows; }
    void setPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    QMenu* popupMenu() const { return popupMenu_; }
    // The folder an entry stands for.
    QString entryFolder(int index) const;

  signals:
    void directoryChanged(const QString& folder);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QAction* popupActionFor(const QKeyEvent& key) const;
    void openEntry(int index);
    void fill();

    QString directory_;
    QMenu* popupMenu_ = nullptr;
    bool followsWorkingFolder_ = true;
};

// The drive box: the mounted file systems a user browses (the root, the home folder and
// removable media); choosing one moves the folder list to it.
class DriveComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit DriveComboBox(QWidget* parent = nullptr);
    // Reads the mounted file systems again.
    void refresh();
    // Shows the entry that holds `folder`.
    void showFolder(const QString& folder);

  signals:
    void driveChosen(const QString& root);
};

// The filter box: captions with the masks they set.
class FilterComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit FilterComboBox(QWidget* parent = nullptr);
    void addFilter(const QString& caption, const QString& mask);
    QString mask() const;

  signals:
    void maskChanged(const QString& mask);
};

}  // namespace lumaq
