#pragma once
// The desktop application: its title, the design font, and a last net under the error guard
// of the command entry points.

#include <QApplication>
#include <QFont>

namespace lumaq {

// The design font "細明體" at 12 pixels, then CJK fonts that exist here, so every Chinese
// text renders.
QFont designFont();

// Points Qt's own settings (the file dialog's history among them) where nothing is written.
// The application does this as it starts.
void keepQtSettingsNowhere();

class Application : public QApplication {
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace lumaq
