#pragma once
// The keys of a window's main menu act whichever of its controls has the focus: a text field
// (the quality box's) would otherwise take Ctrl+A, Ctrl+C or Delete for itself. A folder
// list keeps the keys of its own menu while it has the focus.

#include <QObject>

class QMenuBar;
class QWidget;

namespace lumaq {

class MenuKeys : public QObject {
  public:
    // Watches the application's events for `window`'s controls; lives as long as `window`.
    MenuKeys(QWidget& window, QMenuBar& menu);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& window_;
    QMenuBar& menu_;
};

}  // namespace lumaq
