#pragma once
// The overwrite prompt of the compression run. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Tfileexist : public QDialog {
    Q_OBJECT

  public:
    explicit Tfileexist(QWidget* parent = nullptr);
};

}  // namespace lumaq
