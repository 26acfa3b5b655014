#pragma once
// A question window with no cancel button: Escape answers nothing, and a close request from the
// window system answers cancel.

#include <QDialog>

namespace lumaq {

class Prompt : public QDialog {
    Q_OBJECT

  public:
    Prompt(QWidget* parent, Qt::WindowFlags flags);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace lumaq
