#pragma once
// The start-up password window. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Tpassform : public QDialog {
    Q_OBJECT

  public:
    explicit Tpassform(QWidget* parent = nullptr);
};

}  // namespace lumaq
