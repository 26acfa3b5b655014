#pragma once
// A question window with no cancel button: Escape answers nothing, and a close request from the
// window system answers cancel.

#include <QDialog>

namespace lumaq {

// The frame of a dialog of fixed size: its caption and the close box, nothing to minimise or
// maximise.
inline constexpr Qt::WindowFlags kFixedDialogFrame =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

class Prompt : public QDialog {
    Q_OBJECT

  public:
    Prompt(QWidget* parent, Qt::WindowFlags flags);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace lumaq
