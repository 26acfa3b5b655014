#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace lumaq {

namespace {

std::unique_ptr<Shell>& installed() {
    static std::unique_ptr<Shell> service = std::make_unique<DesktopShell>();
    return service;
}

}  // namespace

Shell& shell() {
    return *installed();
}

std::unique_ptr<Shell> setShell(std::unique_ptr<Shell> service) {
    std::unique_ptr<Shell> previous = std::move(installed());
    installed() = service ? std::move(service) : std::make_unique<DesktopShell>();
    return previous;
}

bool DesktopShell::openTarget(const QString& target) {
    const QUrl url(target, QUrl::StrictMode);
    // A bare path has no scheme; a one-letter scheme would be a drive letter, not an address.
    if (url.isValid() && url.scheme().size() > 1) {
        return QDesktopServices::openUrl(url);
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

}  // namespace lumaq
