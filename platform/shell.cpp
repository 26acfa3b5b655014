#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace lumaq {

namespace {

class DesktopShell : public Shell {
  public:
    bool openTarget(const QString& target) override {
        return QDesktopServices::openUrl(QUrl::fromUserInput(target));
    }
};

Shell*& installed() {
    static Shell* service = nullptr;
    return service;
}

}  // namespace

Shell& shell() {
    static DesktopShell desktop;
    return installed() != nullptr ? *installed() : desktop;
}

void setShell(Shell* service) {
    installed() = service;
}

}  // namespace lumaq
