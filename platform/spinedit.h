#pragma once
// The quality box: only its arrows (and the arrow keys) change it; its text takes no typing.

#include <QSpinBox>

namespace lumaq {

class SpinEdit : public QSpinBox {
    Q_OBJECT

  public:
    explicit SpinEdit(QWidget* parent = nullptr);
};

}  // namespace lumaq
