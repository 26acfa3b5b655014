#pragma once
// A toolbar button as the program drives it: a click made by the program runs the button's
// command even while the button is disabled, and a toggle button flips first, as a user's
// click does. Setting the down state from code runs nothing.

#include <QToolButton>

namespace lumaq {

class ToolbarButton : public QToolButton {
    Q_OBJECT

  public:
    explicit ToolbarButton(QWidget* parent = nullptr);
    void clickByProgram();
    bool isDown() const { return isChecked(); }

  signals:
    // A click, by the user or by the program.
    void activated();
};

}  // namespace lumaq
