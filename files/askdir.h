#pragma once
// The target folder chooser. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Taskdirformex : public QDialog {
    Q_OBJECT

  public:
    explicit Taskdirformex(QWidget* parent = nullptr);

    // The folder chosen in the chooser's folder list; empty until that list is there.
    QString selectedFolder() const { return selectedFolder_; }

  private:
    QString selectedFolder_;
};

}  // namespace lumaq
