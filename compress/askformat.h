#pragma once
// The format question of the conversion command. One instance, created hidden at start-up and
// reused, so the last choice stays selected. Escape does not close it; closing it from the
// frame counts as cancel.

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "platform/prompt.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace lumaq {

class Taskformatform : public Prompt {
    Q_OBJECT

  public:
    explicit Taskformatform(QWidget* parent = nullptr);

    // The first extension of the selected choice's format (".jpg"); empty when none is
    // selected.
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

  private:
    // Every choice with the extension it converts to, one per format conversion writes.
    std::vector<std::pair<QRadioButton*, std::string>> choices_;
};

}  // namespace lumaq
