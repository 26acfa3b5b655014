#pragma once
// The full-screen viewer. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Tfullscreen : public QDialog {
    Q_OBJECT

  public:
    explicit Tfullscreen(QWidget* parent = nullptr);
};

}  // namespace lumaq
