#pragma once
// The target folder chooser: a path box remembering earlier folders, a drive box and a
// folder list. One instance for the whole run; what it shows carries over between uses.

#include <QString>
#include <QStringList>

#include "files/core/pathhistory.h"
#include "platform/prompt.h"

class QComboBox;
class QFrame;
class QPushButton;

namespace lumaq {

class DriveComboBox;
class FolderListBox;

// No button is the cancel button: Escape does nothing, closing the window cancels.
class Taskdirformex : public Prompt {
    Q_OBJECT

  public:
    explicit Taskdirformex(QWidget* parent = nullptr);

    // The folder the folder list shows: after OK, the folder chosen.
    QString selectedFolder() const;

    // The path box's history, in its order; setting it sorts and drops duplicates.
    QStringList pathHistory() const;
    void setPathHistory(const QStringList& paths);

    QComboBox* ComboBox1;
    QFrame* Bevel1;
    DriveComboBox* drive;
    FolderListBox* dir;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;

    void FormCreate();
    void FormShow();
    void dirChange();
    void combobox1KeyDown(int key);
    void Button1Click();
    void Button2Click();
    void Button3Click();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void fillHistoryList();
    void selectPathText();

    files::PathHistory history_;
};

}  // namespace lumaq
