#pragma once
// Handing a document, web address or mail link to the desktop, which opens it with its
// default action. Tests install a recording double.

#include <QString>

namespace lumaq {

class Shell {
  public:
    virtual ~Shell() = default;
    // The target is passed whole, as one argument, never through a command shell.
    virtual bool openTarget(const QString& target) = 0;
};

// The service in use: the desktop's unless another was installed.
Shell& shell();
// Installs `service` (not owned; nullptr: back to the desktop's).
void setShell(Shell* service);

}  // namespace lumaq
