#pragma once
// The format question of the conversion command. One instance, created hidden at start-up.

#include <QDialog>
#include <QString>

namespace lumaq {

class Taskformatform : public QDialog {
    Q_OBJECT

  public:
    explicit Taskformatform(QWidget* parent = nullptr);
};

}  // namespace lumaq
