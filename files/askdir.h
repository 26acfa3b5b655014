#pragma once
// The target folder chooser. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>
#include <QStringList>

namespace lumaq {

class Taskdirformex : public QDialog {
    Q_OBJECT

  public:
    explicit Taskdirformex(QWidget* parent = nullptr);

    // The folder chosen in the chooser's folder list; empty until that list is there.
    QString selectedFolder() const { return selectedFolder_; }

    // The history of chosen folders, sorted ignoring ASCII case, without duplicates.
    QStringList pathHistory() const { return pathHistory_; }
    void setPathHistory(const QStringList& folders);

  private:
    QString selectedFolder_;
    QStringList pathHistory_;
};

}  // namespace lumaq
