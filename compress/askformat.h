#pragma once
// The format question of the conversion command. One instance, created hidden at start-up and
// reused, so the last choice stays selected. Escape does not close it; closing it from the
// frame counts as cancel.

#include <QString>
#include <string>

#include "platform/prompt.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace lumaq {

class Taskformatform : public Prompt {
    Q_OBJECT

  public:
    explicit Taskformatform(QWidget* parent = nullptr);

    // ".jpg", ".bmp" or ".gif" by the selected choice, tested in that order; empty when none
    // is selected.
    std::string targetExtension() const;

    QGroupBox* GroupBox1;
    QRadioButton* jpgradio;
    QRadioButton* gifradio;
    QRadioButton* bmpradio;
    QPushButton* Button1;
    QPushButton* Button2;

    // A double click on any of the choices answers as "確定".
    void jpgradioDblClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace lumaq
