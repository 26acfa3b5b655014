#pragma once
// The hand-off of a web address, a mail address or a file to the desktop's own handler. The
// target is passed whole, as one argument, and never through a command shell.

#include <QString>
#include <memory>

namespace lumaq {

class Shell {
  public:
    virtual ~Shell() = default;
    // False when the desktop found nothing to open the target with.
    virtual bool openTarget(const QString& target) = 0;
};

// The service in use; the desktop's unless another was installed.
Shell& shell();
// Installs `service` (nullptr: back to the desktop's) and returns the one it replaces.
std::unique_ptr<Shell> setShell(std::unique_ptr<Shell> service);

// Opens through QDesktopServices (xdg-open underneath). A target with a scheme is opened as
// that address; anything else is a local file.
class DesktopShell : public Shell {
  public:
    bool openTarget(const QString& target) override;
};

}  // namespace lumaq
