#pragma once
// The about box. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Tabout : public QDialog {
    Q_OBJECT

  public:
    explicit Tabout(QWidget* parent = nullptr);
};

}  // namespace lumaq
