#pragma once
// The options dialog. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Toptionform : public QDialog {
    Q_OBJECT

  public:
    explicit Toptionform(QWidget* parent = nullptr);
};

}  // namespace lumaq
